// The add-input dialog, the file pickers and the mix input.
#include "tavlin/utf8.hpp"
#include "tavlin/util.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/devices.hpp"
#include "tavlin_media/template.hpp"
#include "tavlin_studio/app/studio.hpp"

namespace tavlin_1 {

namespace kinds = tavlin_media::input::kinds;
using tavlin_i18n::t;

namespace {

using K = tavlin_ui::FileDialogKind;

// Turns the add dialog's messages into engine inputs. Most handlers build a source kind and pass
// it to add(), which registers it with the engine and closes the dialog; kinds with an address go
// through add_from_address first. Kinds that live in files take two steps: a Pick handler returns
// the Task made here, its callback wraps the chosen paths in a Picked message, and the handler of
// that message adds the input. The Mix skips add(), since it needs a submix and goes on to the
// editor.
Task picker(K kind, std::string title, std::string filter, std::vector<std::string> extensions,
            std::function<Message(std::vector<fs::path>)> done) {
  return Task::pick_files(
      {kind, std::move(title), tavlin_ui::FileFilter{std::move(filter), std::move(extensions)}, ""},
      std::move(done));
}

}  // namespace

// The kind is used three times, so the order counts: fresh() and default_name() read it before it
// is moved into the config. The caller gets the engine's id for the new input.
InputId Zezuvu::add(tavlin_media::SourceKind kind) {
  auto cfg = engine::InputConfig::fresh(kind);
  cfg.name = kind.default_name();
  cfg.kind = std::move(kind);
  // Microphone and system audio are sound alone, with no picture of their own to follow, so the
  // flag starts off for these two and on for the rest.
  cfg.audio_follows_video = !(cfg.kind.get_if<kinds::Microphone>() || cfg.kind.get_if<kinds::SystemAudio>());
  const InputId id = engine->add_input(std::move(cfg));
  // This destroys the dialog's contents, so a pointer from dialog_as() taken before add() must not
  // be used after it.
  dialog.reset();
  return id;
}

// Adds the input `make` builds from the address typed in the add dialog,
// unless the address is blank.
template <class Make>
void Zezuvu::add_from_address(Make make) {
  auto* add_dialog = dialog_as<dialog::Add>();
  if (!add_dialog) return;
  if (blank_address(add_dialog->url)) return;
  // The address is copied into a string of its own because add() destroys the dialog that holds
  // the typed text.
  std::string url(tavlin::utf8::trim(add_dialog->url));
  add(make(std::move(url)));
}

// Replaces whatever dialog is open, so nothing typed in an earlier add dialog carries over.
Task Zezuvu::handle(msg::OpenAddInput&) {
  dialog::Add d;
  d.transparent = true;
  dialog = Dialog{std::move(d)};
  return Task{};
}

// Choosing a kind discards the typed address: three kinds get a starting address and the others an
// empty field. Without an open add dialog the message is ignored.
Task Zezuvu::handle(msg::AddKindChosen& m) {
  auto* add_dialog = dialog_as<dialog::Add>();
  if (!add_dialog) return Task{};
  switch (m.kind) {
    case AddKind::DataTitle:
      add_dialog->url = "http://127.0.0.1:8088/api/current";
      break;
    case AddKind::TemplateLive:
      add_dialog->url = "http://127.0.0.1:8089/api/title/current";
      break;
    case AddKind::Browser:
      add_dialog->url = "https://";
      break;
    default:
      add_dialog->url.clear();
  }
  // Emptied for each choice, so going from Camera to Microphone cannot leave cameras in the list.
  // Devices are listed only for these two kinds.
  add_dialog->devices.clear();
  if (m.kind == AddKind::Camera)
    add_dialog->devices = tavlin_media::devices::list(tavlin_media::devices::kVideoSource);
  if (m.kind == AddKind::Microphone)
    add_dialog->devices = tavlin_media::devices::list(tavlin_media::devices::kAudioSource);
  add_dialog->kind = m.kind;
  return Task{};
}

// The message carries just a device name, so the kind chosen in the dialog tells whether it came
// from the camera list. A camera is also given the microphone that matches its name.
Task Zezuvu::handle(msg::AddDevice& m) {
  auto* add_dialog = dialog_as<dialog::Add>();
  if (add_dialog && add_dialog->kind == AddKind::Camera)
    add(kinds::Camera{m.name, tavlin_media::devices::matching_microphone(m.name)});
  else
    add(kinds::Microphone{m.name});
  return Task{};
}

Task Zezuvu::handle(msg::AddUrlChanged& m) {
  auto* add_dialog = dialog_as<dialog::Add>();
  if (add_dialog) add_dialog->url = std::move(m.text);
  return Task{};
}

Task Zezuvu::handle(msg::AddTransparent& m) {
  auto* add_dialog = dialog_as<dialog::Add>();
  if (add_dialog) add_dialog->transparent = m.value;
  return Task{};
}

Task Zezuvu::handle(msg::AddStream&) {
  add_from_address([](std::string u) { return kinds::Stream{std::move(u)}; });
  return Task{};
}

Task Zezuvu::handle(msg::AddDataTitle&) {
  add_from_address([](std::string u) {
    return kinds::DataTitle{std::move(u), tavlin_media::title::TitleLayout::LowerThird};
  });
  return Task{};
}

Task Zezuvu::handle(msg::AddTemplateLive&) {
  add_from_address([](std::string u) { return kinds::TemplateLive{std::move(u)}; });
  return Task{};
}

Task Zezuvu::handle(msg::AddBrowser&) {
  auto* add_dialog = dialog_as<dialog::Add>();
  // The flag is read here and captured by value, since the maker is handed only the address.
  const bool transparent = add_dialog && add_dialog->transparent;
  add_from_address([transparent](std::string u) { return kinds::Browser{std::move(u), transparent}; });
  return Task{};
}

Task Zezuvu::handle(msg::AddTitleChanged& m) {
  auto* add_dialog = dialog_as<dialog::Add>();
  if (add_dialog) apply_title(add_dialog->title, m.field);
  return Task{};
}

Task Zezuvu::handle(msg::AddTitle&) {
  auto* add_dialog = dialog_as<dialog::Add>();
  // The title is copied out of the dialog, which add() then destroys.
  if (add_dialog) add(kinds::Title{add_dialog->title});
  return Task{};
}

Task Zezuvu::handle(msg::AddColor& m) {
  add(kinds::Color{m.rgba});
  return Task{};
}

Task Zezuvu::handle(msg::AddTestPattern&) {
  add(kinds::TestPattern{});
  return Task{};
}

Task Zezuvu::handle(msg::AddScreen&) {
  add(kinds::Screen{});
  return Task{};
}

Task Zezuvu::handle(msg::AddSystemAudio&) {
  add(kinds::SystemAudio{});
  return Task{};
}

// A Mix is an opaque black Color input with an empty submix on top. The returned Edit message
// replaces the add dialog with the editor, where its sources are chosen.
Task Zezuvu::handle(msg::AddMix&) {
  auto cfg = engine::InputConfig::fresh(kinds::Color{{0, 0, 0, 255}});
  cfg.name = t("studio.input.mix");
  cfg.submix = engine::SubMix{};
  const InputId id = engine->add_input(std::move(cfg));
  refresh();
  return update(msg::Edit{id});
}

// Both this and PickImage end in FilePicked. A cancelled picker gives an empty list, which
// first_path() turns into no path, and the handler then adds nothing.
Task Zezuvu::handle(msg::PickFile&) {
  return picker(K::OpenFile, t("studio.add.choose_file"), t("studio.add.media"),
                {"mp4", "mov", "mkv", "webm", "avi", "m4v", "ts", "mxf", "flv", "mp3", "wav", "flac", "ogg",
                 "m4a", "aac"},
                [](std::vector<fs::path> p) {
                  return Message{msg::FilePicked{first_path(std::move(p)), false}};
                });
}

Task Zezuvu::handle(msg::PickImage&) {
  return picker(K::OpenFile, t("studio.add.choose_file"), t("studio.add.images"),
                {"png", "jpg", "jpeg", "webp", "bmp", "gif"}, [](std::vector<fs::path> p) {
                  return Message{msg::FilePicked{first_path(std::move(p)), true}};
                });
}

// The one picker here that takes several files, so the whole list is passed on instead of its
// first path.
Task Zezuvu::handle(msg::PickPlaylist&) {
  return picker(K::OpenFiles, "", t("studio.add.media"),
                {"mp4", "mov", "mkv", "webm", "avi", "m4v", "png", "jpg", "jpeg", "webp", "bmp", "gif"},
                [](std::vector<fs::path> p) { return Message{msg::PlaylistPicked{std::move(p)}}; });
}

Task Zezuvu::handle(msg::PickPresentation&) {
  return picker(
      K::OpenFile, "", t("studio.input.presentation"), {"pptx", "ppt", "odp", "key", "pdf"},
      [](std::vector<fs::path> p) { return Message{msg::PresentationPicked{first_path(std::move(p))}}; });
}

Task Zezuvu::handle(msg::PickTemplate&) {
  return picker(K::OpenFile, "", "Tavlin (Ruzirod)", {"tvtitle"}, [](std::vector<fs::path> p) {
    return Message{msg::TemplatePicked{first_path(std::move(p))}};
  });
}

Task Zezuvu::handle(msg::FilePicked& m) {
  if (!m.path) return Task{};
  if (m.image)
    add(kinds::Image{*m.path});
  else
    add(kinds::File{*m.path, true});
  return Task{};
}

Task Zezuvu::handle(msg::PlaylistPicked& m) {
  if (!m.paths.empty()) add(kinds::Playlist{std::move(m.paths), 8, true});
  return Task{};
}

Task Zezuvu::handle(msg::PresentationPicked& m) {
  if (m.path) add(kinds::Presentation{*m.path});
  return Task{};
}

// The template is loaded here only to read its default values; the input itself keeps the path. A
// file that fails to load is reported and the add dialog stays open for another try.
Task Zezuvu::handle(msg::TemplatePicked& m) {
  if (!m.path) return Task{};
  auto loaded = tavlin_media::Template::load(*m.path);
  if (!loaded) {
    notify(loaded.error().to_string());
    return Task{};
  }
  auto values = loaded->default_values();
  add(kinds::Template{*m.path, std::map<std::string, std::string>(values.begin(), values.end())});
  return Task{};
}

}  // namespace tavlin_1
