// Network modes and the host's WebSocket connection to the hub.
#include "tavlin_call/network/network.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "call_server/web.hpp"
#include "tavlin/log.hpp"
#include "tavlin/worker.hpp"
#include "tavlin_call/network/signalling.hpp"

namespace call::network {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
namespace status = engine::status;
using engine::Instant;
using engine::Shared;
using engine::SlotsLock;
using settings::CallConfig;
using settings::ServerMode;

namespace {

spdlog::logger& log() { return tavlin::log::logger("call::network"); }

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Reads the coroutine's own cancellation state. A wait made with use_tuple reports an abort as an
// error value instead of throwing, so the loops ask here after a wait to learn whether they should
// end.
asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(use_tuple);
}

// ---- the server task ------------------------------------------------------------

asio::awaitable<void> server_task(std::vector<std::shared_ptr<Network::Task>> finishing,
                                  std::shared_ptr<call_server::Hub> hub, std::vector<std::string> names,
                                  tcp::endpoint https, tcp::endpoint http, std::shared_ptr<Shared> shared) {
  // The ports of an earlier run are free once its tasks have ended.
  for (auto& f : finishing)
    while (!f->done.load()) {
      co_await sleep_for(20ms);
      if (co_await cancelled()) co_return;
    }
  finishing.clear();
  // Both listeners run at once, and || cancels the other as soon as one returns. A listener that
  // returns has an error to report, so the visit below turns either alternative into the one error
  // that is logged and shown.
  auto result = co_await (call_server::serve_https_self_signed(https, names, hub) ||
                          call_server::serve_http(http, hub));
  if (co_await cancelled()) co_return;
  tavlin::Error error = std::visit([](auto& e) { return tavlin::Error(e); }, result);
  log().error("local hub: {}", error.to_string());
  shared->set_server_error(error.to_string());
  // Connections made before the failure end too: nothing is served now.
  hub->shutdown();
}

// ---- the signalling client ------------------------------------------------------

// Wakes a connection's writer from other threads. The channels outlive the
// connection (peers keep theirs), so they hold this, not the executor: the
// executor is dropped when the connection ends, before the runtime goes.
class Waker {
 public:
  Waker(asio::any_io_executor ex, std::shared_ptr<asio::steady_timer> timer)
      : ex_(std::move(ex)), timer_(std::move(timer)) {}
  // The cancel is posted, not called directly, so the timer is touched on the connection's own
  // executor and not on the caller's thread. After disarm() a poke does nothing, and the weak
  // pointer covers a posted cancel that runs once the timer is gone.
  void poke() {
    std::lock_guard l(mutex_);
    if (!ex_) return;
    asio::post(*ex_, [t = timer_] {
      if (auto timer = t.lock()) timer->cancel();
    });
  }
  void disarm() {
    std::lock_guard l(mutex_);
    ex_.reset();
  }

 private:
  std::mutex mutex_;  // guards ex_
  std::optional<asio::any_io_executor> ex_;
  std::weak_ptr<asio::steady_timer> timer_;
};

// Serves one open connection until its reader, writer or ticker returns. Other threads reach it
// through two channels published in Shared, which are taken out again at the end. Plain and TLS
// streams share this code.
template <class Ws>
asio::awaitable<void> run_connection(std::shared_ptr<Shared> sh, Ws& ws, uint64_t generation) {
  auto ex = co_await asio::this_coro::executor;
  // A frame above the protocol's limit ends the connection.
  ws.read_message_max(call_server::MAX_MESSAGE_BYTES);
  // With this far expiry the timer does not run out. It serves as an event: cancelling it is what
  // wakes the writer.
  auto wake = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  auto waker = std::make_shared<Waker>(ex, wake);
  struct Disarm {
    std::shared_ptr<Waker> w;
    ~Disarm() { w->disarm(); }
  } disarm{waker};
  auto poke = [waker] { waker->poke(); };
  auto tx = std::make_shared<SignalChannel>(poke);
  auto peer_tx = std::make_shared<PeerSignalChannel>(poke);
  {
    std::lock_guard l(sh->signal_mutex);
    sh->signal_sender = tx;
  }
  {
    std::lock_guard l(sh->peer_signal_mutex);
    sh->peer_signal_sender = peer_tx;
  }
  tx->push(host_join(sh->config_copy()));

  auto writer = [&]() -> asio::awaitable<void> {
    for (;;) {
      // Peer signals are moved into tx so that one loop does all the writing; Beast allows a
      // single message write in flight per stream.
      while (auto pair = peer_tx->pop())
        tx->push(call_server::client::Signal{pair->first, std::move(pair->second)});
      while (auto m = tx->pop()) {
        std::string text = call_server::write_message(*m);
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(text), use_tuple);
        if (ec) co_return;
      }
      if (peer_tx->pop().has_value()) {
        // Unlikely: a pair arrived between the two drains; loop again.
        continue;
      }
      wake->expires_at(asio::steady_timer::time_point::max());
      // A poke makes this wait end with an error, which is ignored, and the loop drains the
      // channels again. An abort ends the wait in the same way, so cancelled() is needed to tell
      // the two apart.
      co_await wake->async_wait(use_tuple);
      if (co_await cancelled()) co_return;
    }
  };
  auto reader = [&]() -> asio::awaitable<void> {
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
      if (ec) co_return;
      if (!ws.got_text()) continue;
      // halt() has raised the generation by then; a message that still arrives on the old
      // connection must not change slots that belong to the next run.
      if (sh->network_generation.load() != generation) co_return;
      auto m = call_server::read_server_message(beast::buffers_to_string(buffer.data()));
      if (m) handle_server_message(*sh, *m);
    }
  };
  auto ticker = [&]() -> asio::awaitable<void> {
    asio::steady_timer t(ex);
    for (;;) {
      if (sh->network_generation.load() != generation) co_return;
      housekeeping(*sh);
      t.expires_after(2s);
      auto [ec] = co_await t.async_wait(use_tuple);
      if (ec == asio::error::operation_aborted || co_await cancelled()) co_return;
    }
  };
  // The first of the three to return cancels the other two, and the expression completes once they
  // have ended too. That matters because the lambdas use this coroutine's locals by reference.
  co_await (reader() || writer() || ticker());
  tx->close();
  peer_tx->close();
  // Clear the shared senders only when they are still this connection's.
  {
    std::lock_guard l(sh->signal_mutex);
    if (sh->signal_sender == tx) sh->signal_sender.reset();
  }
  {
    std::lock_guard l(sh->peer_signal_mutex);
    if (sh->peer_signal_sender == peer_tx) sh->peer_signal_sender.reset();
  }
}

// An error means that no connection came about; success means that one was up and has since ended.
// signal_client() handles the two differently, so setup failures are returned before
// run_connection() starts.
asio::awaitable<tavlin::Result<void>> connect_and_run(std::shared_ptr<Shared> sh, const std::string& address,
                                                      uint64_t generation) {
  auto url = parse_ws_url(address);
  if (!url) co_return tavlin::fail("not a WebSocket address");
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(url->host, url->port, use_tuple);
  if (rec) co_return tavlin::fail(rec.message());
  std::string host_header = url->host + ":" + url->port;
  if (!url->tls) {
    websocket::stream<beast::tcp_stream> ws(ex);
    beast::get_lowest_layer(ws).expires_after(30s);
    auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, use_tuple);
    if (cec) co_return tavlin::fail(cec.message());
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    auto [hec] = co_await ws.async_handshake(host_header, url->target, use_tuple);
    if (hec) co_return tavlin::fail(hec.message());
    co_await run_connection(sh, ws, generation);
    co_return tavlin::Result<void>{};
  }
  ssl::context tls(ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(ssl::verify_peer);
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ex, tls);
  // verify_peer alone would accept a valid certificate issued for some other host. This callback
  // ties it to the host in the address and has to be set before the handshake.
  ws.next_layer().set_verify_callback(ssl::host_name_verification(url->host));
  if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), url->host.c_str()))
    co_return tavlin::fail("TLS server name");
  // One limit spans the TCP connect and the TLS handshake, since it is not renewed between them:
  // 10 seconds of connecting leave 20 for the handshake.
  beast::get_lowest_layer(ws).expires_after(30s);
  auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, use_tuple);
  if (cec) co_return tavlin::fail(cec.message());
  auto [tec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, use_tuple);
  if (tec) {
    std::string text = tec.message();
    long verify = SSL_get_verify_result(ws.next_layer().native_handle());
    if (verify != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(verify);
    co_return tavlin::fail("TLS handshake: " + text);
  }
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  auto [hec] = co_await ws.async_handshake(host_header, url->target, use_tuple);
  if (hec) co_return tavlin::fail(hec.message());
  co_await run_connection(sh, ws, generation);
  co_return tavlin::Result<void>{};
}

asio::awaitable<void> signal_client(std::shared_ptr<Shared> sh, uint64_t generation) {
  for (;;) {
    CallConfig config = sh->config_copy();
    std::string address = hub_address(config);
    auto r = co_await connect_and_run(sh, address, generation);
    if (co_await cancelled() || sh->network_generation.load() != generation) co_return;
    if (!r) {
      log().warn("signalling {}: {}", address, r.error().to_string());
      // In Local mode a failed connect is logged but not shown here: the hub starts in a parallel
      // task and may not be listening yet, and its own failure goes through set_server_error().
      if (config.mode == ServerMode::Relay) sh->set_client_status(status::Error{r.error().to_string()});
    } else {
      connection_ended(*sh);
    }
    co_await sleep_for(2s);
    if (co_await cancelled()) co_return;
  }
}

// Starts the coroutine from make() on the task's strand and ties it to the task's abort signal.
// The completion handler holds the task, so it lives until done is set even if its owner lets go;
// server_task() and ~Network() poll that flag.
template <class F>
std::shared_ptr<Network::Task> spawn(asio::io_context& ioc, F&& make) {
  auto task = std::make_shared<Network::Task>(ioc);
  asio::co_spawn(task->strand, make(),
                 asio::bind_cancellation_slot(task->abort.slot(), [task](std::exception_ptr e) {
                   if (e) {
                     try {
                       std::rethrow_exception(e);
                     } catch (const boost::system::system_error& s) {
                       if (s.code() != asio::error::operation_aborted)
                         log().warn("network task: {}", s.what());
                     } catch (const std::exception& x) {
                       log().warn("network task: {}", x.what());
                     }
                   }
                   task->done.store(true);
                 }));
  return task;
}

}  // namespace

// Two threads run the same io_context, so different tasks may run in parallel, while a task's
// strand keeps its own steps in sequence. The work guard stops run() from returning before there
// is a task.
Network::Network(std::shared_ptr<Shared> shared) : shared_(std::move(shared)), work_(ioc_.get_executor()) {
  for (const char* name : {"call-net-0", "call-net-1"}) {
    auto started = tavlin::start_worker(name, [this] { ioc_.run(); });
    if (started)
      threads_.push_back(std::move(*started));
    else
      log().error("{}: {}", name, started.error().to_string());
  }
}

Network::~Network() {
  halt(false);
  // Let the aborted tasks end before the runtime goes: a server task may be
  // making its certificate on another thread and come back to this one.
  auto limit = std::chrono::steady_clock::now() + 10s;
  // The limit is shared by the whole list: if the first task takes 9 seconds, the rest have one
  // left.
  for (const auto& t : finishing_)
    while (!t->done.load() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  work_.reset();
  ioc_.stop();
  for (auto& t : threads_) t.join();
}

// Begins a new run. halt() has to come first: it raises the generation read below, closes the old
// senders and sets the status to Stopped, which Connecting then replaces.
void Network::start() {
  halt(true);
  CallConfig config = shared_->config_copy();
  shared_->set_status(status::Connecting{});
  std::vector<std::shared_ptr<Task>> finishing = std::move(finishing_);
  finishing_.clear();
  std::optional<std::string> lan;
  if (config.mode == ServerMode::Local) lan = settings::lan_ip();
  {
    std::lock_guard l(shared_->lan_mutex);
    shared_->lan_host = lan;
  }
  if (relay_is_unencrypted(config))
    log().warn(
        "the relay {} is reached without encryption: the room secret, the invite tokens and the TURN "
        "password cross the network readable by anyone on the way",
        hub_address(config));
  if (config.mode == ServerMode::Local) {
    hub_ = call_server::Hub::make();
    std::vector<std::string> names{"localhost"};
    if (lan) names.push_back(*lan);
    tcp::endpoint https(asio::ip::address_v4::any(), config.port);
    // The plain listener is bound to loopback, one port above HTTPS, and hub_address() computes
    // the same port for the host's own client: port 9000 gives HTTPS on 9000 and HTTP on 9001. The
    // two places must change together.
    tcp::endpoint http(asio::ip::address_v4::loopback(), uint16_t(config.port + 1));
    tasks_.push_back(spawn(ioc_, [&, finishing = std::move(finishing)]() mutable {
      return server_task(std::move(finishing), hub_, names, https, http, shared_);
    }));
  }
  uint64_t generation = shared_->network_generation.load();
  tasks_.push_back(spawn(ioc_, [&] { return signal_client(shared_, generation); }));
}

// Ends the run without waiting for its tasks, which are told to abort and moved to finishing_. The
// generation is raised first, so old readers and tickers stop at their next check even before the
// abort reaches them.
void Network::halt(bool keep_outputs) {
  shared_->network_generation.fetch_add(1);
  if (hub_) {
    hub_->shutdown();
    hub_.reset();
  }
  for (auto& t : tasks_) {
    // Emitted on the task's strand, because a cancellation signal must not be used while the
    // coroutine runs on another thread. co_spawn reacts to terminal cancellation by default. The
    // lambda copies t, so it must be made before the move below empties it.
    asio::post(t->strand, [t] { t->abort.emit(asio::cancellation_type::terminal); });
    finishing_.push_back(std::move(t));
  }
  tasks_.clear();
  // Forget tasks that have ended.
  std::erase_if(finishing_, [](const auto& t) { return t->done.load(); });
  {
    std::lock_guard l(shared_->signal_mutex);
    if (shared_->signal_sender) shared_->signal_sender->close();
    shared_->signal_sender.reset();
  }
  {
    std::lock_guard l(shared_->peer_signal_mutex);
    if (shared_->peer_signal_sender) shared_->peer_signal_sender->close();
    shared_->peer_signal_sender.reset();
  }
  {
    std::lock_guard l(shared_->talkback_mutex);
    shared_->talkback.reset();
  }
  {
    SlotsLock slots(*shared_);
    Instant now = shared_->now();
    for (auto& s : slots.slots()) s.guest_left(keep_outputs, now);
  }
  shared_->set_status(status::Stopped{});
}

}  // namespace call::network
