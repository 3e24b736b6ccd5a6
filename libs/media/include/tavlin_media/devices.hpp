#pragma once
// Cameras and microphones, known everywhere by their GStreamer display name.
// One process-wide device monitor watches "Video/Source" and "Audio/Source";
// it is started once, on the detached thread "devices", after GStreamer has
// been initialised. Queries never wait for the scan except create_element.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gst/gst.h>

#include "tavlin/error.hpp"
#include "tavlin_media/sinks.hpp"

namespace tavlin_media::devices {

inline constexpr std::string_view kVideoSource = "Video/Source";
inline constexpr std::string_view kAudioSource = "Audio/Source";

// Spawns the monitor thread on the first call; later calls do nothing.
void init();
// True once the monitor has started. Starts nothing.
bool ready();
// Calls init(), then polls every 50 ms until the monitor is ready or
// `timeout` has passed; returns the last answer.
bool wait_ready(std::chrono::milliseconds timeout);

// Display names of the devices of a class ("Video/Source"), in the monitor's
// order, without sound cards' monitor sources and without repeats. Empty
// before the scan has finished.
std::vector<std::string> list(std::string_view device_class);

// A new source element for the device of this class whose display name is
// exactly `name`. Waits up to 10 s for the scan; "device not found: NAME"
// when there is no such device.
tavlin::Result<sinks::ElementPtr> create_element(std::string_view name, std::string_view device_class);

// The microphone whose name shares the most words with the camera's name
// (ties: the later one), or nothing when none shares a word.
std::optional<std::string> matching_microphone(std::string_view camera);

// The matching rule on its own, for a given microphone list.
std::optional<std::string> best_microphone(std::string_view camera,
                                           const std::vector<std::string>& microphones);
// Words of a name as the matching rule sees them: lower case, split at
// everything that is not a letter or digit, at least 3 bytes, stop words
// ("usb", "the", "v4l2", "video", "audio", "camera", "webcam") removed.
std::vector<std::string> name_words(std::string_view name);

}  // namespace tavlin_media::devices
