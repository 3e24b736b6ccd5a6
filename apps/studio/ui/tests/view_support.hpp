#pragma once
// What Zezuvu's view tests share: the kit's message recorder for Zezuvu's
// messages, which also names what it took.
#include <string>
#include <vector>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui_test/recorder.hpp"

namespace tavlin_1::ui::test {

class Recorder : public tavlin_ui::test::Recorder<Message> {
 public:
  // The names of the messages taken, in order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Message& m : take()) out.emplace_back(message_name(m));
    return out;
  }
};

}  // namespace tavlin_1::ui::test
