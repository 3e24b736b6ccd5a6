// Device discovery against a device provider registered by this program:
// no camera is needed, and the monitor, the lists, element creation and the
// camera and microphone inputs all run through GStreamer's real machinery.
#include "tavlin_media/devices.hpp"

#include <algorithm>
#include <thread>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "tavlin_media/gstreamer.hpp"
#include "tavlin_media/input.hpp"
#include "test_util.hpp"

namespace {

// ---- a provider with fixed devices -------------------------------------------

struct FakeDevice {
  // Must stay the first member: the GObject casts between GstDevice* and FakeDevice* rely on both
  // starting at the same address.
  GstDevice parent;
  // Owned by the device: make_device stores a g_strdup copy and fake_device_finalize frees it.
  gchar* factory;
};
struct FakeDeviceClass {
  GstDeviceClass parent_class;
};

// Generates fake_device_get_type and fake_device_parent_class, and expects fake_device_class_init
// and fake_device_init under exactly these names.
G_DEFINE_TYPE(FakeDevice, fake_device, GST_TYPE_DEVICE)

GstElement* fake_device_create_element(GstDevice* device, const gchar* name) {
  auto* self = reinterpret_cast<FakeDevice*>(device);
  // Gives null when the factory does not exist, as for "Broken Cam". That null is passed on, and
  // the code under test has to turn it into an error.
  GstElement* element = gst_element_factory_make(self->factory, name);
  // A live source delivers its buffers in real time, as a camera does. The property is set only on
  // the two factories used here that are known to have it.
  if (element && std::string_view(self->factory) == "videotestsrc")
    g_object_set(element, "is-live", TRUE, nullptr);
  if (element && std::string_view(self->factory) == "audiotestsrc")
    g_object_set(element, "is-live", TRUE, nullptr);
  return element;
}

void fake_device_finalize(GObject* object) {
  g_free(reinterpret_cast<FakeDevice*>(object)->factory);
  // Every finalize must chain up, or the base class would not release its own fields. It comes
  // last because it ends the object's life.
  G_OBJECT_CLASS(fake_device_parent_class)->finalize(object);
}

void fake_device_class_init(FakeDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = fake_device_create_element;
  G_OBJECT_CLASS(klass)->finalize = fake_device_finalize;
}
// Nothing to set: GObject zeroes the instance, so `factory` is null until make_device fills it,
// and g_free accepts null.
void fake_device_init(FakeDevice*) {}

// Builds a device with a floating reference, which the caller must sink. `pa_class` becomes the
// "device.class" property, where "monitor" marks a sound card's monitor that the microphone list
// leaves out.
GstDevice* make_device(const char* name, const char* device_class, const char* factory,
                       const char* pa_class) {
  GstStructure* props = gst_structure_new("fake-props", "device.class", G_TYPE_STRING, pa_class, nullptr);
  GstCaps* caps = gst_caps_new_empty_simple(std::string_view(device_class) == "Video/Source" ? "video/x-raw"
                                                                                             : "audio/x-raw");
  auto* device =
      static_cast<FakeDevice*>(g_object_new(fake_device_get_type(), "display-name", name, "device-class",
                                            device_class, "caps", caps, "properties", props, nullptr));
  // The device keeps its own reference to the caps and its own copy of the structure, so both
  // local ones are released here.
  gst_caps_unref(caps);
  gst_structure_free(props);
  // Set after construction because `factory` is a plain field, not a GObject property that
  // g_object_new could fill.
  device->factory = g_strdup(factory);
  return GST_DEVICE(device);
}

struct FakeProvider {
  GstDeviceProvider parent;
};
struct FakeProviderClass {
  GstDeviceProviderClass parent_class;
};

G_DEFINE_TYPE(FakeProvider, fake_provider, GST_TYPE_DEVICE_PROVIDER)

GList* fake_provider_probe(GstDeviceProvider*) {
  GList* list = nullptr;
  auto add = [&](const char* name, const char* device_class, const char* factory,
                 const char* pa_class = "sound") {
    // Sinking turns the floating reference into a real one. The list owns these references and
    // passes them to the caller of probe together with itself.
    list = g_list_append(list, gst_object_ref_sink(make_device(name, device_class, factory, pa_class)));
  };
  add("Fake Cam HD", "Video/Source", "videotestsrc");
  add("Studio Live Cam X10", "Video/Source", "videotestsrc");
  add("Fake Cam HD", "Video/Source", "videotestsrc");  // a second camera with the same name
  // Can be listed like the others, but its factory does not exist, so the failure appears only
  // when an element is created.
  add("Broken Cam", "Video/Source", "tavlin-no-such-factory");
  add("Built-in Audio Analog Stereo", "Audio/Source", "audiotestsrc");
  // Shares live, cam and x10 with the studio camera, so its name alone would make it a good match;
  // only the "monitor" class sets it apart from a microphone.
  add("Monitor of Live Cam X10", "Audio/Source", "audiotestsrc", "monitor");
  add("Live Cam X10 Mono", "Audio/Source", "audiotestsrc");
  return list;
}

void fake_provider_class_init(FakeProviderClass* klass) {
  auto* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
  provider_class->probe = fake_provider_probe;
  gst_device_provider_class_set_static_metadata(provider_class, "Tavlin test devices", "Source/Video/Audio",
                                                "Fixed devices for tests", "Tavlin");
}
void fake_provider_init(FakeProvider*) {}

gboolean register_fake(GstPlugin* plugin) {
  // The result goes back to GStreamer as the plugin's own result, so a failed registration fails
  // the plugin.
  return gst_device_provider_register(plugin, "tavlintestprovider", GST_RANK_PRIMARY,
                                      fake_provider_get_type());
}

// Registered before any test runs, so the monitor sees the provider.
void setup_once() {
  static std::once_flag once;
  // GStreamer must be initialised before the plugin is registered. A failed ASSERT leaves only
  // this lambda, and call_once still counts the call as done, so a later call does not try again.
  std::call_once(once, [] {
    ASSERT_TRUE(tavlin_media::init_gstreamer());
    gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "tavlintest", "Tavlin test devices",
                               register_fake, "1.0", "LGPL", "tavlin", "tavlin", "tavlin");
  });
}

}  // namespace

namespace tavlin_media::devices {
namespace {

using tavlin_test::wait_for;
using namespace std::chrono_literals;

class DevicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The provider has to be registered before init() starts the monitor. Waiting for readiness
    // afterwards lets each test read the lists at once.
    setup_once();
    for (int i = 0; i < 5; ++i) init();  // many calls, one monitor thread
    ASSERT_TRUE(wait_ready(10s));
  }
};

size_t count(const std::vector<std::string>& names, const std::string& name) {
  return std::count(names.begin(), names.end(), name);
}

// A name that is absent gives names.size(), which would pass as the larger side of a comparison.
// Check first that both names are present.
ptrdiff_t index_of(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) - names.begin();
}

TEST_F(DevicesTest, ListsOnceEachInTheMonitorsOrderWithoutMonitorSources) {
  EXPECT_TRUE(ready());
  const auto cameras = list(kVideoSource);
  // The provider offers this name first and third. These checks look at single names and their
  // order, not at the whole list, so further devices on the computer do no harm.
  EXPECT_EQ(count(cameras, "Fake Cam HD"), 1u) << "repeated names appear once";
  EXPECT_EQ(count(cameras, "Studio Live Cam X10"), 1u);
  EXPECT_EQ(count(cameras, "Broken Cam"), 1u);
  // Also shows which duplicate is kept: had the third entry survived instead of the first, this
  // name would come after the studio camera.
  EXPECT_LT(index_of(cameras, "Fake Cam HD"), index_of(cameras, "Studio Live Cam X10"));
  EXPECT_LT(index_of(cameras, "Studio Live Cam X10"), index_of(cameras, "Broken Cam"));
  EXPECT_EQ(count(cameras, "Live Cam X10 Mono"), 0u) << "microphones are not cameras";

  const auto microphones = list(kAudioSource);
  EXPECT_EQ(count(microphones, "Built-in Audio Analog Stereo"), 1u);
  EXPECT_EQ(count(microphones, "Live Cam X10 Mono"), 1u);
  EXPECT_EQ(count(microphones, "Monitor of Live Cam X10"), 0u) << "a sound card's monitor is no microphone";
}

TEST_F(DevicesTest, MatchingMicrophoneUsesTheLiveList) {
  // The camera's words are studio, live, cam and x10. "Live Cam X10 Mono" shares three of them and
  // the built-in microphone none.
  EXPECT_EQ(matching_microphone("Studio Live Cam X10"), "Live Cam X10 Mono");
  EXPECT_EQ(matching_microphone("HD Live Cam X10"), "Live Cam X10 Mono");
  EXPECT_EQ(matching_microphone("Fake Cam HD"), "Live Cam X10 Mono") << "'cam' is shared";
  // "webcam" is a stop word and "hd" is too short, so "fake" is the only word left to match.
  EXPECT_EQ(matching_microphone("Fake Webcam HD"), std::nullopt) << "'fake' is in no microphone's name";
}

TEST_F(DevicesTest, CreateElementByExactNameAndClass) {
  auto camera = create_element("Studio Live Cam X10", kVideoSource);
  ASSERT_TRUE(camera) << camera.error().to_string();
  // The factory is borrowed from the element, so there is no reference to release.
  GstElementFactory* factory = gst_element_get_factory(camera->get());
  EXPECT_STREQ(GST_OBJECT_NAME(factory), "videotestsrc");

  struct Case {
    const char* name;
    std::string_view device_class;
    const char* error;
  };
  // The first two names fail in the lookup, by spelling and by class. "Broken Cam" is found, but
  // its element cannot be made, which has to give a different message.
  const Case cases[] = {
      {"studio live cam x10", kVideoSource, "device not found: studio live cam x10"},  // case counts
      {"Live Cam X10 Mono", kVideoSource, "device not found: Live Cam X10 Mono"},      // wrong class
      {"Broken Cam", kVideoSource, "Failed to create element for device Broken Cam"},
  };
  for (const auto& c : cases) {
    auto got = create_element(c.name, c.device_class);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().to_string(), c.error);
  }
}

TEST_F(DevicesTest, CameraWithItsMicrophoneHasPictureAndSound) {
  auto input =
      input::InputRuntime::start(input::kinds::Camera{"Studio Live Cam X10", "Live Cam X10 Mono"}, 160, 90);
  // Waits for both, since picture and sound arrive independently and either can be first.
  ASSERT_TRUE(wait_for([&] { return input->latest_frame() && input->has_audio(); }, 5s));
  EXPECT_FALSE(input->error());
  EXPECT_EQ(input->latest_frame()->width, 160u);
}

TEST_F(DevicesTest, CameraWithoutItsMicrophoneRunsSilentlyWithOneWarning) {
  struct Case {
    std::optional<std::string> audio;
    size_t warnings;
  };
  // A named but absent microphone costs one warning. An empty name and no name both mean that no
  // sound was asked for, so they must log nothing.
  for (const auto& c : {Case{"Gone Mic", 1}, Case{"", 0}, Case{std::nullopt, 0}}) {
    // Created before the input so that it also catches messages logged during the start, and anew
    // for each case so that counts do not add up.
    test::LogCapture log("tavlin_media::input");
    auto input = input::InputRuntime::start(input::kinds::Camera{"Fake Cam HD", c.audio}, 160, 90);
    ASSERT_TRUE(wait_for([&] { return input->latest_frame() != nullptr; }, 5s));
    // Sound could arrive after the first picture, so the checks for its absence are given some
    // time; made at once, they would prove little.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(input->has_audio());
    EXPECT_FALSE(input->error());
    EXPECT_EQ(log.count_containing("camera audio Gone Mic: device not found: Gone Mic"), c.warnings);
    EXPECT_EQ(log.count_containing("input failed"), 0u);
  }
}

TEST_F(DevicesTest, MicrophoneInputHasSoundAndNoPicture) {
  auto input = input::InputRuntime::start(input::kinds::Microphone{"Built-in Audio Analog Stereo"}, 160, 90);
  // Waits for queued samples rather than a frame, because a microphone never delivers a picture.
  ASSERT_TRUE(wait_for([&] { return input->queued_samples() >= 960; }, 5s));
  EXPECT_TRUE(input->has_audio());
  EXPECT_FALSE(input->latest_frame());
}

TEST_F(DevicesTest, BrokenDeviceFailsTheInput) {
  test::LogCapture log("tavlin_media::input");
  auto input = input::InputRuntime::start(input::kinds::Camera{"Broken Cam", std::nullopt}, 160, 90);
  ASSERT_TRUE(wait_for([&] { return input->error().has_value(); }, 5s));
  EXPECT_EQ(*input->error(), "Failed to create element for device Broken Cam");
  // Exactly one line: the failure must be neither swallowed nor logged repeatedly.
  EXPECT_EQ(log.count_containing("input failed: Failed to create element for device Broken Cam"), 1u);
}

}  // namespace
}  // namespace tavlin_media::devices
