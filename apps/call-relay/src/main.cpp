// tavlin-call-relay: the signalling hub, its guest page and translations,
// served over HTTP or over HTTPS with a certificate made at every start, for
// guests and Call to meet on a machine both can reach. All state is in
// memory and ends with the process.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "args.hpp"
#include "call_server/hub.hpp"
#include "call_server/web.hpp"
#include "tavlin/log.hpp"

namespace asio = boost::asio;

namespace tavlin_call_relay {
namespace {

int fail(const tavlin::Error& error) {
  std::fprintf(stderr, "Error: %s\n", error.to_string().c_str());
  return 1;
}

// Serves until serving fails; returns the error.
asio::awaitable<tavlin::Error> serve(asio::ip::tcp::endpoint address, bool self_signed,
                                     std::shared_ptr<call_server::Hub> hub) {
  if (!self_signed) co_return co_await call_server::serve_http(address, std::move(hub));
  std::vector<std::string> names;
  names.emplace_back("localhost");
  co_return co_await call_server::serve_https_self_signed(address, std::move(names), std::move(hub));
}

int run(int argc, char** argv) {
  // One worker per processor core: the main thread and the others.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace(static_cast<int>(workers));
  } catch (...) {
    std::fputs("Failed building the Runtime\n", stderr);
    std::abort();
  }
  tavlin::log::init();

  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  auto parsed = parse_args(args);
  if (!parsed) return fail(parsed.error());
  if (std::holds_alternative<ShowHelp>(*parsed)) {
    std::printf("%.*s\n", static_cast<int>(USAGE.size()), USAGE.data());
    return 0;
  }
  const Options& options = std::get<Options>(*parsed);
  auto address = parse_socket_address(options.listen);
  if (!address) return fail(address.error());

  auto hub = call_server::Hub::make();
  // Logged before binding, so it shows also when the bind fails.
  tavlin::log::logger("tavlin_call_relay")
      .info("Tavlin 2 relay on {} ({})", format_socket_address(*address),
            options.self_signed ? "https, self-signed" : "http");

  std::optional<tavlin::Error> error;
  asio::co_spawn(*runtime, serve(*address, options.self_signed, hub),
                 [&](std::exception_ptr e, tavlin::Error served) {
                   error = e ? tavlin::Error("the server task failed") : std::move(served);
                   runtime->stop();
                 });

  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&] { runtime->run(); });
  runtime->run();
  for (auto& t : threads) t.join();
  if (error) return fail(*error);
  return 0;
}

}  // namespace
}  // namespace tavlin_call_relay

int main(int argc, char** argv) { return tavlin_call_relay::run(argc, argv); }
