#pragma once
// The reference for relay_bench: a bare Beast WebSocket echo server. One
// coroutine per connection on its own strand; every message is written back
// as it came. Nothing else: no parsing, no limits, no shared state.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <thread>
#include <vector>

namespace bench_echo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

inline asio::awaitable<void> echo_session(tcp::socket socket) {
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  websocket::stream<beast::tcp_stream> ws(std::move(socket));
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  auto [accept_ec] = co_await ws.async_accept(use_tuple);
  if (accept_ec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) co_return;
    ws.text(ws.got_text());
    auto [write_ec, m] = co_await ws.async_write(buffer.data(), use_tuple);
    if (write_ec) co_return;
    buffer.consume(buffer.size());
  }
}

inline asio::awaitable<void> echo_listen(tcp::endpoint address) {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(ex, address);
  for (;;) {
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(ex), asio::as_tuple(asio::use_awaitable));
    if (ec) continue;
    socket.set_option(tcp::no_delay(true), ec);
    auto strand = socket.get_executor();
    asio::co_spawn(strand, echo_session(std::move(socket)), asio::detached);
  }
}

// Serves until the process ends, on `threads` threads.
[[noreturn]] inline void run_echo_server(tcp::endpoint address, unsigned threads) {
  asio::io_context ioc(static_cast<int>(threads));
  asio::co_spawn(ioc, echo_listen(address), asio::detached);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
  std::_Exit(0);
}

}  // namespace bench_echo
