#pragma once
// The HTTP client of one connector task (libcurl, one easy handle reused for
// the task's life so connections are kept). Calls block: connectors run
// them on the blocking pool through fetch().
//
// Error texts never hold the request address: its query may carry an API
// key or an access token.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tavlin/error.hpp"
#include "tavlin_social/sources/task.hpp"

namespace tavlin_4::sources {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when not empty
};

struct HttpReply {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  struct Options {
    std::string user_agent = "Tavlin-4";
    std::chrono::milliseconds total = std::chrono::seconds(15);  // connect to last body byte
    size_t body_cap = 10 * 1024 * 1024;
  };
  static tavlin::Result<std::shared_ptr<HttpClient>> make(Options options);
  static tavlin::Result<std::shared_ptr<HttpClient>> make() { return make(Options{}); }
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any status is a reply; only transport failures are errors. Not for
  // concurrent use: one task, one request at a time.
  tavlin::Result<HttpReply> perform(const HttpRequest& request);

 private:
  explicit HttpClient(Options options, void* handle) : options_(std::move(options)), handle_(handle) {}
  Options options_;
  void* handle_;  // CURL*
};

// Runs the request on the task's blocking pool.
boost::asio::awaitable<tavlin::Result<HttpReply>> fetch(const Task& task, HttpRequest request);

}  // namespace tavlin_4::sources
