/*
 * Runs the live link's HTTP server on one worker thread. start() binds the port, queues the
 * serving coroutine and only then starts the thread that runs it, so bind and thread errors return
 * to the caller directly. Requests then pass through a small service to live_reply(). A `stopping`
 * flag separates a wanted stop from a failure, which is logged and reported through the callback.
 */
#include "tavlin_titles/live/server.hpp"

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <tavlin/log.hpp>
#include <tavlin/worker.hpp>
#include <tavlin_net/server.hpp>

namespace tavlin_5::live {

namespace asio = boost::asio;

namespace {

class LiveService : public tavlin_net::Service {
 public:
  explicit LiveService(std::shared_ptr<LiveLink> link) : link_(std::move(link)) {}

  // Requests to the link carry no body.
  std::optional<uint64_t> body_limit(const tavlin_net::Request&, const tavlin_net::Limits&) const override {
    return 0;
  }

  // The request is taken by value so that it lives in the coroutine's frame while live_reply()
  // reads its method, target and host.
  asio::awaitable<tavlin_net::Response> respond(tavlin_net::Request request) override {
    LiveReply r = live_reply(*link_, request.method, request.target, request.header("host"));
    tavlin_net::Response out(unsigned(r.status));
    if (r.no_store) out.set("cache-control", "no-store");
    if (!r.content_type.empty()) out.set("content-type", r.content_type);
    out.body = std::move(r.body);
    co_return out;
  }

 private:
  std::shared_ptr<LiveLink> link_;  // read only: copied under its lock per request
};

}  // namespace

// Members are destroyed in reverse order, so the context, declared first, outlives the server and
// the work guard that use it. The guard keeps run() from returning while no work is queued.
struct LiveServer::Impl {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::shared_ptr<tavlin_net::Server> server;
  std::thread worker;
  std::atomic<bool> stopping{false};  // set by the destructor: the stop is no failure
};

LiveServer::LiveServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

tavlin::Result<std::unique_ptr<LiveServer>> LiveServer::start(std::shared_ptr<LiveLink> link, uint16_t port,
                                                              std::function<void(std::string)> on_failed) {
  auto impl = std::make_unique<Impl>();
  tavlin_net::Limits limits;
  limits.max_connections = 256;
  limits.header_bytes = 8192;
  auto bound = tavlin_net::Server::bind(
      impl->context.get_executor(), tavlin_net::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
      std::make_shared<LiveService>(std::move(link)), limits);
  if (!bound) return std::unexpected(std::move(bound.error()));
  impl->server = *bound;
  // Stays valid after `impl` is moved into the LiveServer, since only the pointer to the heap
  // object moves. The destructor joins the worker before that object is freed.
  Impl* raw = impl.get();
  asio::co_spawn(impl->context, impl->server->serve(),
                 [raw, on_failed = std::move(on_failed)](std::exception_ptr e, tavlin::Error error) {
                   if (raw->stopping) return;
                   std::string text =
                       e ? std::string("the live link stopped unexpectedly") : to_string(error);
                   tavlin::log::logger("tavlin_5::live").error("live link stopped serving: {}", text);
                   if (on_failed) on_failed(text);
                 });
  auto worker = tavlin::start_worker("titles-live", [raw] { raw->context.run(); });
  // Without a worker nothing would run the context, so the start is undone. The caller learns of
  // it from the returned error, not from `on_failed`.
  if (!worker) {
    impl->stopping = true;
    impl->server->stop();
    return std::unexpected(std::move(worker.error()));
  }
  impl->worker = std::move(*worker);
  return std::unique_ptr<LiveServer>(new LiveServer(std::move(impl)));
}

// The flag is set before the stop so that the completion handler stays silent. Stopping the
// context makes run() return, and the join must finish before Impl goes away. `on_failed` runs on
// the worker, so it must not destroy the server itself: a thread cannot join itself.
LiveServer::~LiveServer() {
  impl_->stopping = true;
  impl_->server->stop();
  impl_->work.reset();
  impl_->context.stop();
  if (impl_->worker.joinable()) impl_->worker.join();
}

uint16_t LiveServer::port() const { return impl_->server->local_endpoint().port(); }

// `stopping` stays false here, which is why the completion handler treats this as a failure.
void LiveServer::break_listener() { impl_->server->stop(); }

}  // namespace tavlin_5::live
