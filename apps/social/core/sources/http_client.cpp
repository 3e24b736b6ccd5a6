/*
 * Performs HTTP requests with libcurl and collects each reply in memory up to a size cap. A client
 * owns one curl handle and uses it for one request after another, so calls to perform on the same
 * client must not overlap. fetch moves that blocking call to the task's blocking executor.
 */
#include "tavlin_social/sources/http_client.hpp"

#include <curl/curl.h>

#include "tavlin_social/runtime/runtime.hpp"

namespace tavlin_4::sources {

namespace {

struct Sink {
  std::string* body;
  size_t cap;
  bool over = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t bytes = size * n;
  // With a cap of 10 and 8 bytes stored, 2 more fit and 3 more are refused. Returning 0 makes
  // libcurl abort with a general write error, so the flag records the real cause.
  if (sink->body->size() + bytes > sink->cap) {
    sink->over = true;
    return 0;
  }
  sink->body->append(data, bytes);
  return bytes;
}

}  // namespace

tavlin::Result<std::shared_ptr<HttpClient>> HttpClient::make(Options options) {
  // Global setup runs once per process, and a failure is remembered for later calls.
  static const bool global = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!global) return tavlin::fail("HTTP client: libcurl did not start");
  CURL* h = curl_easy_init();
  if (!h) return tavlin::fail("HTTP client: libcurl did not start");
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), h));
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

tavlin::Result<HttpReply> HttpClient::perform(const HttpRequest& request) {
  CURL* h = static_cast<CURL*>(handle_);
  // Clears the options of the previous request but keeps open connections for reuse.
  curl_easy_reset(h);
  HttpReply reply;
  Sink sink{&reply.body, options_.body_cap};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which is unsuitable on worker threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // Stops early when the server announces too large a body; on_body covers the bytes that actually
  // arrive.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.body_cap));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so the request must stay alive until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  CURLcode code = curl_easy_perform(h);
  curl_slist_free_all(headers);
  if (sink.over || code == CURLE_FILESIZE_EXCEEDED) return tavlin::fail("response body too large");
  // curl_easy_strerror's texts never name the address.
  if (code != CURLE_OK) return tavlin::fail("error sending request: {}", curl_easy_strerror(code));
  // An HTTP error such as 404 is still a successful call here; the caller has to look at the
  // status.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// A plain function, not a coroutine: g++ 12 mishandles closures built
// inside a co_await expression of a coroutine.
boost::asio::awaitable<tavlin::Result<HttpReply>> fetch(const Task& task, HttpRequest request) {
  return run_blocking(task.blocking,
                      [client = task.http, request = std::move(request)]() -> tavlin::Result<HttpReply> {
                        if (!client) return tavlin::fail("HTTP client missing");
                        return client->perform(request);
                      });
}

}  // namespace tavlin_4::sources
