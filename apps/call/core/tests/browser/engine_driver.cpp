// call_engine_driver: a CallEngine with the real peers, inputs and outputs,
// run by commands on standard input. The browser tests drive it.
//
// One command per line; every command gets exactly one JSON line on standard
// output ({"ok":true,...} or {"ok":false,"error":"..."}). Logs go to
// standard error. The clock is the steady clock plus an offset that
// `advance` moves, so the rejoin period can be passed without waiting.
//
//   start {settings}     the engine with default settings, the given keys of
//                        the settings file replaced, then networking started
//   status               the server status
//   slots                what the window would show of the eight slots
//   accept N | reject N | kick N
//   record N on|off
//   advance SECONDS      moves the engine's clock on
//   network start|stop   start_network / halt_network(false)
//   quit                 (also at the end of input)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "tavlin/json.hpp"
#include "tavlin/util.hpp"
#include "tavlin_call/engine/call_engine.hpp"
#include "tavlin_call/media/real_deps.hpp"

namespace json = tavlin::json;

namespace {

std::atomic<int64_t> clock_offset_ns{0};

void reply(const std::string& body) {
  std::string line = body;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void fail(std::string_view text) {
  std::string out = R"({"ok":false,"error":)";
  json::write_string(out, text);
  out += '}';
  reply(out);
}

// The default settings with the keys of `overrides` replaced, read back
// through the settings file reader.
tavlin::Result<call::settings::CallConfig> settings_with(std::string_view overrides) {
  call::settings::CallConfig base;
  auto text = base.to_text();
  if (!text) return std::unexpected(text.error());
  auto doc = json::parse(*text);
  if (!doc) return std::unexpected(doc.error());
  auto changes = json::parse(overrides.empty() ? std::string_view("{}") : overrides);
  if (!changes) return std::unexpected(changes.error());
  if (!changes->is_object()) return tavlin::fail("settings: an object is needed");
  for (const auto& change : changes->members()) {
    bool found = false;
    for (auto& m : doc->members())
      if (m.key == change.key) {
        m.value = change.value;
        found = true;
      }
    if (!found) return tavlin::fail("settings: unknown key " + change.key);
  }
  return call::settings::CallConfig::from_text(json::to_compact(*doc));
}

const char* link_name(call::media::LinkState s) {
  switch (s) {
    case call::media::LinkState::Connecting:
      return "Connecting";
    case call::media::LinkState::Connected:
      return "Connected";
    case call::media::LinkState::Failed:
      return "Failed";
  }
  return "?";
}

void optional_string(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}

std::string slots_json(call::engine::CallEngine& engine) {
  std::string out;
  json::Writer w(out);
  w.object().key("ok").boolean(true).key("slots").array();
  for (const call::engine::SlotInfo& s : engine.slots()) {
    w.object();
    w.key("link").string(s.link);
    optional_string(w, "name", s.name);
    w.key("waiting").boolean(s.waiting);
    w.key("link_state");
    if (s.link_state)
      w.string(link_name(*s.link_state));
    else
      w.null();
    w.key("stats");
    if (s.stats) {
      w.object().key("in_kbps").f32(s.stats->in_kbps).key("out_kbps").f32(s.stats->out_kbps);
      w.key("loss").f32(s.stats->loss).key("size");
      if (s.stats->size)
        w.array().integer(s.stats->size->first).integer(s.stats->size->second).end();
      else
        w.null();
      w.end();
    } else {
      w.null();
    }
    optional_string(w, "srt_url", s.srt_url);
    optional_string(w, "error", s.error);
    optional_string(w, "record_error", s.record_error);
    w.key("recording").boolean(s.recording_for.has_value());
    w.end();
  }
  w.end().end();
  return out;
}

std::string status_json(const call::engine::ServerStatus& status) {
  std::string out;
  json::Writer w(out);
  w.object().key("ok").boolean(true);
  std::visit(tavlin::overloaded{
                 [&](const call::engine::status::Stopped&) { w.key("status").string("Stopped"); },
                 [&](const call::engine::status::Connecting&) { w.key("status").string("Connecting"); },
                 [&](const call::engine::status::Online&) { w.key("status").string("Online"); },
                 [&](const call::engine::status::Error& e) {
                   w.key("status").string("Error").key("text").string(e.text);
                 }},
             status);
  w.end();
  return out;
}

std::optional<uint8_t> slot_arg(std::string_view text) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '7') return std::nullopt;
  return uint8_t(text[0] - '0');
}

}  // namespace

int main() {
  std::unique_ptr<call::engine::CallEngine> engine;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string_view l = line;
    size_t space = l.find(' ');
    std::string_view command = l.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? std::string_view() : l.substr(space + 1);
    if (command.empty()) continue;
    if (command == "quit") break;
    if (command == "start") {
      if (engine) {
        fail("already started");
        continue;
      }
      auto config = settings_with(rest);
      if (!config) {
        fail(config.error().to_string());
        continue;
      }
      call::engine::EngineDeps deps = call::media::real_deps();
      deps.now = [] { return call::engine::Clock::now() + std::chrono::nanoseconds(clock_offset_ns.load()); };
      // Never the user's settings file.
      deps.save_settings = false;
      engine = std::make_unique<call::engine::CallEngine>(std::move(*config), std::move(deps));
      engine->start_network();
      reply(R"({"ok":true})");
      continue;
    }
    if (command == "advance") {
      double seconds = std::atof(std::string(rest).c_str());
      clock_offset_ns += int64_t(seconds * 1e9);
      reply(R"({"ok":true})");
      continue;
    }
    if (!engine) {
      fail("not started");
      continue;
    }
    if (command == "status") {
      reply(status_json(engine->status()));
    } else if (command == "slots") {
      reply(slots_json(*engine));
    } else if (command == "accept" || command == "reject" || command == "kick" || command == "record") {
      auto slot = slot_arg(rest.substr(0, 1));
      if (!slot) {
        fail("no such slot");
        continue;
      }
      if (command == "accept")
        engine->accept(*slot);
      else if (command == "reject")
        engine->reject(*slot);
      else if (command == "kick")
        engine->kick(*slot);
      else if (rest.substr(1) == " on")
        engine->start_recording(*slot);
      else if (rest.substr(1) == " off")
        engine->stop_recording(*slot);
      else {
        fail("record N on|off");
        continue;
      }
      reply(R"({"ok":true})");
    } else if (command == "network") {
      if (rest == "start")
        engine->start_network();
      else
        engine->halt_network(false);
      reply(R"({"ok":true})");
    } else {
      fail("unknown command " + std::string(command));
    }
  }
  engine.reset();
  return 0;
}
