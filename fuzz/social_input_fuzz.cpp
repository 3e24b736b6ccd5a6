// Viredo's readers of outside bytes: the settings file, the query and body
// of the guarded routes, avatar path segments and incoming comment texts.
// The first byte picks the reader; the rest is its input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavlin/json.hpp"
#include "tavlin_social/model/state.hpp"
#include "tavlin_social/server/answers.hpp"
#include "tavlin_social/server/query.hpp"
#include "tavlin_social/settings/saved.hpp"
#include "tavlin_social/text/text.hpp"

namespace model = tavlin_4::model;
namespace server = tavlin_4::server;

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
    case 2:
      (void)server::read_action(in);
      break;
    case 3: {
      // Whatever bytes a connector hands over, every answer stays JSON that
      // parses, and a favourite saves and reads back.
      model::State s;
      s.poll.open = true;
      size_t q = in.size() / 4;
      s.rules.blocked = tavlin_4::text::split_words(in.substr(0, q));
      model::Incoming incoming;
      incoming.key = "k";
      incoming.author = std::string(in.substr(0, in.size() / 2));
      incoming.text = std::string(in.substr(in.size() / 2));
      incoming.user = std::string(in.substr(q, q));
      incoming.avatar = "https://" + std::string(in.substr(0, q));
      incoming.photo = std::string(in.substr(3 * q));
      if (auto id = s.push(model::Platform::Twitch, incoming)) {
        s.set_air(s.find(*id));
        s.toggle_favourite(*id);
        // The avatar task hands over its path as valid UTF-8.
        s.set_avatar(*s.on_air->avatar, tavlin_4::text::valid("/c/" + std::string(in.substr(0, q))), nullptr);
        for (const auto& answer :
             {server::current_json(s), server::queue_json(s), server::feed_json(s), server::poll_json(s)})
          if (!tavlin::json::parse(answer)) std::abort();
        tavlin_4::Saved saved;
        saved.favourites = s.favourites;
        auto back = tavlin_4::Saved::from_json(saved.to_json());
        if (!back || !(*back == saved)) std::abort();
      }
      break;
    }
  }
  return 0;
}
