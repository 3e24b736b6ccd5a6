// The message dispatch: template files, view, play-out and library here;
// layers, data and exports in their own files.
#include <cmath>
#include <system_error>

#include <tavlin/files.hpp>
#include <tavlin/log.hpp>
#include <tavlin/utf8.hpp>
#include <tavlin/util.hpp>
#include <tavlin_i18n/i18n.hpp>
#include <tavlin_media/template_clock.hpp>
#include <tavlin_media/template_presets.hpp>

#include "tavlin_titles/app.hpp"

namespace tavlin_5 {

namespace {

// The suffix stands without its dot here, while save_to() and the save dialog's suggested name
// spell it with one.
tavlin_ui::FileFilter titles_filter() { return {"Tavlin (Ruzirod)", {"tvtitle"}}; }

// For text shown to the user: the lossy conversion can replace bytes that are not valid UTF-8, so
// the result may differ from the real path.
std::string display(const fs::path& p) { return tavlin::utf8::lossy(p.native()); }

// Turns a picker's result into one message. An empty list leaves p empty, and make still runs, so
// the receiving handler has to test the path before using it; with several paths the first one
// counts.
Message first_path(std::vector<fs::path> paths, auto make) {
  message::Path p;
  if (!paths.empty()) p = std::move(paths.front());
  return make(std::move(p));
}

}  // namespace

// Offers the message to one handler after another until one leaves done true. All of them get the
// same m by reference and may move out of its payload, so a handler that declines must leave it
// untouched. The result of handle_file() is returned whatever done says, which makes a message it
// does not know an empty Task. Handlers may call back into handle(), as Save does for SaveAs.
Task App::handle(Message m) {
  bool done = false;
  Task t = handle_layer(m, done);
  if (done) return t;
  t = handle_data(m, done);
  if (done) return t;
  t = handle_export(m, done);
  if (done) return t;
  t = handle_library(m, done);
  if (done) return t;
  t = handle_playout(m, done);
  if (done) return t;
  return handle_file(m, done);
}

// The load finishes before anything in the App changes, so a file that fails to load leaves the
// open template, its path and the undo list as they were.
Task App::open_file(const fs::path& file) {
  auto loaded = Template::load(file);
  if (!loaded) {
    notify(to_string(loaded.error()));
    return {};
  }
  set_template(std::move(*loaded), file);
  return {};
}

// Writes the template and, only on success, makes the file the current path and the new saved
// state. After a failure both keep their earlier values. The suffix is added only to a name
// without an extension: "lower" becomes "lower.tvtitle".
Task App::save_to(fs::path file) {
  if (!file.has_extension()) file += ".tvtitle";
  auto r = template_.save(file);
  if (!r) {
    notify(to_string(r.error()));
    return {};
  }
  saved = template_;
  notify(tavlin_i18n::tf("titles.saved", {{"path", display(file)}}));
  path = file;
  // A file written into the library folder is missing from the list in memory, or has an outdated
  // entry there, until the folder is scanned again.
  if (library::same_folder(file.parent_path(), settings.library_dir()))
    return Task::perform([]() -> Message { return message::ScanLibrary{}; });
  return {};
}

// Claims the message first; the generic lambda at the end takes that back. A new message type
// needs its own lambda here or in another handler, or it ends without effect.
Task App::handle_file(Message& m, bool& done) {
  done = true;
  return std::visit(
      tavlin::overloaded{
          [&](message::Language& x) -> Task {
            // The menu's follow-up task speaks LanguageMessage; map() wraps its result in
            // message::Language, so it comes back to this same branch.
            return language_menu.update(std::move(x.m)).map([](tavlin_ui::LanguageMessage lm) -> Message {
              return message::Language{std::move(lm)};
            });
          },
          [&](message::Key& x) -> Task { return on_key(x.key); },
          [&](message::PresetChosen& x) -> Task {
            auto all = tavlin_media::presets();
            if (x.index >= all.size()) return {};
            set_template(std::move(all[x.index].second), std::nullopt);
            // Has to follow set_template(), which stores the new template in saved. The nullopt
            // path also makes the next Save ask for a file name.
            saved.reset();  // started from a preset: unsaved until saved
            return {};
          },
          [&](message::Open&) -> Task {
            return Task::pick_files(
                {tavlin_ui::FileDialogKind::OpenFile, "", titles_filter(), ""}, [](std::vector<fs::path> p) {
                  return first_path(std::move(p),
                                    [](message::Path q) -> Message { return message::Opened{std::move(q)}; });
                });
          },
          [&](message::Opened& x) -> Task { return x.path ? open_file(*x.path) : Task{}; },
          [&](message::Save&) -> Task {
            // A template without a file takes the SaveAs route, whose picker answers later with
            // SaveTo and so ends in save_to() as well.
            if (path) return save_to(*path);
            return handle(message::SaveAs{});
          },
          [&](message::SaveAs&) -> Task {
            return Task::pick_files(
                {tavlin_ui::FileDialogKind::SaveFile, "", titles_filter(), template_.name + ".tvtitle"},
                [](std::vector<fs::path> p) {
                  return first_path(std::move(p),
                                    [](message::Path q) -> Message { return message::SaveTo{std::move(q)}; });
                });
          },
          [&](message::SaveTo& x) -> Task { return x.path ? save_to(*x.path) : Task{}; },
          [&](message::Rename& x) -> Task {
            template_.name = std::move(x.name);
            return {};
          },
          [&](message::FontsLoaded& x) -> Task {
            fonts = std::move(x.names);
            return {};
          },
          [&](message::ZoomBy& x) -> Task {
            // std::clamp hands a NaN through unchanged, hence the test after it, before zoom and
            // pan are touched.
            float z = std::clamp(zoom * x.factor, 0.25f, 8.0f);
            if (std::isnan(z)) return {};
            // The pan grows by the zoom change that really took place, not by x.factor. From zoom
            // 4, a factor of 3 gives 12, clamped to 8, so k is 2 and a pan of (10, 5) becomes (20,
            // 10). At a limit k is 1 and the pan stays put.
            float k = z / zoom;
            pan = {pan.first * k, pan.second * k};
            zoom = z;
            return {};
          },
          [&](message::Fit&) -> Task {
            zoom = 1;
            pan = {0, 0};
            return {};
          },
          [&](message::ToggleGrid&) -> Task {
            grid = !grid;
            return {};
          },
          [&](message::ToggleSnap&) -> Task {
            snap = !snap;
            return {};
          },
          [&](message::ToggleSafeArea&) -> Task {
            safe_area = !safe_area;
            return {};
          },
          [&](message::ShowLibrary& x) -> Task {
            library_tab = x.on;
            // Scans when the tab is shown with no items yet. A folder that holds no titles is
            // therefore scanned each time the tab is opened.
            if (x.on && library_items.empty())
              return Task::perform([]() -> Message { return message::ScanLibrary{}; });
            return {};
          },
          [&](message::SelectTab& x) -> Task {
            right_tab = x.tab;
            return {};
          },
          [&](message::ServerFailed& x) -> Task {
            server_error = std::move(x.error);
            return {};
          },
          [&](auto&) -> Task {
            // Overload resolution prefers a lambda that names the message type over this generic
            // one, so only types without a branch of their own arrive here.
            done = false;
            return {};
          },
      },
      m);
}

// Keeps two sets of stamps, shown_at and hidden_at from now(), and the live_ pair from wall_ms().
// Take must set both sets together, since each describes the same change of on_air.
Task App::handle_playout(Message& m, bool& done) {
  done = true;
  return std::visit(
      tavlin::overloaded{
          [&](message::Take&) -> Task {
            on_air = !on_air;
            preview_at.reset();
            // The stamps go out with the publication that follows this
            // message, under the same lock as `visible`.
            if (on_air) {
              // Going on air clears the hidden stamps of the previous run. Going off air keeps the
              // shown stamps and adds the hidden ones beside them.
              shown_at = now();
              hidden_at.reset();
              live_shown_ms = std::max<int64_t>(wall_ms(), 0);
              live_hidden_ms.reset();
            } else {
              hidden_at = now();
              live_hidden_ms = std::max<int64_t>(wall_ms(), 0);
            }
            return {};
          },
          [&](message::PreviewIn&) -> Task {
            // The test is on shown_at, not on_air: Take leaves shown_at set when it goes off air,
            // so a preview is still declined at that point.
            if (shown_at)
              preview_at.reset();
            else {
              preview_at = now();
              preview_out = false;
            }
            return {};
          },
          [&](message::PreviewOut&) -> Task {
            if (shown_at)
              preview_at.reset();
            else {
              preview_at = now();
              preview_out = true;
            }
            return {};
          },
          [&](message::SetValue& x) -> Task {
            values[x.field] = std::move(x.text);
            return {};
          },
          [&](message::StepValue& x) -> Task {
            auto it = values.find(x.field);
            // A field with no value yet counts from an empty text, which step_value() reads as 0.
            // The new string is complete before the old text, which the view points into, is
            // replaced.
            values[x.field] = step_value(it == values.end() ? std::string_view() : it->second, x.step);
            return {};
          },
          [&](message::PickValueImage& x) -> Task {
            // The field name is copied into the callback because x is gone by the time the dialog
            // answers; it travels on in ValueImagePicked to say which value to set.
            return Task::pick_files({tavlin_ui::FileDialogKind::OpenFile, "",
                                     tavlin_ui::FileFilter{tavlin_i18n::t("titles.images"),
                                                           {"png", "jpg", "jpeg", "webp", "gif", "bmp"}},
                                     ""},
                                    [field = x.field](std::vector<fs::path> p) -> Message {
                                      message::Path q;
                                      if (!p.empty()) q = p.front();
                                      return message::ValueImagePicked{field, q};
                                    });
          },
          [&](message::ValueImagePicked& x) -> Task {
            if (x.path) values[x.field] = display(*x.path);
            return {};
          },
          [&](message::ClockControl& x) -> Task {
            clock_now(x.field, x.action);
            return {};
          },
          [&](message::CopyLiveLink& x) -> Task {
            notify(tavlin_i18n::t("titles.copied"));
            return Task::write_clipboard(std::move(x.text));
          },
          [&](auto&) -> Task {
            done = false;
            return {};
          },
      },
      m);
}

Task App::handle_library(Message& m, bool& done) {
  done = true;
  return std::visit(
      tavlin::overloaded{
          [&](message::ScanLibrary&) -> Task {
            // Stays true until LibraryScanned arrives. Both callbacks below produce that message,
            // the second without entries, so either way the flag is cleared.
            library_loading = true;
            // Copied so that the scan works on its own path and does not read settings while it
            // runs.
            fs::path folder = settings.library_dir();
            return background<std::vector<library::Entry>>(
                [folder] { return library::scan(folder); },
                [](std::vector<library::Entry> e) -> Message {
                  return message::LibraryScanned{std::move(e)};
                },
                []() -> Message { return message::LibraryScanned{}; }, start_thread);
          },
          [&](message::LibraryScanned& x) -> Task {
            library_loading = false;
            // The scan result replaces the list as a whole; an empty result empties it.
            library_items.clear();
            for (auto& e : x.entries)
              library_items.push_back({std::move(e.path), std::move(e.name), std::move(e.thumbnail)});
            return {};
          },
          [&](message::OpenLibraryEntry& x) -> Task { return open_file(x.path); },
          [&](message::SaveToLibrary&) -> Task {
            fs::path folder = settings.library_dir();
            std::error_code ec;
            // With the error_code overload a failure is reported through ec instead of an
            // exception, and a folder that already exists is no error.
            fs::create_directories(folder, ec);
            if (ec) {
              notify(ec.message());
              return {};
            }
            // A title that already lives in the library is written back to its own file. Otherwise
            // free_path() supplies the target, and save_to() makes that the current path.
            fs::path target = path && library::same_folder(path->parent_path(), folder)
                                  ? *path
                                  : library::free_path(folder, template_.name);
            return save_to(target);
          },
          [&](message::PickLibraryFolder&) -> Task {
            return Task::pick_files({tavlin_ui::FileDialogKind::PickFolder, "", std::nullopt, ""},
                                    [](std::vector<fs::path> p) {
                                      return first_path(std::move(p), [](message::Path q) -> Message {
                                        return message::LibraryFolderPicked{std::move(q)};
                                      });
                                    });
          },
          [&](message::LibraryFolderPicked& x) -> Task {
            if (!x.folder) return {};
            // The new folder applies to this session even if storing the settings fails; the
            // failure is only logged and shown, and the scan below uses the new folder.
            settings.library = *x.folder;
            if (auto r = settings.save(); !r) {
              tavlin::log::logger("tavlin_5::library").warn("could not save the settings: {}", r.error());
              notify(to_string(r.error()));
            }
            return Task::perform([]() -> Message { return message::ScanLibrary{}; });
          },
          [&](auto&) -> Task {
            done = false;
            return {};
          },
      },
      m);
}

}  // namespace tavlin_5
