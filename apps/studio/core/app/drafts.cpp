// The input editor's and the settings dialog's drafts: field changes, save
// and apply.
#include <charconv>

#include "tavlin/utf8.hpp"
#include "tavlin/util.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/devices.hpp"
#include "tavlin_media/template.hpp"
#include "tavlin_studio/app/studio.hpp"
#include "tavlin_studio/remote/remote.hpp"

namespace tavlin_1 {

namespace kinds = tavlin_media::input::kinds;

// Both dialogs edit drafts, and nothing reaches the engine or the live settings until save or
// apply. open_editor() keeps two copies of an input's config, one as opened and one that
// apply_edit() changes field by field; EditSave merges them with the engine's current record and
// updates other inputs that refer to a changed name. The settings dialog holds one copy of the
// settings, from which settings_apply() takes back only the fields its pages edit. The title
// fields handled here serve the add dialog as well.
void apply_title(tavlin_media::title::TitleSpec& spec, const TitleField& field) {
  std::visit(tavlin::overloaded{
                 [&](const title_field::Headline& f) { spec.headline = f.value; },
                 [&](const title_field::Subline& f) { spec.subline = f.value; },
                 [&](const title_field::Layout& f) { spec.layout = f.value; },
                 [&](const title_field::Accent& f) { spec.accent_rgb = f.rgb; },
             },
             field);
}

namespace {

// Adds the named source or removes it if present, creating the submix on first use. The active
// index must stay below the number of sources, or be 0 when there are none.
void toggle_source(engine::InputConfig& d, const std::string& name) {
  if (!d.submix) d.submix = engine::SubMix{};
  auto& m = *d.submix;
  auto it = std::find(m.sources.begin(), m.sources.end(), name);
  if (it != m.sources.end()) {
    m.sources.erase(it);
    // With three sources and active 2, removing the last leaves two, and min(2, 1) makes active 1.
    // The empty case is split off because size() - 1 would wrap round to a huge number.
    m.active = m.sources.empty() ? 0 : std::min<uint64_t>(m.active, m.sources.size() - 1);
  } else {
    m.sources.push_back(name);
    m.active = std::min<uint64_t>(m.active, m.sources.size() - 1);
  }
}

}  // namespace

// An empty list, as from a cancelled picker, gives no path, and the Picked handlers test for that.
std::optional<fs::path> first_path(std::vector<fs::path> paths) {
  return paths.empty() ? std::nullopt : std::optional<fs::path>(std::move(paths[0]));
}

// Changes the draft only. Fields that belong to one kind of source are tried with get_if, so a
// field that does not fit the draft's kind is silently ignored.
void apply_edit(engine::InputConfig& d, TriggerDraft& trigger, const EditField& field) {
  auto& kind = d.kind.value;
  std::visit(tavlin::overloaded{
                 [&](const edit_field::Name& f) { d.name = f.value; },
                 [&](const edit_field::Title& f) {
                   if (auto* k = std::get_if<kinds::Title>(&kind)) apply_title(k->spec, f.field);
                 },
                 [&](const edit_field::Looping& f) {
                   if (auto* k = std::get_if<kinds::File>(&kind)) k->looping = f.value;
                   if (auto* k = std::get_if<kinds::Playlist>(&kind)) k->looping = f.value;
                 },
                 [&](const edit_field::Position& f) { d.overlay_position = f.value; },
                 [&](const edit_field::Url& f) {
                   // A variant holds one kind at a time, so at most one of these four lines takes
                   // effect.
                   if (auto* k = std::get_if<kinds::Stream>(&kind)) k->url = f.value;
                   if (auto* k = std::get_if<kinds::DataTitle>(&kind)) k->url = f.value;
                   if (auto* k = std::get_if<kinds::TemplateLive>(&kind)) k->url = f.value;
                   if (auto* k = std::get_if<kinds::Browser>(&kind)) k->url = f.value;
                 },
                 [&](const edit_field::TemplateValue& f) {
                   // A field with no value yet gets an entry here.
                   if (auto* k = std::get_if<kinds::Template>(&kind)) k->values[f.field] = f.value;
                 },
                 [&](const edit_field::CameraAudio& f) {
                   if (auto* k = std::get_if<kinds::Camera>(&kind)) k->audio = f.value;
                 },
                 [&](const edit_field::ImageSecs& f) {
                   // Zero is raised to 1, so a still image is never given no time at all.
                   if (auto* k = std::get_if<kinds::Playlist>(&kind)) k->image_secs = std::max(f.value, 1u);
                 },
                 [&](const edit_field::Transparent& f) {
                   if (auto* k = std::get_if<kinds::Browser>(&kind)) k->transparent = f.value;
                 },
                 [&](const edit_field::DirazUdezar& f) { d.dirazudezar = f.value; },
                 [&](const edit_field::Effects& f) { d.effects = f.value; },
                 [&](const edit_field::AudioFx& f) { d.audio_fx = f.value; },
                 [&](const edit_field::Buses& f) { d.buses = f.value; },
                 [&](const edit_field::LayerAdd&) {
                   // Allows four layers at most: with three one more is added, with four the
                   // message is ignored. A new layer names no source yet.
                   if (d.layers.size() <= 3)
                     d.layers.push_back(engine::LayerConfig{"", {0.65f, 0.05f, 0.3f, 0.3f}});
                 },
                 [&](const edit_field::LayerRemove& f) {
                   if (f.index < d.layers.size()) d.layers.erase(d.layers.begin() + ptrdiff_t(f.index));
                 },
                 [&](const edit_field::Layer& f) {
                   if (f.index < d.layers.size()) d.layers[f.index] = f.value;
                 },
                 [&](const edit_field::SubMixToggle& f) { toggle_source(d, f.name); },
                 [&](const edit_field::TriggerDraft& f) {
                   // Held beside the config, so a half-chosen trigger is not saved with the draft
                   // until TriggerAdd puts it in a list.
                   trigger = std::pair{f.when, f.action};
                 },
                 [&](const edit_field::TriggerAdd&) {
                   if (!trigger) return;
                   // Taking the trigger also clears it, so a second TriggerAdd without a new
                   // choice adds nothing.
                   auto [when, action] = *std::exchange(trigger, std::nullopt);
                   d.triggers.list(when).push_back(action);
                 },
                 [&](const edit_field::TriggerRemove& f) {
                   auto& list = d.triggers.list(f.when);
                   if (f.index < list.size()) list.erase(list.begin() + ptrdiff_t(f.index));
                 },
             },
             field);
}

// Reads a port from typed text, or gives nothing if it is not a whole number that fits 16 bits.
// "8088" gives 8088, "80" is raised to 1024, and "70000" overflows and is refused.
std::optional<uint16_t> read_port(std::string_view text) {
  text = tavlin::utf8::trim(text);
  uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character it cannot use, so the end must be checked as well:
  // "80a" parses as 80 but is refused.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return std::max<uint16_t>(port, 1024);
}

bool blank_address(std::string_view text) {
  text = tavlin::utf8::trim(text);
  if (text.empty()) return true;
  const auto scheme = text.find("://");
  return scheme != std::string_view::npos && tavlin::utf8::trim(text.substr(scheme + 3)).empty();
}

// Joins three versions, because sound settings can change live while the editor is open. A field
// the editor left alone takes the current value, and one it changed wins: opened at volume 1.0 and
// now at 0.5, an untouched draft gives 0.5, but a draft set to 0.8 gives 0.8. Fields not compared
// here come from the draft.
engine::InputConfig merge_edit(const engine::InputConfig& original, const engine::InputConfig& draft,
                               const engine::InputConfig& current) {
  engine::InputConfig out = draft;
  if (draft.volume == original.volume) out.volume = current.volume;
  if (draft.muted == original.muted) out.muted = current.muted;
  if (draft.audio_follows_video == original.audio_follows_video)
    out.audio_follows_video = current.audio_follows_video;
  if (draft.buses == original.buses) out.buses = current.buses;
  // The Mix's active source moves from the main window; keep it when the
  // editor left the source list alone.
  if (out.submix && original.submix && current.submix && draft.submix == original.submix)
    out.submix->active = current.submix->active;
  return out;
}

// Returns new configs for the inputs whose layers or Mix sources use the old name, and only for
// those, so the rest need no update.
std::vector<std::pair<InputId, engine::InputConfig>> renamed_references(
    const std::vector<engine::InputInfo>& inputs, InputId renamed, const std::string& from,
    const std::string& to) {
  std::vector<std::pair<InputId, engine::InputConfig>> out;
  // Layers without a source hold an empty name, so following a rename from an empty name would
  // wrongly fill them all.
  if (from.empty() || from == to) return out;
  // If another input still bears the old name, the references still have a target, so none are
  // changed.
  for (auto& i : inputs)
    if (i.id != renamed && i.config.name == from) return out;
  for (auto& i : inputs) {
    // The caller saves the renamed input itself; a copy from this list would put its old record
    // back.
    if (i.id == renamed) continue;
    engine::InputConfig c = i.config;
    bool changed = false;
    for (auto& layer : c.layers)
      if (layer.source == from) layer.source = to, changed = true;
    if (c.submix)
      for (auto& source : c.submix->sources)
        if (source == from) source = to, changed = true;
    if (changed) out.emplace_back(i.id, std::move(c));
  }
  return out;
}

dialog::Edit open_editor(InputId id, const engine::InputConfig& config) {
  // The first copy stays untouched so that merge_edit() can tell what the editor changed.
  dialog::Edit e{id, std::make_unique<engine::InputConfig>(config),
                 std::make_unique<engine::InputConfig>(config), EditTab::General, std::nullopt};
  if (auto* k = std::get_if<kinds::Template>(&config.kind.value)) {
    // If the template cannot be loaded, the editor still opens, only without its fields.
    if (auto loaded = tavlin_media::Template::load(k->path)) e.template_fields = loaded->fields();
  }
  // Only a camera has a separate sound device to choose, so the devices are not listed for other
  // kinds.
  if (std::holds_alternative<kinds::Camera>(config.kind.value))
    e.sound_devices = tavlin_media::devices::list(tavlin_media::devices::kAudioSource);
  return e;
}

// Carries values that change live into the open draft, so the dialog shows what is in force.
// settings_apply() does not copy these five back.
void Zezuvu::sync_settings_draft() {
  if (!dialog) return;
  auto* s = std::get_if<dialog::Settings>(&*dialog);
  if (!s) return;
  s->draft->shortcuts = settings.shortcuts;
  s->draft->midi = settings.midi;
  s->draft->record_folder = settings.record_folder;
  s->draft->dirazudezar_folder = settings.dirazudezar_folder;
  s->draft->container = settings.container;
}

// An id the engine does not have leaves the current dialog as it is.
Task Zezuvu::handle(msg::Edit& m) {
  // The engine's record, not the last tick's snapshot, so an edit
  // saved a moment ago is what the editor shows.
  for (auto& i : engine->inputs())
    if (i.id == m.id) dialog = Dialog{open_editor(i.id, i.config)};
  return Task{};
}

Task Zezuvu::handle(msg::EditTabChosen& m) {
  auto* edit = dialog_as<dialog::Edit>();
  if (edit) edit->tab = m.tab;
  return Task{};
}

Task Zezuvu::handle(msg::EditChanged& m) {
  auto* edit = dialog_as<dialog::Edit>();
  if (edit) apply_edit(*edit->draft, edit->trigger, m.field);
  return Task{};
}

Task Zezuvu::handle(msg::EditSave&) {
  // Taking the dialog out closes it, and the draft lives on in this local until the save is done.
  auto taken = std::exchange(dialog, std::nullopt);
  if (auto* e = taken ? std::get_if<dialog::Edit>(&*taken) : nullptr) {
    // The input's current record, not the snapshot of the last tick.
    const auto all = engine->inputs();
    std::optional<engine::InputConfig> current;
    for (auto& i : all)
      if (i.id == e->id) current = i.config;
    // If the input was removed while its editor was open, the draft is dropped.
    if (current) {
      auto saved = merge_edit(*e->original, *e->draft, *current);
      // Layers and Mix sources find inputs by name: follow a rename.
      auto others = renamed_references(all, e->id, current->name, saved.name);
      // The new name was read above because this call moves the config away.
      engine->update_input(e->id, std::move(saved));
      for (auto& [id, config] : others) engine->update_input(id, std::move(config));
    }
  }
  return Task{};
}

Task Zezuvu::handle(msg::PickLut&) {
  return Task::pick_files(
      {tavlin_ui::FileDialogKind::OpenFile, "", tavlin_ui::FileFilter{"LUT", {"cube"}}, ""},
      [](std::vector<fs::path> p) { return Message{msg::LutPicked{first_path(std::move(p))}}; });
}

Task Zezuvu::handle(msg::LutPicked& m) {
  auto* edit = dialog_as<dialog::Edit>();
  if (edit && m.path) edit->draft->effects.lut = *m.path;
  return Task{};
}

// Works on a full copy of the settings, so closing the dialog without applying loses only the
// copy.
Task Zezuvu::handle(msg::OpenSettings&) {
  dialog = Dialog{dialog::Settings{std::make_unique<settings::AppSettings>(settings), SettingsTab::Video}};
  return Task{};
}

Task Zezuvu::handle(msg::SettingsTabChosen& m) {
  auto* sets = dialog_as<dialog::Settings>();
  if (sets) sets->tab = m.tab;
  return Task{};
}

Task Zezuvu::handle(msg::SettingsChanged& m) {
  auto* sets = dialog_as<dialog::Settings>();
  if (!sets) return Task{};
  auto& d = *sets->draft;
  std::visit(tavlin::overloaded{
                 [&](settings_field::Video& f) { d.video = f.value; },
                 [&](settings_field::Bitrate& f) { d.bitrate_kbps = f.value; },
                 [&](settings_field::Encoder& f) { d.encoder = f.value; },
                 [&](settings_field::Delay& f) { d.stream_delay_secs = f.value; },
                 [&](settings_field::VirtualCamera& f) { d.virtual_camera = f.value; },
                 [&](settings_field::NdiName& f) { d.ndi_name = f.value; },
                 [&](settings_field::RemoteEnabled& f) { d.remote.enabled = f.value; },
                 [&](settings_field::RemotePort& f) {
                   // Text that is not a port leaves the last good one in the draft.
                   if (auto p = read_port(f.text)) d.remote.port = *p;
                 },
                 [&](settings_field::RemotePassword& f) { d.remote.password = f.value; },
                 [&](settings_field::StingerCut& f) {
                   // A cut point belongs to a stinger, so an empty slot ignores it.
                   if (f.slot < d.stingers.size() && d.stingers[f.slot])
                     d.stingers[f.slot]->cut_point = f.value;
                 },
                 [&](settings_field::StingerClear& f) {
                   if (f.slot < d.stingers.size()) d.stingers[f.slot].reset();
                 },
             },
             m.field);
  return Task{};
}

Task Zezuvu::handle(msg::PickStinger& m) {
  // Copied for the callback, which runs after the picker closes, when this message may be gone.
  const size_t slot = m.slot;
  return Task::pick_files(
      {tavlin_ui::FileDialogKind::OpenFile, "",
       tavlin_ui::FileFilter{tavlin_i18n::t("studio.add.media"), {"webm", "mov", "mp4", "mkv", "avi"}}, ""},
      [slot](std::vector<fs::path> p) {
        return Message{msg::StingerPicked{slot, first_path(std::move(p))}};
      });
}

Task Zezuvu::handle(msg::StingerPicked& m) {
  auto* sets = dialog_as<dialog::Settings>();
  if (sets && m.path && m.slot < sets->draft->stingers.size())
    sets->draft->stingers[m.slot] = engine::StingerConfig{*m.path, 0.5f};
  return Task{};
}

Task Zezuvu::handle(msg::SettingsApply&) {
  settings_apply();
  return Task{};
}

// Compares the draft with the live settings before overwriting them, then restarts or rebuilds
// only what changed. The dialog closes in any case.
void Zezuvu::settings_apply() {
  auto taken = std::exchange(dialog, std::nullopt);
  auto* s = taken ? std::get_if<dialog::Settings>(&*taken) : nullptr;
  if (s) {
    const settings::AppSettings& draft = *s->draft;
    const bool format_changed = draft.video != settings.video;
    for (size_t i = 0; i < draft.stingers.size(); ++i) {
      // A slot beyond the live list counts as empty, so a filled draft slot there is still sent to
      // the engine, and unchanged slots are left alone.
      const std::optional<engine::StingerConfig> live =
          i < settings.stingers.size() ? settings.stingers[i] : std::nullopt;
      if (draft.stingers[i] != live) engine->set_stinger(i, draft.stingers[i]);
    }
    // Worked out before settings.remote is overwritten below, after which the two would be equal.
    const bool remote_changed = remote::needs_restart(settings.remote, draft.remote);
    // Only what the pages edit is taken from the draft. Everything else
    // (destinations typed meanwhile, the transition, the shortcut lists,
    // the folders and format chosen live) stays as it is in force.
    settings.bitrate_kbps = draft.bitrate_kbps;
    settings.encoder = draft.encoder;
    settings.stream_delay_secs = draft.stream_delay_secs;
    settings.virtual_camera = draft.virtual_camera;
    settings.ndi_name = draft.ndi_name;
    settings.remote = draft.remote;
    settings.stingers = draft.stingers;
    if (remote) remote->password->set(settings.remote.password);  // rules the next request
    // Must follow the assignment above, since the new server is started from settings.remote.
    if (remote_changed) restart_remote();
    if (format_changed) {
      // A new format means a new engine, which would cut off running outputs. In that case the old
      // format stays in force while the other changes are kept and saved.
      if (engine->is_any_output_active()) {
        notify(tavlin_i18n::t("studio.settings.stop_outputs_first"));
      } else {
        settings.video = draft.video;
        // The input configs are read from the old engine before rebuild() drops it.
        rebuild(draft.video, engine->input_configs());
      }
    }
    // The save right below covers a pending one, which would only write the same settings again.
    save_due.reset();
    save_settings();
  }
  // Ends learning even when the open dialog was not the settings one.
  learning.reset();
}

}  // namespace tavlin_1
