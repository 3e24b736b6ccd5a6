// update(): every message of the window, the keys and the tick.
#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "tavlin/log.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin/util.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_replay/app/app.hpp"
#include "tavlin_replay/app/view_model.hpp"

namespace tavlin_3::app {

namespace {

using tavlin_i18n::t;
using tavlin_i18n::tf;
namespace out = tavlin_media::output;
namespace kinds = tavlin_media::input::kinds;

// "tavlin-replay-2026-06-01_14-05-09.mp4": the local time of now.
std::string suggested_name(std::string_view word, std::string_view extension) {
  // The clock is read at each call, so two names asked for in the same second are equal. The word
  // brings its own dashes: "-replay-" with "mp4" gives the pattern above.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
  return fmt::format("tavlin{}{}.{}", word, stamp, extension);
}

// An empty pick becomes nullopt, which the handlers of the picked-file messages below take as "do
// nothing".
std::optional<fs::path> first(const std::vector<fs::path>& paths) {
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

// Opens the save dialog and returns at once. The path comes back later as the message that chosen
// builds, so whatever that message needs from the moment of the press, such as an event id, has to
// be captured in chosen.
Task save_dialog(std::string_view word, std::string_view filter, std::string_view extension,
                 std::function<Message(std::optional<fs::path>)> chosen) {
  tavlin_ui::FileRequest request;
  request.kind = tavlin_ui::FileDialogKind::SaveFile;
  request.filter = tavlin_ui::FileFilter{std::string(filter), {std::string(extension)}};
  request.suggested_name = suggested_name(word, extension);
  return Task::pick_files(std::move(request),
                          [chosen = std::move(chosen)](std::vector<fs::path> p) { return chosen(first(p)); });
}

std::string trimmed(std::string_view s) {
  const auto* ws = " \t\r\n\f\v";
  const size_t a = s.find_first_not_of(ws);
  // Blank or empty text gives an empty string. Without this return the npos below would be used as
  // a start and substr would throw.
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(ws);
  // b is the index of the last kept character, hence the + 1: "  ab " has a = 2 and b = 3, so two
  // characters are copied.
  return std::string(s.substr(a, b - a + 1));
}

}  // namespace

// Polls what no message reports: devices, the monitor, the age of the notice, the outputs, a still
// being written and the settings file. Each step sets changed when it alters the state, and a tick
// that altered nothing answers Task::unchanged() instead of Task::none(). A new step has to set
// changed too, or its effect goes unreported.
Task App::tick() {
  bool changed = false;
  if (dialog) {
    // While the dialog is open with no video source, the list is asked for again on each tick, so
    // a device plugged in later still turns up. Once one is found the list stays as it is.
    if (auto* add = std::get_if<AddCameraDialog>(&*dialog); add && add->videos.empty()) {
      add->videos = list("Video/Source");
      changed = changed || !add->videos.empty();
    }
  }
  replay::Monitor m = engine->monitor();
  // The serial tells whether the monitor differs from the one last taken over; with an equal
  // serial the copied state is left alone.
  if (m.serial != monitor_serial) {
    monitor_serial = m.serial;
    monitors = m.frames;
    for (auto it = thumbs.begin(); it != thumbs.end();) {
      // Thumbnails of ids the engine no longer reports are dropped. erase() returns the next
      // iterator, so the loop never advances from an erased one.
      it = m.thumbs.contains(it->first) ? std::next(it) : thumbs.erase(it);
    }
    for (auto& [id, frame] : m.thumbs) thumbs[id] = frame;
    levels = std::move(m.levels);
    meters = m.meters;
    changed = true;
  }
  if (notice && now() - notice->second > kNoticeLife) {
    notice.reset();
    changed = true;
  }
  // The engine is asked for its outputs only while at least one slot holds an id.
  if (outputs[0] || outputs[1]) {
    const std::vector<replay::OutputInfo> listed = engine->outputs();
    for (auto& slot : outputs) {
      if (!slot) continue;
      const bool there =
          std::any_of(listed.begin(), listed.end(), [&](const auto& o) { return o.id == *slot; });
      // An output can vanish from the engine's list without ToggleOutput. Emptying its slot makes
      // the next press start a new output instead of stopping an id that is gone.
      if (!there) {
        slot.reset();
        changed = true;
      }
    }
  }
  if (pending_still) {
    // The path has to match, so that the result of another still is not taken for this one. In a
    // state other than Done or Failed pending_still is kept and looked at again on the next tick.
    if (auto still = engine->still_state(); still && still->path == pending_still->string()) {
      using Kind = replay::StillState::Kind;
      if (still->kind == Kind::Done) {
        notify(tf("replay.exported", {{"path", still->path}}));
        pending_still.reset();
        changed = true;
      } else if (still->kind == Kind::Failed) {
        notify(still->error);
        pending_still.reset();
        changed = true;
      }
    }
  }
  // Only a change is told, so an error that persists gives one notice rather than one per tick.
  // When the error clears, save_error_shown becomes empty without a notice, and the same error can
  // be told again later.
  if (auto error = settings::last_save_error(); error != save_error_shown) {
    save_error_shown = error;
    if (error) {
      // No catalogue text yet: a plain sentence with the writer's error.
      notify("Settings not saved: " + *error);
      changed = true;
    }
  }
  return changed ? Task::none() : Task::unchanged();
}

// Takes over the draft of the settings dialog. The channel switch is applied to the running
// engine; a difference in the other settings replaces the engine. That makes references to the old
// one invalid, including e in update(), so nothing there may use e after this call.
Task App::apply_settings() {
  // The dialog closes whichever kind it is. d points into closed, so the draft stays valid until
  // the function ends, although dialog is already empty.
  std::optional<Dialog> closed = std::exchange(dialog, std::nullopt);
  auto* d = closed ? std::get_if<SettingsDialog>(&*closed) : nullptr;
  if (!d) return {};
  saved.two_channels = d->two_channels;
  engine->shared()->two_channels = d->two_channels;
  if (!d->two_channels) {
    // With one channel left, the selection must not stay on the second one, and the output in slot
    // 1 is stopped because ToggleOutput could leave it running there.
    channel = 0;
    if (outputs[1]) engine->stop_output(*std::exchange(outputs[1], std::nullopt));
  }
  // The restart ends the outputs and drops the selection, so it is done only when the draft really
  // differs from the engine's settings.
  if (d->draft != engine->settings()) {
    // The cameras have to be read before the old engine is destroyed; they are given to the new
    // one below.
    auto cameras = engine->camera_configs();
    // From here until start_engine() has run, engine holds nothing and must not be used.
    auto old = std::move(engine);
    old.reset();  // stops its outputs and threads before the new one starts recording
    start_engine(d->draft);
    for (auto& [name, source] : cameras) engine->add_camera(std::move(name), std::move(source));
    // Output ids, selected events and tag texts were all tied to the old engine, so none of them
    // may be carried over.
    outputs = {};
    selected.clear();
    tag_edits.clear();
    // Makes the next tick take the new engine's monitor, even if its serial happens to equal the
    // last one seen.
    monitor_serial = UINT64_MAX;
    saved.settings = d->draft;
    tell_cache_refusal();
  }
  persist();
  return {};
}

// Handles one message on the window's state and returns the follow-up task, with {} where there is
// none. The message is taken by value, which lets the handlers move texts and paths out of it.
// Work that waits for a file dialog is split in two: one message opens the dialog, a second one
// carries the path back.
Task App::update(Message message) {
  ReplayEngine& e = *engine;
  // A copy of the selected channel: the engine calls of one message all go to the same channel,
  // and SelectChannel takes effect from the next message on.
  const size_t ch = channel;
  return std::visit(
      tavlin::overloaded{
          [&](msg::Tick&) { return tick(); },
          [&](msg::Language& m) {
            // The language part answers with its own message type; map() wraps it in msg::Language
            // so that it comes back through this same handler.
            return language.update(std::move(m.message)).map([](tavlin_ui::LanguageMessage l) {
              return Message{msg::Language{std::move(l)}};
            });
          },
          [&](msg::Key& m) { return on_key(m.event); },
          [&](msg::OpenAddCamera&) -> Task {
            dialog = AddCameraDialog{list("Video/Source"), list("Audio/Source"), {}, {}};
            return {};
          },
          [&](msg::AddCamera& m) -> Task {
            return std::visit(
                tavlin::overloaded{
                    [&](add_choice::Camera& c) -> Task {
                      // The microphone comes from the open dialog, not from the message. With no
                      // dialog, another dialog or an empty choice, mic stays nullopt and the
                      // camera is added without one.
                      std::optional<std::string> mic;
                      if (dialog) {
                        if (auto* add = std::get_if<AddCameraDialog>(&*dialog); add && !add->mic.empty())
                          mic = add->mic;
                      }
                      add_camera(c.device, kinds::Camera{c.device, mic});
                      return {};
                    },
                    [&](add_choice::TestPattern&) -> Task {
                      add_camera(t("replay.test_pattern"), kinds::TestPattern{});
                      return {};
                    },
                    [&](add_choice::Screen&) -> Task {
                      add_camera(t("replay.screen"), kinds::Screen{});
                      return {};
                    },
                    [&](add_choice::VideoFile&) -> Task {
                      tavlin_ui::FileRequest r;
                      r.kind = tavlin_ui::FileDialogKind::OpenFile;
                      r.filter = tavlin_ui::FileFilter{
                          t("replay.video_files"), {"mp4", "mov", "mkv", "webm", "avi", "m4v", "ts", "mxf"}};
                      // Only opens the picker. The result returns as another AddCamera, with
                      // FilePicked as its choice, and that branch adds the file.
                      return Task::pick_files(std::move(r), [](std::vector<fs::path> p) {
                        return Message{msg::AddCamera{add_choice::FilePicked{first(p)}}};
                      });
                    },
                    [&](add_choice::FilePicked& f) -> Task {
                      if (!f.path) return {};
                      add_camera(tavlin::utf8::lossy(f.path->filename().string()),
                                 kinds::File{*f.path, true});
                      return {};
                    },
                },
                m.choice);
          },
          [&](msg::AddUrl& m) -> Task {
            if (dialog)
              if (auto* add = std::get_if<AddCameraDialog>(&*dialog)) add->url = std::move(m.text);
            return {};
          },
          [&](msg::AddMic& m) -> Task {
            // The "no sound" entry arrives as its translated text and is stored as an empty
            // string, which the Camera choice above reads as no microphone. The comparison relies
            // on sound_entries() using the same catalogue key.
            if (dialog)
              if (auto* add = std::get_if<AddCameraDialog>(&*dialog))
                add->mic = m.text == t("replay.no_sound") ? std::string() : std::move(m.text);
            return {};
          },
          [&](msg::AddStream&) -> Task {
            auto* add = dialog ? std::get_if<AddCameraDialog>(&*dialog) : nullptr;
            if (!add) return {};
            // The field keeps the text as typed; blanks around it are cut only here, and a blank
            // field adds nothing. The address serves as both name and source.
            std::string url = trimmed(add->url);
            if (url.empty()) return {};
            add_camera(url, kinds::Stream{url});
            return {};
          },
          [&](msg::RemoveCamera& m) -> Task {
            e.remove_camera(m.id);
            persist();
            return {};
          },
          [&](msg::SelectCamera& m) -> Task {
            e.select_camera(ch, m.id);
            return {};
          },
          [&](msg::SelectChannel& m) -> Task {
            // Caps the channel: a request for 1 gives 0 while two channels are off, and with them
            // on anything above 1 gives 1.
            channel = std::min<size_t>(m.channel, saved.two_channels ? 1 : 0);
            return {};
          },
          [&](msg::ToggleSyncB&) -> Task {
            e.shared()->sync_b = !e.shared()->sync_b.load();
            return {};
          },
          [&](msg::ToggleQuad&) -> Task {
            e.toggle_quad(ch);
            return {};
          },
          [&](msg::ToggleListen&) -> Task {
            // Only the selected channel being heard counts as "on". If the other one is heard, the
            // press turns listening on for this channel instead of switching it off.
            const bool heard = e.listening() == ch;
            if (auto ok = e.listen(!heard, ch); !ok)
              notify(tf("replay.listen_failed", {{"error", ok.error().to_string()}}));
            return {};
          },
          [&](msg::SaveStill&) -> Task {
            // The picture is asked of the engine when StillPicked arrives, after the dialog, and
            // not at this press.
            return save_dialog("-replay-", "PNG", "png", [](std::optional<fs::path> p) {
              return Message{msg::StillPicked{std::move(p)}};
            });
          },
          [&](msg::StillPicked& m) -> Task {
            if (!m.path) return {};
            // "Saved to" waits for the engine's word that the file is written
            // (the tick reads still_state()).
            if (e.save_still(ch, *m.path))
              pending_still = *m.path;
            else
              notify(tf("replay.output_failed", {{"error", "no picture"}}));
            return {};
          },
          [&](msg::TogglePlay&) -> Task {
            e.toggle_play(ch);
            return {};
          },
          [&](msg::GoLive&) -> Task {
            e.go_live(ch);
            return {};
          },
          [&](msg::Jump& m) -> Task {
            e.jump(ch, m.seconds);
            return {};
          },
          [&](msg::Step& m) -> Task {
            e.step(ch, m.frames);
            return {};
          },
          [&](msg::Wheel& m) -> Task {
            // Only the sign of the wheel counts: a delta of 3.5 steps one frame back, -0.2 one
            // frame forward, and 0 does nothing.
            if (m.delta != 0.0f) e.step(ch, m.delta > 0.0f ? -1 : 1);
            return {};
          },
          [&](msg::Shuttle& m) -> Task {
            e.shuttle(ch, m.step);
            return {};
          },
          [&](msg::Speed& m) -> Task {
            e.set_speed(ch, m.speed);
            return {};
          },
          [&](msg::NudgeSpeed& m) -> Task {
            e.nudge_speed(ch, m.change);
            return {};
          },
          [&](msg::Pause&) -> Task {
            e.pause(ch);
            return {};
          },
          [&](msg::ToggleSmooth&) -> Task {
            e.toggle_blend(ch);
            return {};
          },
          [&](msg::ToggleRamp&) -> Task {
            e.toggle_ramp(ch);
            return {};
          },
          [&](msg::Scrub& m) -> Task {
            e.scrub(ch, m.fraction);
            return {};
          },
          [&](msg::MarkIn&) -> Task {
            e.mark_in(ch);
            return {};
          },
          [&](msg::MarkOut&) -> Task {
            e.mark_out(ch);
            return {};
          },
          [&](msg::ClearMarks&) -> Task {
            e.clear_marks(ch);
            return {};
          },
          [&](msg::SaveEvent&) -> Task {
            tell_saved(e.save_event(ch));
            return {};
          },
          [&](msg::SaveLast& m) -> Task {
            tell_saved(e.save_last(ch, m.seconds));
            return {};
          },
          [&](msg::PickList& m) -> Task {
            e.set_active_list(m.choice.id);
            // The selection holds event ids of the list shown until now, so it ends with each
            // change of list.
            selected.clear();
            return {};
          },
          [&](msg::AddList&) -> Task {
            // add_list() refuses once kMaxLists lists exist. The selection is cleared in that case
            // as well.
            if (!e.add_list()) notify(tf("replay.max_lists", {{"n", kMaxLists}}));
            selected.clear();
            return {};
          },
          [&](msg::RemoveList&) -> Task {
            e.remove_list(e.active_list());
            selected.clear();
            return {};
          },
          [&](msg::RenameList& m) -> Task {
            e.rename_list(e.active_list(), std::move(m.text));
            return {};
          },
          [&](msg::Query& m) -> Task {
            query = std::move(m.text);
            return {};
          },
          [&](msg::MinRating& m) -> Task {
            // More than five stars would hide every event rated five or less, so the filter is
            // capped at 5.
            min_rating = std::min<uint8_t>(m.stars, 5);
            return {};
          },
          [&](msg::PlayEvent& m) -> Task {
            e.play_event(ch, m.id);
            return {};
          },
          [&](msg::PlayAllAngles& m) -> Task {
            e.play_all_angles(ch, m.id);
            return {};
          },
          [&](msg::DeleteEvent& m) -> Task {
            e.delete_event(m.id);
            // Nothing may go on referring to the deleted id: a selected one would still count, and
            // its typed tag text would stay in the map.
            selected.erase(m.id);
            tag_edits.erase(m.id);
            return {};
          },
          [&](msg::RenameEvent& m) -> Task {
            e.rename_event(m.id, std::move(m.text));
            return {};
          },
          [&](msg::SetTags& m) -> Task {
            // The engine gets the text first, because the next line moves it away. The typed form
            // is kept so that tags_text() shows it unchanged while the user is still writing.
            e.set_tags(m.id, m.text);
            tag_edits[m.id] = std::move(m.text);
            return {};
          },
          [&](msg::SetRating& m) -> Task {
            e.set_rating(m.id, m.stars);
            return {};
          },
          [&](msg::SetEventCamera& m) -> Task {
            e.set_event_camera(m.id, m.camera);
            return {};
          },
          [&](msg::ShiftEvent& m) -> Task {
            e.shift_event(m.id, m.delta);
            return {};
          },
          [&](msg::CopyMove& m) -> Task {
            // A copy leaves the original in its list, so it stays selected; a move takes it out,
            // so it has to leave the selection.
            if (m.action.copy) {
              e.copy_event_to(m.id, m.action.list);
            } else {
              e.move_event_to(m.id, m.action.list);
              selected.erase(m.id);
            }
            return {};
          },
          [&](msg::SelectEvent& m) -> Task {
            if (m.on)
              selected.insert(m.id);
            else
              selected.erase(m.id);
            return {};
          },
          [&](msg::DragStart& m) -> Task {
            dragging = m.id;
            return {};
          },
          [&](msg::DropOn& m) -> Task {
            // Dropping an event on itself does nothing. dragging is not cleared here; DragEnd does
            // that.
            if (dragging && *dragging != m.id) e.move_event_onto(*dragging, m.id);
            return {};
          },
          [&](msg::DragEnd&) -> Task {
            dragging.reset();
            return {};
          },
          [&](msg::ExportEvent& m) -> Task {
            // The id is copied into the callback, since m no longer exists when the dialog
            // answers.
            return save_dialog("-replay-", "MP4", "mp4", [id = m.id](std::optional<fs::path> p) {
              return Message{msg::ExportEventTo{id, std::move(p)}};
            });
          },
          [&](msg::ExportEventTo& m) -> Task {
            if (!m.path) return {};
            const replay::PlayState s = e.play_state(ch);
            // The export runs at the channel's current target speed, without its sign and at least
            // 0.1: -0.5 exports at 0.5, and a target of 0 at 0.1 rather than at no speed at all.
            e.export_event(m.id, *m.path, s.blend, std::max(std::abs(s.target), 0.1f));
            return {};
          },
          [&](msg::SetTransition& m) -> Task {
            saved.transition = m.transition;
            save_settings();
            return {};
          },
          [&](msg::PlaySelected&) -> Task { return play_ids(list_ids(true)); },
          [&](msg::PlayList&) -> Task { return play_ids(list_ids(false)); },
          [&](msg::ExportReel&) -> Task {
            std::vector<uint64_t> ids = list_ids(true);
            // With no event selected, the reel takes the whole list; the notice appears only if
            // that is empty too.
            if (ids.empty()) ids = list_ids(false);
            if (ids.empty()) {
              notify(t("replay.playlist_empty"));
              return {};
            }
            // The ids are fixed now, so changing the selection while the dialog is open does not
            // alter the reel.
            return save_dialog("-highlights-", "MP4", "mp4", [ids](std::optional<fs::path> p) {
              return Message{msg::ExportReelTo{ids, std::move(p)}};
            });
          },
          [&](msg::ExportReelTo& m) -> Task {
            if (!m.path) return {};
            const replay::PlayState s = e.play_state(ch);
            e.export_playlist(m.ids, saved.transition == playlist::Transition::Fade, *m.path, s.blend,
                              std::max(std::abs(s.target), 0.1f));
            return {};
          },
          [&](msg::OutputUrl& m) -> Task {
            (m.channel == 0 ? saved.output_url : saved.output_url_b) = std::move(m.text);
            return {};
          },
          [&](msg::ToggleOutput& m) -> Task {
            // Slot 0 belongs to channel 0 and slot 1 to any other number, matching how OutputUrl
            // picks its field.
            const size_t i = m.channel == 0 ? 0 : 1;
            if (outputs[i]) {
              // The slot is emptied in the same step as its id is handed over, so the next press
              // starts an output again.
              e.stop_output(*std::exchange(outputs[i], std::nullopt));
              return {};
            }
            const std::string url = trimmed(i == 0 ? saved.output_url : saved.output_url_b);
            // OutputUrl changes the text without saving it, so the address is saved here, when it
            // is put to use.
            save_settings();
            out::OutputTarget target = url.find("://") != std::string::npos
                                           ? out::OutputTarget{out::target::Stream{url, {}}}
                                           : out::OutputTarget{out::target::Record{url, out::Container::Mp4}};
            auto started = e.start_output(i, std::move(target));
            if (started)
              outputs[i] = *started;
            else
              notify(tf("replay.output_failed", {{"error", started.error().to_string()}}));
            return {};
          },
          [&](msg::CopyText& m) -> Task {
            notify(t("replay.copied"));
            return Task::write_clipboard(std::move(m.text));
          },
          [&](msg::OpenSettings&) -> Task {
            // The dialog works on copies. The engine keeps its settings until ApplySettings, and
            // CloseDialog simply throws the draft away.
            dialog = SettingsDialog{e.settings(), saved.two_channels};
            return {};
          },
          [&](msg::SettingsDraft& m) -> Task {
            // An edit that arrives when the settings dialog is not open is dropped.
            if (dialog)
              if (auto* d = std::get_if<SettingsDialog>(&*dialog)) d->draft = std::move(m.settings);
            return {};
          },
          [&](msg::SettingsTwoChannels& m) -> Task {
            if (dialog)
              if (auto* d = std::get_if<SettingsDialog>(&*dialog)) d->two_channels = m.on;
            return {};
          },
          [&](msg::PickCacheDir&) -> Task {
            tavlin_ui::FileRequest r;
            r.kind = tavlin_ui::FileDialogKind::PickFolder;
            return Task::pick_files(
                std::move(r), [](std::vector<fs::path> p) { return Message{msg::CacheDirPicked{first(p)}}; });
          },
          [&](msg::CacheDirPicked& m) -> Task {
            // The dialog may have closed or changed while the folder picker was open, so both are
            // checked before the draft is touched.
            if (!m.path || !dialog) return {};
            if (auto* d = std::get_if<SettingsDialog>(&*dialog)) d->draft.cache_dir = m.path->string();
            return {};
          },
          [&](msg::ApplySettings&) { return apply_settings(); },
          [&](msg::CloseDialog&) -> Task {
            dialog.reset();
            return {};
          },
      },
      message);
}

void App::tell_saved(replay::SaveResult result) {
  using Kind = replay::SaveResult::Kind;
  // There is no default case, so the compiler can warn when a new kind has no notice.
  switch (result.kind) {
    case Kind::Saved:
      notify(t("replay.event_saved"));
      return;
    case Kind::NothingRecorded:
      notify(t("replay.nothing_to_save"));
      return;
    case Kind::NoMemory:
      // No catalogue text yet: a plain sentence, like the engine's other
      // resource messages.
      notify("Not enough free memory to save this moment.");
      return;
  }
}

// Plays the ids in the given order on the selected channel with the saved transition. An empty
// list gives a notice and leaves the engine as it was.
Task App::play_ids(const std::vector<uint64_t>& ids) {
  if (ids.empty()) {
    notify(t("replay.playlist_empty"));
    return {};
  }
  engine->play_playlist(channel, ids, saved.transition);
  return {};
}

}  // namespace tavlin_3::app
