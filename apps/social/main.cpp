// tavlin-social: Viredo, the comment desk.
#include <cstdio>

#include "tavlin/log.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_social/render/preview.hpp"
#include "tavlin_social_ui/window/main_view.hpp"

int main(int argc, char** argv) {
  tavlin::log::init();
  // The preview's fonts load while the window opens.
  if (auto started = tavlin::start_detached("social-fonts", [] { tavlin_4::render::warm_up(); }); !started) {
    std::fprintf(stderr, "Error: %s\n", started.error().to_string().c_str());
    return 1;
  }
  // The state (its runtime, server and connectors) is dropped inside run(),
  // after the event loop has ended.
  return tavlin_ui::run(tavlin_4::ui::program({}), argc, argv);
}
