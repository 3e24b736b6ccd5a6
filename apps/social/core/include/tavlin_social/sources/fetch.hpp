#pragma once
// Requests of the connector tasks, through the suite's HTTP client
// (tavlin_net::HttpClient: one libcurl handle per task, kept for the task's
// life so connections are reused). Calls block; connectors run them on the
// task's blocking pool through fetch().
//
// Any status is an answer: the services explain refusals in the body, and
// each connector decides what a status means. Error texts name neither the
// request address (its query may carry an API key or an access token) nor
// its host.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tavlin/error.hpp"
#include "tavlin_net/http_client.hpp"
#include "tavlin_social/sources/task.hpp"

namespace tavlin_4::sources {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // whole lines: "accept: application/json"
  std::optional<std::string> post;   // a POST with this body; a GET without
};

struct HttpClientOptions {
  std::string user_agent = "Tavlin-4";
  std::chrono::milliseconds total = std::chrono::seconds(15);  // connect to last body byte
  size_t body_cap = size_t(10) << 20;
};

// Follows up to 10 redirects and accepts compressed bodies; fails only when
// libcurl cannot start.
tavlin::Result<std::shared_ptr<tavlin_net::HttpClient>> make_http_client(HttpClientOptions options = {});

// One request on the calling thread. Not for concurrent use of one client.
tavlin::Result<tavlin_net::HttpResponse> perform(tavlin_net::HttpClient& client, const HttpRequest& request);

// Runs the request with the task's client on the task's blocking pool.
boost::asio::awaitable<tavlin::Result<tavlin_net::HttpResponse>> fetch(const Task& task, HttpRequest request);

}  // namespace tavlin_4::sources
