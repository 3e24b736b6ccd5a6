/*
 * Lists the cameras and audio sources GStreamer can see, turns a chosen name back into a source
 * element, and pairs a camera with a microphone by the words their names share. The first listing
 * or wait starts a detached thread that probes the hardware and then publishes one monitor in a
 * mutex-guarded slot; until that happens, queries find nothing. Display names are the only link
 * between a listing and a later request for an element. GStreamer must be initialised before that
 * first call, because the thread is started once and gives up without it.
 */
#include "tavlin_media/devices.hpp"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "gst_ptr.hpp"
#include "tavlin/log.hpp"

namespace tavlin_media::devices {
namespace {

using namespace std::chrono_literals;

// MONITOR: empty until the "devices" thread has started a monitor, then
// holds it for the rest of the process (never destroyed: detached threads
// may query it during exit). The mutex guards the slot and is held while a
// caller asks the monitor for its devices; the probe at start runs before
// it is taken.
std::mutex monitor_mutex;
GstDeviceMonitor* monitor = nullptr;

std::once_flag init_once;

// The monitor is published only after it has started, so a caller that sees a non-null slot can
// query it at once. An early return leaves the slot null for good, as init() runs this once per
// process.
void run_monitor_thread() {
  if (!gst_is_initialized()) return;
  GstRegistry* registry = gst_registry_get();
  // These providers take a long time to probe or compete with v4l2 and
  // pulse for the same devices; monitors skip providers of rank 0.
  for (const char* name : {"pipewiredeviceprovider", "libcameraprovider"}) {
    if (GstPluginFeature* feature = gst_registry_lookup_feature(registry, name)) {
      gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
      gst_object_unref(feature);
    }
  }
  GstDeviceMonitor* fresh = gst_device_monitor_new();
  gst_device_monitor_add_filter(fresh, kVideoSource.data(), nullptr);
  gst_device_monitor_add_filter(fresh, kAudioSource.data(), nullptr);
  if (!gst_device_monitor_start(fresh)) {
    tavlin::log::logger("tavlin_media::devices").warn("device monitor could not start");
    gst_object_unref(fresh);
    return;
  }
  GstDeviceMonitor* previous = nullptr;
  {
    std::lock_guard lock(monitor_mutex);
    previous = std::exchange(monitor, fresh);
  }
  if (previous) gst_object_unref(previous);
}

// Devices of the class, in the monitor's order; references owned.
std::vector<gst::Ptr<GstDevice>> class_devices(std::string_view device_class) {
  init();
  std::vector<gst::Ptr<GstDevice>> out;
  const std::string wanted(device_class);
  std::lock_guard lock(monitor_mutex);
  if (!monitor) return out;
  GList* found = gst_device_monitor_get_devices(monitor);
  for (GList* item = found; item; item = item->next) {
    auto* device = GST_DEVICE(item->data);
    // Takes over the list's reference.
    gst::Ptr<GstDevice> owned(device);
    if (gst_device_has_classes(device, wanted.c_str())) out.push_back(std::move(owned));
  }
  // Frees only the list cells: the device references have already moved into owners in the loop,
  // so releasing them here as well would drop them twice.
  g_list_free(found);
  return out;
}

std::string display_name(GstDevice* device) {
  gst::CharPtr name(gst_device_get_display_name(device));
  return name ? std::string(name.get()) : std::string();
}

// A sound server also offers the loopback of an output as an audio source, marked with the class
// "monitor"; this tells it from a real microphone. A device without properties or without that
// field counts as an ordinary source.
bool is_monitor_source(GstDevice* device) {
  GstStructure* props = gst_device_get_properties(device);
  if (!props) return false;
  const gchar* device_class = gst_structure_get_string(props, "device.class");
  const bool monitor_source = device_class && std::string_view(device_class) == "monitor";
  gst_structure_free(props);
  return monitor_source;
}

bool is_word_char(gunichar c) {
  if (g_unichar_isalpha(c)) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace

void init() {
  std::call_once(init_once, [] {
    try {
      std::thread thread([] {
        pthread_setname_np(pthread_self(), "devices");
        run_monitor_thread();
      });
      thread.detach();
    } catch (...) {
      // No thread, no monitor: every list stays empty.
    }
  });
}

bool ready() {
  std::lock_guard lock(monitor_mutex);
  return monitor != nullptr;
}

// Polls the slot every 50 ms. It is checked before the clock, so a zero timeout still reports a
// monitor that is already up; one that fails to start costs the caller the whole timeout.
bool wait_ready(std::chrono::milliseconds timeout) {
  init();
  const auto start = std::chrono::steady_clock::now();
  bool is_ready = ready();
  while (!is_ready && std::chrono::steady_clock::now() - start < timeout) {
    std::this_thread::sleep_for(50ms);
    is_ready = ready();
  }
  return is_ready;
}

std::vector<std::string> list(std::string_view device_class) {
  std::vector<std::string> names;
  for (const auto& device : class_devices(device_class)) {
    if (is_monitor_source(device.get())) continue;
    std::string name = display_name(device.get());
    // Equal names collapse into one entry, since create_element() could not tell them apart: it
    // takes the first device with the name.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

// May block for up to ten seconds while the first probe runs. Loopback sources, which list()
// leaves out, can still be opened here by their exact name.
tavlin::Result<sinks::ElementPtr> create_element(std::string_view name, std::string_view device_class) {
  wait_ready(10s);
  for (const auto& device : class_devices(device_class)) {
    if (display_name(device.get()) != name) continue;
    GstElement* element = gst_device_create_element(device.get(), nullptr);
    if (!element) return tavlin::fail("Failed to create element for device {}", name);
    return gst::adopt(element);
  }
  return tavlin::fail("device not found: {}", name);
}

// Splits a name into lower-case words for comparison. "HD Webcam X200 (USB)" gives only "x200":
// "hd" is under three bytes, "webcam" and "usb" are stop words, and spaces and brackets separate.
// Length is counted in UTF-8 bytes, so a single three-byte character passes.
std::vector<std::string> name_words(std::string_view name) {
  static const std::set<std::string, std::less<>> stop = {"usb",   "the",    "v4l2",  "video",
                                                          "audio", "camera", "webcam"};
  gst::CharPtr valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
  gst::CharPtr lower(g_utf8_strdown(valid.get(), -1));
  std::vector<std::string> words;
  std::string current;
  auto flush = [&] {
    if (current.size() >= 3 && !stop.contains(current)) words.push_back(current);
    current.clear();
  };
  for (const gchar* p = lower.get(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (is_word_char(c)) {
      current.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
    } else {
      flush();
    }
  }
  // The last word may have no separator after it, so it is flushed by hand.
  flush();
  return words;
}

// Scores a microphone by how many of its words occur in the camera's name. For the camera "Desk
// X200", "X200 Audio" scores 1 and "Built-in Mic" scores 0, so the first wins. If no microphone
// shares a word, there is no result.
std::optional<std::string> best_microphone(std::string_view camera,
                                           const std::vector<std::string>& microphones) {
  const auto camera_words = name_words(camera);
  const std::set<std::string, std::less<>> wanted(camera_words.begin(), camera_words.end());
  const std::string* best = nullptr;
  size_t best_score = 0;
  for (const auto& microphone : microphones) {
    size_t score = 0;
    for (const auto& word : name_words(microphone)) score += wanted.contains(word) ? 1 : 0;
    // ">=" so that among equal scores the later microphone wins.
    if (!best || score >= best_score) {
      best = &microphone;
      best_score = score;
    }
  }
  if (!best || best_score == 0) return std::nullopt;
  return *best;
}

std::optional<std::string> matching_microphone(std::string_view camera) {
  return best_microphone(camera, list(kAudioSource));
}

}  // namespace tavlin_media::devices
