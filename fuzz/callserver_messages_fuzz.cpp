// Frames from the network into the hub: the input is split at NUL bytes into
// frames, sent in turn by three connections of one hub. Checks: nothing
// crashes; an accepted frame writes back to text that reads to the same
// text; everything the hub queues is a readable server message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "call_server/hub.hpp"
#include "call_server/messages.hpp"

using namespace call_server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  HubLimits limits;
  limits.max_queued_frames = 64;
  Hub hub(limits);
  Session sessions[3] = {hub.open_session(), hub.open_session(), hub.open_session()};
  size_t turn = 0;
  while (!input.empty()) {
    size_t cut = input.find('\0');
    std::string_view frame = input.substr(0, cut);
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    if (auto m = read_client_message(frame)) {
      std::string written = write_message(*m);
      auto again = read_client_message(written);
      if (!again || write_message(*again) != written) std::abort();
    }
    Session& s = sessions[turn++ % 3];
    hub.on_text(s, frame);
    for (Session& each : sessions) {
      while (auto out = each.out->pop())
        if (!read_server_message(out->text)) std::abort();
    }
  }
  for (Session& s : sessions) hub.close_session(s);
  if (hub.room_count() != 0) std::abort();
  return 0;
}
