// The template file (open, save, presets, rename), the language menu, keys
// and start-up news.
#include <tavlin/utf8.hpp>
#include <tavlin_i18n/i18n.hpp>
#include <tavlin_media/template_presets.hpp>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles/app/paths.hpp"

namespace tavlin_5 {

namespace {

// Open and SaveAs share this filter, so both dialogs use the extension that save_to appends.
tavlin_ui::FileFilter titles_filter() { return {"Tavlin (Ruzirod)", {"tvtitle"}}; }

}  // namespace

// A file that fails to load is reported and leaves the current template, its path and the undo
// history as they were.
Task App::open_file(const fs::path& file) {
  auto loaded = Template::load(file);
  if (!loaded) {
    notify(to_string(loaded.error()));
    return {};
  }
  set_template(std::move(*loaded), file);
  return {};
}

Task App::save_to(fs::path file) {
  // A bare "lower" becomes "lower.tvtitle"; a name that already carries an extension keeps it.
  if (!file.has_extension()) file += ".tvtitle";
  auto r = template_.save(file);
  if (!r) {
    notify(to_string(r.error()));
    return {};
  }
  // Reached only after a successful write, so a failed save changes neither the saved copy nor the
  // remembered path.
  saved = template_;
  notify(tavlin_i18n::tf("titles.saved", {{"path", display(file)}}));
  path = file;
  // A file written into the library folder has to show up in its list, hence the rescan.
  if (library::same_folder(file.parent_path(), settings.library_dir()))
    return Task::perform([]() -> Message { return message::ScanLibrary{}; });
  return {};
}

Task App::on(message::Language& x) {
  // The menu's own tasks yield its own message type; wrapping each result as message::Language
  // brings it back to this handler.
  return language_menu.update(std::move(x.m)).map([](tavlin_ui::LanguageMessage lm) -> Message {
    return message::Language{std::move(lm)};
  });
}

Task App::on(message::Key& x) { return on_key(x.key); }

Task App::on(message::PresetChosen& x) {
  auto all = tavlin_media::presets();
  if (x.index >= all.size()) return {};
  // set_template records what it loads as the saved state, so the reset of saved has to come after
  // it. With no path set, the next Save goes through SaveAs.
  set_template(std::move(all[x.index].second), std::nullopt);
  saved.reset();  // started from a preset: unsaved until saved
  return {};
}

Task App::on(message::Open&) {
  return Task::pick_files(
      {tavlin_ui::FileDialogKind::OpenFile, "", titles_filter(), ""}, [](std::vector<fs::path> p) {
        return first_path(std::move(p),
                          [](message::Path q) -> Message { return message::Opened{std::move(q)}; });
      });
}

// An empty path means there is no file to open, and nothing happens.
Task App::on(message::Opened& x) { return x.path ? open_file(*x.path) : Task{}; }

Task App::on(message::Save&) {
  if (path) return save_to(*path);
  return handle(message::SaveAs{});
}

Task App::on(message::SaveAs&) {
  return Task::pick_files(
      {tavlin_ui::FileDialogKind::SaveFile, "", titles_filter(), template_.name + ".tvtitle"},
      [](std::vector<fs::path> p) {
        return first_path(std::move(p),
                          [](message::Path q) -> Message { return message::SaveTo{std::move(q)}; });
      });
}

Task App::on(message::SaveTo& x) { return x.path ? save_to(*x.path) : Task{}; }

Task App::on(message::Rename& x) {
  template_.name = std::move(x.name);
  return {};
}

Task App::on(message::FontsLoaded& x) {
  fonts = std::move(x.names);
  return {};
}

Task App::on(message::ServerFailed& x) {
  server_error = std::move(x.error);
  return {};
}

}  // namespace tavlin_5
