// tavlin-replay: Vovevi, the replay recorder and player.
#include <cstdio>

#include "tavlin/log.hpp"
#include "tavlin_media/devices.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_replay/settings/saved.hpp"
#include "tavlin_replay_ui/view/main_window.hpp"

int main(int argc, char** argv) {
  tavlin::log::init();
  if (auto gst = tavlin_media::init_gstreamer(&argc, &argv); !gst) {
    std::fprintf(stderr, "GStreamer: %s\n", gst.error().to_string().c_str());
  }
  tavlin_media::devices::init();
  // The state (and with it the engine, its outputs and disk cache) is
  // dropped inside run(), after the event loop has ended.
  const int code = tavlin_ui::run(tavlin_3::ui::program(), argc, argv);
  tavlin_3::settings::wait_saves();
  return code;
}
