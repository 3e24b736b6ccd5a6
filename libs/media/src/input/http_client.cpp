/*
 * Performs blocking GET requests through one libcurl handle and returns the body text or an error
 * text. Each request resets the handle, sets its options afresh and collects the reply through a
 * callback into a local buffer with a size limit. The handle lives as long as the agent, so
 * successive requests can reuse a connection.
 */
#include "http_client.hpp"

#include <curl/curl.h>

#include <mutex>

namespace tavlin_media::input {
namespace {

// curl_global_init is not thread-safe: run it once, before any handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
  std::string text;
  size_t limit = 0;
  bool too_large = false;
};

// curl calls this for each piece of the body. A piece that would pass the limit is refused whole:
// with a limit of 10 and 8 bytes stored, a piece of 3 ends the transfer.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t bytes = size * count;
  if (body->text.size() + bytes > body->limit) {
    body->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  body->text.append(data, bytes);
  return bytes;
}

}  // namespace

struct HttpAgent::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpAgent::HttpAgent(Limits limits) : handle_(std::make_unique<Handle>()), limits_(limits) {
  global_init();
  handle_->curl = curl_easy_init();
}

HttpAgent::~HttpAgent() = default;

tavlin::Result<std::string> HttpAgent::get(const std::string& url) {
  CURL* curl = handle_->curl;
  if (!curl) return tavlin::fail("HTTP client could not be created");
  curl_easy_reset(curl);  // keeps the connection cache: a poll reuses its connection
  Body body;
  body.limit = limits_.max_body_bytes;
  char message[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM from resolver time-outs on threads
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.max_body_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  const CURLcode code = curl_easy_perform(curl);
  // The buffer is on this stack frame while the handle outlives it, so curl must not keep the
  // pointer.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // Checked before the general failure, where an oversized body would show up as a plain write
  // error.
  if (body.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return tavlin::fail("{}: reply body larger than {} bytes", url, limits_.max_body_bytes);
  if (code != CURLE_OK) return tavlin::fail("{}: {}", url, message[0] ? message : curl_easy_strerror(code));
  return std::move(body.text);
}

}  // namespace tavlin_media::input
