#include "tavlin_replay/store/private_dirs.hpp"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace tavlin_3::store {

tavlin::Result<void> make_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return tavlin::fail("{}", std::strerror(errno));
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return tavlin::fail("{}", std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return tavlin::fail("not a folder");
  return {};
}

tavlin::Result<void> check_private_dir(const std::filesystem::path& dir) {
  if (auto made = make_private_dirs(dir); !made) return made;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return tavlin::fail("{}", std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return tavlin::fail("not a folder");
  if (st.st_uid != ::geteuid()) return tavlin::fail("owned by another user");
  // Others may write into it: they could have planted anything there.
  if ((st.st_mode & 022) != 0) return tavlin::fail("open to other users (mode {:o})", st.st_mode & 0777);
  // Our own folder that others may only read (mkdir's usual 0755, or one
  // picked in the dialog) is closed to them and used.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return tavlin::fail("{}", std::strerror(errno));
  return {};
}

}  // namespace tavlin_3::store
