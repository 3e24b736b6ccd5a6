// The engine's moment and list calls. Saving copies references to the
// stores' byte blocks; only items read back from disk are new bytes.
#include "tavlin_replay/replay/moments.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <fmt/chrono.h>

#include "tavlin/log.hpp"
#include "tavlin/util.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_replay/replay/engine.hpp"

namespace tavlin_3::replay {

namespace {

spdlog::logger& log() { return tavlin::log::logger("tavlin_3::events"); }

// What a save needs from a camera after cameras_lock is released. The shared store pointer keeps
// the recording readable even if the camera is removed meanwhile.
struct Snapshot {
  uint64_t id;
  std::string name;
  store::StorePtr store;
};

// The offset that holds at time t, daylight saving included: two hours ahead of UTC gives 7200.
int32_t local_offset_secs(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  return int32_t(tm.tm_gmtoff);
}

// The slow half of saving: read every camera's range and append the moment.
void fill_and_store_unguarded(std::shared_ptr<Shared>& shared, std::vector<Snapshot>& cams, events::Event& ev,
                              uint64_t first, uint64_t last, uint64_t target) {
  // No lock is held while the ranges are read, so playout and the library calls need not wait for
  // a slow disk.
  for (const Snapshot& c : cams) {
    ev.angles.push_back(
        events::Angle{c.name, c.store->range(0, first, last), c.store->range(1, first, last), c.id});
  }
  cams.clear();  // let go of the stores before taking the library lock
  ev.time = std::chrono::system_clock::now();
  ev.utc_offset_secs = local_offset_secs(ev.time);
  std::lock_guard lock(shared->library_lock);
  events::Library& lib = shared->library;
  events::EventList* list = lib.list(target);
  // The target list may have been removed during the read; the moment then goes to the active
  // list.
  if (!list) list = lib.list(lib.active);
  if (list) list->events.push_back(std::move(ev));
}

// Takes its arguments by value because it may run on a detached thread after save_range() has
// returned.
void fill_and_store(std::shared_ptr<Shared> shared, std::vector<Snapshot> cams, events::Event ev,
                    uint64_t first, uint64_t last, uint64_t target) {
  try {
    fill_and_store_unguarded(shared, cams, ev, first, last, target);
  } catch (const std::exception& e) {
    log().error("moment not saved: {}", e.what());
  }
}

}  // namespace

// Reads /proc/meminfo as groups of key, value and unit until MemAvailable, whose value is in units
// of 1024 bytes: 2048 becomes 2097152. If that fails, free pages times page size is used. If that
// is unknown too, the maximum is returned, so the memory check in save_range() does not stand in
// the way.
uint64_t available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (in >> key >> value >> unit) {
    if (key == "MemAvailable:") return value * 1024;
  }
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : UINT64_MAX;
}

// The tick where a save should end. A live channel, or one playing an event, gives the live point.
// Otherwise it is the play position rounded down, so 1234.7 gives 1234, and a negative position
// gives 0.
uint64_t ReplayEngine::end_tick(size_t channel) const {
  const uint64_t live_point = shared_->live_point();
  const size_t i = channel_index(channel);
  std::lock_guard lock(shared_->channel_locks[i]);
  const PlayState& s = shared_->channels[i];
  if (s.live || s.source.is_event()) return live_point;
  return s.position > 0.0 ? tavlin::saturate_cast<uint64_t>(std::floor(s.position)) : 0;
}

// Formats the clock time that was local when the moment was saved, whatever zone the process has
// now: 23:30:00 UTC with an offset of 7200 reads 01:30:00.
std::string local_clock_text(std::chrono::system_clock::time_point t, int32_t utc_offset_secs) {
  // The offset is applied here once and the sum read as UTC: fmt's
  // time_point formatting would apply the process's own zone again.
  const auto shifted = std::chrono::floor<std::chrono::seconds>(t) + std::chrono::seconds(utc_offset_secs);
  std::time_t tt = std::chrono::system_clock::to_time_t(shifted);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Saves ticks first to last, both included, from every camera. It trims the range, copies the
// camera list, checks the memory, takes an id and name, and then reads the data here or on a
// worker. Each lock is released before the next is taken.
SaveResult ReplayEngine::save_range(size_t channel, uint64_t first, uint64_t last) {
  using Kind = SaveResult::Kind;
  // Ticks that have left the buffer are cut off. A range that lies wholly before it ends up with
  // first >= last and is refused.
  first = std::max(first, buffer_range().first);
  if (first >= last) return {Kind::NothingRecorded};
  std::vector<Snapshot> cams;
  {
    std::lock_guard lock(shared_->cameras_lock);
    for (const Camera& c : shared_->cameras) cams.push_back(Snapshot{c.id, c.name, c.store});
  }
  if (cams.empty()) return {Kind::NothingRecorded};
  // Reading back from disk makes new bytes: refuse a save that could not
  // fit instead of copying until the program is killed.
  uint64_t bytes = 0;
  for (const Snapshot& c : cams)
    bytes += c.store->range_bytes(0, first, last) + c.store->range_bytes(1, first, last);
  const uint64_t available = available_memory_ ? available_memory_() : available_memory();
  // The limit is half of what is free, leaving the rest for recording and other programs: 3 GB is
  // refused when 5 GB is available.
  if (bytes > available / 2) {
    log().warn("moment of {} bytes not saved: only {} bytes of memory available", bytes, available);
    return {Kind::NoMemory};
  }
  std::optional<uint64_t> selected;
  {
    const size_t i = channel_index(channel);
    std::lock_guard lock(shared_->channel_locks[i]);
    selected = shared_->channels[i].camera;
  }
  events::Event ev;
  // A channel with no camera falls back to the first one in the list.
  ev.camera = selected.value_or(cams.front().id);
  // Both ends count: ticks 100 to 299 are 200 long.
  ev.length = last - first + 1;
  ev.start = first;
  uint64_t target;
  {
    std::lock_guard lock(shared_->library_lock);
    events::Library& lib = shared_->library;
    // Id and number are taken before the slow read, so two quick saves cannot share them,
    // whichever read finishes first.
    ev.id = lib.next_id();
    lib.moment_no += 1;
    ev.name = tavlin_i18n::tf("replay.event_n", {{"n", lib.moment_no}});
    target = lib.active;
  }
  // One store with a disk is enough to move the whole read off the caller's thread.
  const bool slow =
      std::any_of(cams.begin(), cams.end(), [](const Snapshot& c) { return c.store->has_disk(); });
  if (slow) {
    // The closure takes copies, since the originals are still needed for the direct call below if
    // the thread cannot start.
    auto started = tavlin::start_detached("replay-moment", [shared = shared_, cams, ev, first, last, target] {
      fill_and_store(shared, cams, ev, first, last, target);
    });
    if (started) return {Kind::Saved};
    log().warn("moment save runs on the caller: {}", started.error().to_string());
  }
  fill_and_store(shared_, std::move(cams), std::move(ev), first, last, target);
  return {Kind::Saved};
}

// Saves between the channel's marks. Without an out mark the range ends at end_tick(). Without an
// in mark, or with one that is not before the end, it starts eight seconds earlier: at 25 fps an
// end of 1000 gives 800.
SaveResult ReplayEngine::save_event(size_t channel) {
  const size_t i = channel_index(channel);
  // end_tick() takes this channel's lock itself, so it has to run before the lock below.
  const uint64_t end = end_tick(channel);
  std::optional<uint64_t> in, out;
  {
    std::lock_guard lock(shared_->channel_locks[i]);
    in = shared_->channels[i].mark_in;
    out = shared_->channels[i].mark_out;
  }
  const uint64_t last = out.value_or(end);
  const uint64_t first =
      (in && *in < last) ? *in : tavlin::saturating_sub<uint64_t>(last, uint64_t(8) * shared_->settings.fps);
  SaveResult saved = save_range(channel, first, last);
  // Marks are cleared only after a successful result, so a refused save can be tried again with
  // the same range.
  if (saved) clear_marks(channel);
  return saved;
}

SaveResult ReplayEngine::save_last(size_t channel, uint32_t seconds) {
  const uint64_t last = end_tick(channel);
  // Ten seconds at 25 fps reach back 250 ticks. Near the start of recording the subtraction stops
  // at 0.
  return save_range(channel,
                    tavlin::saturating_sub<uint64_t>(last, uint64_t(seconds) * shared_->settings.fps), last);
}

// Lists the moments of one list that pass the filter, in their stored order. An unknown list id
// gives an empty result. The export states are copied first, so that exports_lock and library_lock
// are not held together.
std::vector<EventInfo> ReplayEngine::events(uint64_t list_id, std::string_view search,
                                            uint8_t min_rating) const {
  std::map<ExportKey, ExportState> exports;
  {
    std::lock_guard lock(shared_->exports_lock);
    exports = shared_->exports;
  }
  std::vector<EventInfo> out;
  const double fps = std::max<uint32_t>(shared_->settings.fps, 1);
  std::lock_guard lock(shared_->library_lock);
  for (const events::EventList& list : shared_->library.lists) {
    if (list.id != list_id) continue;
    for (const events::Event& e : list.events) {
      if (!events::Library::filtered(e, search, min_rating)) continue;
      EventInfo info;
      info.name = e.name;
      info.tags = e.tags;
      for (const auto& a : e.angles) info.angles.emplace_back(a.camera, a.name);
      info.time = local_clock_text(e.time, e.utc_offset_secs);
      if (auto it = exports.find(ExportKey::moment(e.id)); it != exports.end())
        info.export_state = it->second;
      // 200 ticks at 25 fps give 8 seconds. The fps was raised to at least 1 above, so this cannot
      // divide by zero.
      info.duration = std::chrono::duration<double>(double(e.length) / fps);
      info.id = e.id;
      info.camera = e.camera;
      info.start = e.start;
      info.length = e.length;
      info.rating = e.rating;
      out.push_back(std::move(info));
    }
    break;
  }
  return out;
}

std::vector<events::ListInfo> ReplayEngine::lists() const {
  std::lock_guard lock(shared_->library_lock);
  return shared_->library.infos();
}

void ReplayEngine::set_rating(uint64_t id, uint8_t stars) {
  std::lock_guard lock(shared_->library_lock);
  // Ratings above 5 are stored as 5, and an unknown id is ignored.
  if (events::Event* e = shared_->library.find(id)) e->rating = std::min<uint8_t>(stars, 5);
}

void ReplayEngine::set_tags(uint64_t id, std::string_view text) {
  std::lock_guard lock(shared_->library_lock);
  if (events::Event* e = shared_->library.find(id)) e->tags = events::parse_tags(text);
}

void ReplayEngine::rename_event(uint64_t id, std::string name) {
  std::lock_guard lock(shared_->library_lock);
  if (events::Event* e = shared_->library.find(id)) e->name = std::move(name);
}

void ReplayEngine::set_event_camera(uint64_t id, uint64_t camera) {
  std::lock_guard lock(shared_->library_lock);
  events::Event* e = shared_->library.find(id);
  if (!e) return;
  // Only a camera that has an angle in this moment is accepted; otherwise the old choice stays.
  if (std::any_of(e->angles.begin(), e->angles.end(),
                  [&](const events::Angle& a) { return a.camera == camera; })) {
    e->camera = camera;
  }
}

// Moves the moment out of its list, then frees it and calls stop_using_event() with library_lock
// released, so other library calls wait only for the erase.
void ReplayEngine::delete_event(uint64_t id) {
  std::optional<events::Event> removed;  // freed after the lock is released
  {
    std::lock_guard lock(shared_->library_lock);
    auto at = shared_->library.locate(id);
    if (!at) return;
    auto& list = shared_->library.lists[at->first].events;
    removed = std::move(list[at->second]);
    list.erase(list.begin() + ptrdiff_t(at->second));
  }
  removed.reset();
  stop_using_event(*shared_, id);
}

void ReplayEngine::shift_event(uint64_t id, int64_t delta) {
  std::lock_guard lock(shared_->library_lock);
  auto at = shared_->library.locate(id);
  if (!at) return;
  const int64_t n = int64_t(shared_->library.lists[at->first].events.size());
  // The new place is kept inside the list: in a list of 5, index 2 shifted by 10 goes to 4, and by
  // -10 to 0. n is at least 1 because the moment was just found there.
  const int64_t to = std::min(std::max(int64_t(at->second) + delta, int64_t(0)), n - 1);
  shared_->library.move_within(at->first, at->second, size_t(to));
}

void ReplayEngine::move_event_onto(uint64_t id, uint64_t target) {
  std::lock_guard lock(shared_->library_lock);
  auto from = shared_->library.locate(id);
  auto to = shared_->library.locate(target);
  // Both moments must be in the same list; move_event_to() is the call that changes lists.
  if (!from || !to || from->first != to->first) return;
  shared_->library.move_within(from->first, from->second, to->second);
}

void ReplayEngine::copy_event_to(uint64_t id, uint64_t list_id) {
  std::lock_guard lock(shared_->library_lock);
  events::Library& lib = shared_->library;
  const events::Event* e = lib.find(id);
  if (!e || !lib.list(list_id)) return;
  // Copied out before the push_back, which may reallocate the very vector e points into.
  events::Event copy = *e;
  // The copy gets its own id, so rating, renaming or deleting it leaves the original alone.
  copy.id = lib.next_id();
  lib.list(list_id)->events.push_back(std::move(copy));
}

void ReplayEngine::move_event_to(uint64_t id, uint64_t list_id) {
  std::lock_guard lock(shared_->library_lock);
  events::Library& lib = shared_->library;
  auto at = lib.locate(id);
  // The target list is checked before the erase, so a wrong list id cannot lose the moment.
  if (!at || !lib.list(list_id)) return;
  auto& from = lib.lists[at->first].events;
  events::Event moved = std::move(from[at->second]);
  from.erase(from.begin() + ptrdiff_t(at->second));
  // The moment keeps its id and goes to the end of the target list, even if that is the list it
  // came from.
  lib.list(list_id)->events.push_back(std::move(moved));
}

std::optional<uint64_t> ReplayEngine::add_list() {
  std::lock_guard lock(shared_->library_lock);
  return shared_->library.add_list();
}

// Removes a list with all its moments. The ids are noted before the list is moved out, because
// stop_using_event() needs them after the lock is released.
void ReplayEngine::remove_list(uint64_t id) {
  std::vector<uint64_t> ids;
  std::optional<events::EventList> removed;
  {
    std::lock_guard lock(shared_->library_lock);
    events::Library& lib = shared_->library;
    // The last list stays, so lists.front() below has something to give and there is still a list
    // to make active.
    if (lib.lists.size() < 2) return;
    auto it = std::find_if(lib.lists.begin(), lib.lists.end(), [&](const auto& l) { return l.id == id; });
    if (it == lib.lists.end()) return;
    for (const auto& e : it->events) ids.push_back(e.id);
    removed = std::move(*it);
    lib.lists.erase(it);
    if (lib.active == id) lib.active = lib.lists.front().id;
  }
  removed.reset();
  for (uint64_t e : ids) stop_using_event(*shared_, e);
}

void ReplayEngine::rename_list(uint64_t id, std::string name) {
  std::lock_guard lock(shared_->library_lock);
  if (events::EventList* l = shared_->library.list(id)) l->name = std::move(name);
}

uint64_t ReplayEngine::active_list() const {
  std::lock_guard lock(shared_->library_lock);
  return shared_->library.active;
}

void ReplayEngine::set_active_list(uint64_t id) {
  std::lock_guard lock(shared_->library_lock);
  // An unknown id is ignored, because save_range() takes the active list as the target for new
  // moments.
  if (shared_->library.list(id)) shared_->library.active = id;
}

}  // namespace tavlin_3::replay
