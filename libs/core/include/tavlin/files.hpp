#pragma once
// The user's standard folders and the one way settings and project files are
// written: a temporary file in the same folder, fsync, rename.
#include <filesystem>
#include <string_view>

#include "tavlin/error.hpp"

namespace tavlin::files {

namespace fs = std::filesystem;

// $XDG_CONFIG_HOME or ~/.config.
fs::path config_dir();
// $XDG_CACHE_HOME or ~/.cache.
fs::path cache_dir();
// XDG_DOCUMENTS_DIR / XDG_VIDEOS_DIR from user-dirs.dirs, else ~/Documents,
// ~/Videos (the home folder when even that is missing).
fs::path documents_dir();
fs::path videos_dir();
// $XDG_RUNTIME_DIR when it exists, else the temporary folder.
fs::path runtime_dir();
// The user's home folder ($HOME, else the password database).
fs::path home_dir();

// A private folder (mode 0700, owned by this user) named `name` under the
// runtime folder, created when missing. Refuses a folder that exists but is
// owned by someone else or open to others.
Result<fs::path> private_dir(std::string_view name);
// The same under the cache folder (kept across sessions).
Result<fs::path> private_cache_dir(std::string_view name);

struct WriteOptions {
  bool private_mode = false;  // 0600 from creation, for files holding keys
};
// Writes the whole file: temporary file beside it, fsync, rename, fsync of
// the folder. The folder is created when missing. On failure the old file
// is untouched. Through a symbolic link the linked file is replaced and the
// link kept. The temporary file is unnamed until its bytes are on disk
// where the file system allows; temporaries of earlier writers that were
// killed (their process is gone) are removed.
Result<void> atomic_write(const fs::path& path, std::string_view bytes, WriteOptions options = {});

// Reads a whole file (refusing files over max_bytes).
Result<std::string> read_file(const fs::path& path, size_t max_bytes = 64u << 20);

// Renames an unreadable settings file to NAME.invalid-<unix seconds> so that
// writing defaults does not destroy it. Returns the new path.
Result<fs::path> keep_aside(const fs::path& path);

}  // namespace tavlin::files
