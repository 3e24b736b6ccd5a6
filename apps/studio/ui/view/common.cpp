/*
 * Builds the compact button whose press sends the same stored message each time.
 */
#include "tavlin_studio_ui/view/common.hpp"

namespace tavlin_1::ui::view {

QPushButton* small_button(std::string label, const Sender& send, Message message) {
  return tavlin_ui::small_button(label, [send, message = std::move(message)] { send(message); });
}

}  // namespace tavlin_1::ui::view
