// Viredo's readers of outside bytes: the settings file, the query and body
// of the guarded routes, avatar path segments and incoming comment texts.
// The first byte picks the reader; the rest is its input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/state.hpp"
#include "server/answers.hpp"
#include "server/query.hpp"
#include "settings/saved.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      // A document that reads must write and read back to the same record.
      auto saved = tavlin_4::Saved::from_json(in);
      if (saved) {
        auto again = tavlin_4::Saved::from_json(saved->to_json());
        if (!again || !(*again == *saved)) std::abort();
      }
      break;
    }
    case 1: {
      (void)server::parse_key_query(in);
      (void)server::path_decode(in);
      (void)server::form_decode(in);
      break;
    }
    case 2: (void)server::read_action(in); break;
    case 3: {
      model::State s;
      s.poll.open = true;
      s.rules.blocked = model::split_words(in.substr(0, in.size() / 4));
      model::Incoming incoming;
      incoming.key = "k";
      incoming.author = std::string(in.substr(0, in.size() / 2));
      incoming.text = std::string(in.substr(in.size() / 2));
      if (auto id = s.push(model::Platform::Twitch, incoming)) {
        s.set_air(s.find(*id));
        (void)server::current_json(s);
        (void)server::poll_json(s);
      }
      break;
    }
  }
  return 0;
}
