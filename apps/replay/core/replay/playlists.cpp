// Playing saved moments on a channel: one moment, each of its angles in
// turn, or a list of moments with cuts or fades.
#include "tavlin_replay/replay/engine.hpp"

namespace tavlin_3::replay {

// Items follow the order of ids, repeats included; ids the library does not know are skipped.
// Without a camera given, each event's own is used. Lengths are copied under the lock, and may be
// zero, so callers that need frames must check.
std::vector<PlayItem> ReplayEngine::event_items(const std::vector<uint64_t>& ids,
                                                std::optional<uint64_t> camera) const {
  std::vector<PlayItem> items;
  std::lock_guard lock(shared_->library_lock);
  for (uint64_t id : ids) {
    if (const events::Event* e = shared_->library.find(id)) {
      items.push_back(PlayItem{id, camera.value_or(e->camera), e->length});
    }
  }
  return items;
}

void ReplayEngine::start_playlist(size_t channel, Cursor cursor) {
  if (!cursor.valid()) return;
  const size_t i = channel_index(channel);
  // Copied out before the cursor is moved into the channel at the end.
  const PlayItem item = cursor.items[cursor.index];
  std::lock_guard lock(shared_->channel_locks[i]);
  PlayState& s = shared_->channels[i];
  s.live = false;
  s.playing = true;
  s.source = Source::event(item.event);
  s.camera = item.camera;
  s.length = item.frames;
  s.position = 0.0;
  s.playlist = std::move(cursor);
}

// event_items has released library_lock by the time the channel lock is taken, so the two are not
// nested here. An unknown id leaves the channel as it was.
void ReplayEngine::play_event(size_t channel, uint64_t id) {
  auto items = event_items({id}, std::nullopt);
  if (items.empty()) return;
  const size_t i = channel_index(channel);
  std::lock_guard lock(shared_->channel_locks[i]);
  PlayState& s = shared_->channels[i];
  s.live = false;
  s.playlist.reset();
  s.source = Source::event(id);
  s.length = items[0].frames;
  s.camera = items[0].camera;
  s.position = 0.0;
  s.playing = true;
}

void ReplayEngine::play_all_angles(size_t channel, uint64_t id) {
  Cursor cursor;
  {
    std::lock_guard lock(shared_->library_lock);
    const events::Event* e = shared_->library.find(id);
    if (!e) return;
    for (const events::Angle& a : e->angles) {
      // One item per angle, each spanning the whole event: three angles of 250 frames give three
      // items of 250. A zero-length event adds none, and start_playlist then checks the cursor
      // with valid().
      if (e->length > 0) cursor.items.push_back(PlayItem{id, a.camera, e->length});
    }
  }
  start_playlist(channel, std::move(cursor));
}

void ReplayEngine::play_playlist(size_t channel, const std::vector<uint64_t>& ids,
                                 playlist::Transition transition) {
  Cursor cursor;
  for (const PlayItem& item : event_items(ids, std::nullopt)) {
    if (item.frames > 0) cursor.items.push_back(item);
  }
  // The fade is counted in frames, so it depends on the configured frame rate.
  cursor.fade_frames = playlist::fade_frames_for(transition, shared_->settings.fps);
  start_playlist(channel, std::move(cursor));
}

}  // namespace tavlin_3::replay
