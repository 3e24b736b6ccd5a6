#pragma once
// Guests' SRT outputs (one listener per slot on srt_base_port + slot) and
// MP4 recordings. Outputs are built outside every lock and stored under
// the slots lock; stopped ones go to the reaper.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavlin_call/engine/shared.hpp"
#include "tavlin_call/engine/slot.hpp"

namespace call::outputs {

// Stops the slot's SRT output; call with the slots lock held.
void stop_output(engine::Slot& slot);
// Starts every SRT output that should run and does not, building them
// outside the slots lock (it locks on its own).
void ensure_outputs(engine::Shared& shared);
// Whether the slot should have an SRT output now.
bool wants_output(const engine::Slot& slot);
std::string srt_listen_url(uint16_t port);
std::string srt_show_url(uint16_t port);

// The name part of a recording file ("" when nothing is left).
std::string record_path(std::string_view name);
std::string record_file_name(std::string_view local_time, uint8_t slot, std::string_view display_name);

// Starts the slot's recording on a call-task worker (nothing when one runs).
void start_recording(const std::shared_ptr<engine::Shared>& shared, uint8_t slot);
// Stops the slot's recording; it stays among the slot's finishing ones
// until its file is complete or has failed.
void stop_recording(engine::Shared& shared, uint8_t slot);
// The stopped recordings that have finished since the last call; a failed
// one's text becomes the slot's record error.
std::vector<engine::RecordingEnd> take_recording_ends(engine::Shared& shared);
// on: starts recording every admitted guest not yet recorded; off: stops all.
void record_all(const std::shared_ptr<engine::Shared>& shared, bool on);
// On a call-task worker: stops every SRT output and starts those that
// should run; full (the picture size changed) also ends the recordings and
// rebuilds the guests' peers.
void restart_outputs(const std::shared_ptr<engine::Shared>& shared, bool full);

}  // namespace call::outputs
