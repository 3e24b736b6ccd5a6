// tavlin-studio: Zezuvu, the live video mixer.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tavlin/log.hpp"
#include "tavlin_media/devices.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_studio/selftest/selftest.hpp"
#include "tavlin_studio_ui/view/views.hpp"

int main(int argc, char** argv) {
  tavlin::log::init();
  if (auto gst = tavlin_media::init_gstreamer(&argc, &argv); !gst) {
    std::fprintf(stderr, "GStreamer: %s\n", gst.error().to_string().c_str());
  }
  tavlin_media::devices::init();

  // Only the first argument chooses the self-test; anything else starts the
  // interface and is ignored.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto target = tavlin_1::selftest::target(args))
    return tavlin_1::selftest::run(*target, std::cout, std::cerr);

  // The state is dropped inside run(), after the event loop has ended and
  // before it returns: the engine finishes every recording first.
  tavlin_1::BootOptions options;
  options.control = true;  // MIDI input and the remote-control server
  return tavlin_ui::run(tavlin_1::ui::program(options), argc, argv);
}
