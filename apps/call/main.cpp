// tavlin-call: brings remote guests into the show over WebRTC.
#include <cstdio>

#include "tavlin/log.hpp"
#include "tavlin_call_ui/view/main_view.hpp"
#include "tavlin_media/devices.hpp"
#include "tavlin_media/gstreamer.hpp"

int main(int argc, char** argv) {
  tavlin::log::init();
  // Without GStreamer the window still opens; every pipeline then fails
  // with its own message.
  if (auto gst = tavlin_media::init_gstreamer(&argc, &argv); !gst)
    std::fprintf(stderr, "GStreamer: %s\n", gst.error().to_string().c_str());
  tavlin_media::devices::init();
  // The App (and with it the engine) is dropped inside run(), after the
  // event loop: networking, the mixer and every output stop first.
  return tavlin_ui::run(call::ui::program(), argc, argv);
}
