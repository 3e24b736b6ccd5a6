// GStreamer is initialised once for the whole test program, before any test
// runs, and never shut down (detached bus threads may still hold objects).
#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    GError* error = nullptr;
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, &error)) << (error ? error->message : "");
  }
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

}  // namespace
