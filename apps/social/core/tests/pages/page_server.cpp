// The overlay server on 127.0.0.1 with a state that a page test drives.
// Prints "<port> <key>" on its first line, then reads one JSON command per
// line on standard input and answers each with one line:
//   {"cmd":"push","platform":"Twitch","author":"Ana","text":"Hi","user":"","avatar":null}  -> id
//   {"cmd":"style","style":{...settings-file form...}}                                     -> ok
//   {"cmd":"poll","poll":{"question":"...","options":[...]}}                               -> ok
// It ends when standard input closes.
#include <iostream>
#include <string>

#include "tavlin/json.hpp"
#include "tavlin_social/model/state.hpp"
#include "tavlin_social/runtime/runtime.hpp"
#include "tavlin_social/server/http.hpp"
#include "tavlin_social/settings/saved.hpp"

namespace model = tavlin_4::model;
namespace server = tavlin_4::server;

int main() {
  tavlin_4::Runtime runtime;
  auto state = model::make_state();
  const std::string key = tavlin_4::new_web_key();
  state->state.web_key = key;
  server::Config config;
  config.port = 0;
  auto server = server::Server::start(runtime.executor(), runtime.blocking(), state, config);
  if (!server) {
    std::cerr << "could not start: " << server.error().to_string() << "\n";
    return 1;
  }
  std::cout << (*server)->port() << " " << key << std::endl;

  std::string line;
  int n = 0;
  while (std::getline(std::cin, line)) {
    auto doc = tavlin::json::parse(line);
    const auto* cmd = doc ? doc->find("cmd") : nullptr;
    if (!cmd || !cmd->is_string()) {
      std::cout << "error" << std::endl;
      continue;
    }
    auto text = [&](const char* name) {
      const auto* v = doc->find(name);
      return v && v->is_string() ? v->text() : std::string();
    };
    if (cmd->text() == "push") {
      model::Incoming in;
      in.key = "page:" + std::to_string(++n);
      in.user = text("user");
      in.author = text("author");
      in.text = text("text");
      if (const auto* a = doc->find("avatar"); a && a->is_string()) in.avatar = a->text();
      auto platform = model::platform_from_name(text("platform")).value_or(model::Platform::Twitch);
      std::optional<uint64_t> id;
      {
        std::lock_guard lock(state->mutex);
        id = state->state.push(platform, std::move(in));
      }
      std::cout << (id ? std::to_string(*id) : "dropped") << std::endl;
    } else if (cmd->text() == "style" || cmd->text() == "poll") {
      // The settings reader gives both records from their file form.
      const auto* body = doc->find(cmd->text());
      auto wrapped = tavlin::json::Value::object();
      if (body) wrapped.set(cmd->text(), *body);
      auto saved = tavlin_4::Saved::from_json(tavlin::json::to_compact(wrapped));
      if (!saved) {
        std::cout << "error " << saved.error().to_string() << std::endl;
        continue;
      }
      {
        std::lock_guard lock(state->mutex);
        if (cmd->text() == "style")
          state->state.style = saved->style;
        else
          state->state.poll.set_spec(saved->poll);
        ++state->state.changes;
      }
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "error" << std::endl;
    }
  }
  (*server)->stop();
  return 0;
}
