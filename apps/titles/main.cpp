// tavlin-titles: design title templates and play them out to Studio through
// the live title link.
#include <tavlin/log.hpp>
#include <tavlin_ui/runtime.hpp>

#include "tavlin_titles_ui/window/window.hpp"

int main(int argc, char** argv) {
  tavlin::log::init();
  return tavlin_ui::run(tavlin_5::window::program(), argc, argv);
}
