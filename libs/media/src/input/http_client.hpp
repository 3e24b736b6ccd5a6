#pragma once
// The blocking HTTP client of the polling inputs: plain GETs with an overall
// time limit per request (resolving, connecting, the whole body) and a cap on
// the body. Only http and https addresses are fetched; a status of 400 or
// more is a failure. One agent per polling thread; not shared.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "tavlin/error.hpp"

namespace tavlin_media::input {

class HttpAgent {
 public:
  struct Limits {
    std::chrono::milliseconds timeout{2000};
    size_t max_body_bytes = size_t(10) << 20;  // 10 MiB
  };

  explicit HttpAgent(Limits limits);
  HttpAgent() : HttpAgent(Limits{}) {}
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // The reply body as text, or the client's error text.
  tavlin::Result<std::string> get(const std::string& url);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  Limits limits_;
};

}  // namespace tavlin_media::input
