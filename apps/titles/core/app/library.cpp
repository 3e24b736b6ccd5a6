// The template library: scanning its folder, opening from it, saving into
// it and choosing the folder.
#include <system_error>

#include <tavlin/log.hpp>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles/app/paths.hpp"

namespace tavlin_5 {

Task App::on(message::ScanLibrary&) {
  // Stays set until LibraryScanned arrives. Both result callbacks below produce that message, the
  // second one with no entries, so the flag is cleared on either path.
  library_loading = true;
  fs::path folder = settings.library_dir();
  // The folder is captured by value, so the scan does not read the settings while it runs.
  return background<std::vector<library::Entry>>(
      [folder] { return library::scan(folder); },
      [](std::vector<library::Entry> e) -> Message { return message::LibraryScanned{std::move(e)}; },
      []() -> Message { return message::LibraryScanned{}; }, start_thread);
}

Task App::on(message::LibraryScanned& x) {
  library_loading = false;
  // Each scan replaces the list as a whole, so deleted files disappear from it.
  library_items.clear();
  for (auto& e : x.entries)
    library_items.push_back({std::move(e.path), std::move(e.name), std::move(e.thumbnail)});
  return {};
}

Task App::on(message::OpenLibraryEntry& x) { return open_file(x.path); }

Task App::on(message::SaveToLibrary&) {
  fs::path folder = settings.library_dir();
  std::error_code ec;
  // Creating a folder that already exists is not an error, so this can run before every save.
  fs::create_directories(folder, ec);
  if (ec) {
    notify(ec.message());
    return {};
  }
  // A template that already lives in the library is saved over its own file; any other gets a path
  // from free_path, based on its name.
  fs::path target = path && library::same_folder(path->parent_path(), folder)
                        ? *path
                        : library::free_path(folder, template_.name);
  return save_to(target);
}

Task App::on(message::PickLibraryFolder&) {
  return Task::pick_files(
      {tavlin_ui::FileDialogKind::PickFolder, "", std::nullopt, "", settings.library_dir()},
      [](std::vector<fs::path> p) {
        return first_path(std::move(p), [](message::Path q) -> Message {
          return message::LibraryFolderPicked{std::move(q)};
        });
      });
}

Task App::on(message::LibraryFolderPicked& x) {
  if (!x.folder) return {};
  settings.library = *x.folder;
  // A failed settings write is only reported. The chosen folder stays in use in memory and is
  // scanned all the same.
  if (auto r = settings.save(); !r) {
    tavlin::log::logger("tavlin_5::library").warn("could not save the settings: {}", r.error());
    notify(to_string(r.error()));
  }
  return Task::perform([]() -> Message { return message::ScanLibrary{}; });
}

}  // namespace tavlin_5
