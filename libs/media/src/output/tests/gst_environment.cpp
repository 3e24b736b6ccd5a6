// GStreamer is initialised once for the whole test program, before any test
// runs, and never shut down (detached bus threads may still hold objects).
#include <gtest/gtest.h>

#include "tavlin_media/gstreamer.hpp"

namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto started = tavlin_media::init_gstreamer();
    ASSERT_TRUE(started) << started.error().to_string();
  }
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

}  // namespace
