// tavlin-studio: Zezuvu, the live video mixer.
#include <cstdio>

#include <gst/gst.h>

#include "tavlin/log.hpp"
#include "tavlin_media/devices.hpp"
#include "ui/views.hpp"

int main(int argc, char** argv) {
  tavlin::log::init();
  GError* error = nullptr;
  if (!gst_init_check(&argc, &argv, &error)) {
    std::fprintf(stderr, "GStreamer: %s\n", error ? error->message : "initialisation failed");
    if (error) g_error_free(error);
  }
  tavlin_media::devices::init();
  // The state is dropped inside run(), after the event loop has ended and
  // before it returns: the engine finishes every recording first.
  return tavlin_ui::run(tavlin_1::ui::program(), argc, argv);
}
