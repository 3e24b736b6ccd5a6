// The process-wide sprite, strip and picture caches. Each map has its own
// mutex (a TrackedLock, so no thread ever holds two template locks); the
// maps are created on first use and never destroyed, since detached render
// threads may still draw while the process exits.
#include <sys/stat.h>
#include <list>
#include <mutex>
#include <unordered_map>

#include "locks.hpp"
#include "tavlin/log.hpp"
#include "tavlin_media/image.hpp"
#include "tavlin_media/template_render.hpp"

namespace tavlin_media::template_ {

namespace {

template <class T>
struct KeyedMap {
  std::mutex mutex;
  std::unordered_map<uint64_t, T> map;  // guarded by mutex
};

KeyedMap<Sprite>& sprites() {
  static auto* m = new KeyedMap<Sprite>;
  return *m;
}
KeyedMap<Strip>& strips() {
  static auto* m = new KeyedMap<Strip>;
  return *m;
}

template <class T>
std::optional<T> get_from(KeyedMap<T>& m, uint64_t key) {
  detail::TrackedLock lock(m.mutex);
  auto it = m.map.find(key);
  if (it == m.map.end()) return std::nullopt;
  return it->second;  // copies the shared handle only
}

template <class T>
void insert_into(KeyedMap<T>& m, uint64_t key, T value, size_t limit) {
  // Dropped pictures are released after unlocking.
  T old;
  std::unordered_map<uint64_t, T> dropped;
  {
    detail::TrackedLock lock(m.mutex);
    if (m.map.size() > limit) dropped.swap(m.map);
    auto [it, inserted] = m.map.try_emplace(key, std::move(value));
    if (!inserted) {
      old = std::move(it->second);
      it->second = std::move(value);
    }
  }
}

// ---- pictures ---------------------------------------------------------------

struct ImageKey {
  std::filesystem::path path;
  FileStamp stamp;
};

struct ImageEntry {
  std::filesystem::path path;
  FileStamp stamp;
  FramePtr frame;  // null: the file at this stamp could not be decoded
  uint64_t bytes = 0;
};

struct Images {
  std::mutex mutex;
  // Guarded by mutex: most recently used first; at most one entry per path.
  std::list<ImageEntry> entries;
  uint64_t bytes = 0;
};

Images& images() {
  static auto* m = new Images;
  return *m;
}

}  // namespace

std::optional<Sprite> SpriteCache::get(uint64_t key) const { return get_from(sprites(), key); }
void SpriteCache::insert(uint64_t key, Sprite sprite) const {
  insert_into(sprites(), key, std::move(sprite), kSpriteLimit);
}
size_t SpriteCache::size() const {
  detail::TrackedLock lock(sprites().mutex);
  return sprites().map.size();
}
void SpriteCache::clear() const {
  std::unordered_map<uint64_t, Sprite> old;
  detail::TrackedLock lock(sprites().mutex);
  old.swap(sprites().map);
}

std::optional<Strip> StripCache::get(uint64_t key) const { return get_from(strips(), key); }
void StripCache::insert(uint64_t key, Strip strip) const {
  insert_into(strips(), key, std::move(strip), kStripLimit);
}
size_t StripCache::size() const {
  detail::TrackedLock lock(strips().mutex);
  return strips().map.size();
}
void StripCache::clear() const {
  std::unordered_map<uint64_t, Strip> old;
  detail::TrackedLock lock(strips().mutex);
  old.swap(strips().map);
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, uint64_t(st.st_size)};
}

FramePtr ImageCache::load(const std::filesystem::path& path) const {
  auto stamp = file_stamp(path);
  if (!stamp) return nullptr;  // missing: nothing remembered, tried again next time
  return load(path, *stamp);
}

FramePtr ImageCache::load(const std::filesystem::path& path, FileStamp stamp) const {
  Images& m = images();
  {
    detail::TrackedLock lock(m.mutex);
    for (auto it = m.entries.begin(); it != m.entries.end(); ++it) {
      if (it->path != path) continue;
      if (it->stamp == stamp) {
        m.entries.splice(m.entries.begin(), m.entries, it);
        return it->frame;
      }
      break;  // an older version of the file: decode again below
    }
  }

  // Decoding can take long; other threads' picture lookups go on meanwhile.
  // Two threads missing the same file both decode it; the later insertion wins.
  FramePtr frame;
  if (auto decoded = image::decode_file(path)) {
    frame = share(std::move(*decoded));
  } else {
    tavlin::log::logger("tavlin_media::template")
        .debug("picture {} not drawn: {}", path.string(), decoded.error().to_string());
  }
  const uint64_t bytes = frame ? frame->data.size() : 0;

  std::list<ImageEntry> evicted;  // released after unlocking
  {
    detail::TrackedLock lock(m.mutex);
    for (auto it = m.entries.begin(); it != m.entries.end(); ++it) {
      if (it->path == path) {
        m.bytes -= it->bytes;
        evicted.splice(evicted.end(), m.entries, it);
        break;
      }
    }
    m.entries.push_front(ImageEntry{path, stamp, frame, bytes});
    m.bytes += bytes;
    // Evict least recently used pictures, never the one just inserted.
    while (m.entries.size() > 1 && (m.entries.size() > kImageLimit || m.bytes > kImageBytesLimit)) {
      m.bytes -= m.entries.back().bytes;
      evicted.splice(evicted.end(), m.entries, std::prev(m.entries.end()));
    }
  }
  return frame;
}

size_t ImageCache::size() const {
  detail::TrackedLock lock(images().mutex);
  return images().entries.size();
}
uint64_t ImageCache::bytes() const {
  detail::TrackedLock lock(images().mutex);
  return images().bytes;
}
void ImageCache::clear() const {
  std::list<ImageEntry> old;
  detail::TrackedLock lock(images().mutex);
  old.swap(images().entries);
  images().bytes = 0;
}

uint64_t lock_nesting_violations() { return detail::lock_nesting_violations(); }

}  // namespace tavlin_media::template_
