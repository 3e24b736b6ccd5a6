#pragma once
// The one blocking HTTP client (libcurl) of the suite: polled inputs, the
// avatar cache and the comment connectors fetch through it.
//
//   tavlin_net::HttpClient client({.total_time = 5s, .max_body_bytes = 1 << 20,
//                                  .user_agent = "Tavlin"});
//   auto body = client.get("https://example.org/api", {"Accept: application/json"});
//   if (!body) log.warn("poll failed: {}", body.error().text);
//
// Rules every request follows:
// - only http and https are fetched (redirect targets too); anything else
//   fails before a connection opens;
// - `total_time` bounds the whole request: resolving, connecting, sending
//   and the entire body;
// - a body over `max_body_bytes` fails (announced or not); exactly the cap
//   is allowed;
// - a status of 400 or more fails (HttpError::status holds it), except
//   through get_response/post_response, which hand every status that
//   arrives back with its body (for APIs that explain errors in the body);
// - with `public_only`, every connection (redirects included) is checked
//   against the peer address it really connects to: loopback, private,
//   link-local, multicast and reserved networks are refused, and proxies
//   are not used (a proxy would hide the peer). `allow_loopback` lets a
//   caller (tests) still reach 127/8 and ::1;
// - error texts never hold the URL (it may carry a key or a token); a
//   caller adds what context it wants.
//
// A client keeps one libcurl handle and its connection cache between
// requests; it is used by one thread at a time (one per polling thread).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct sockaddr;

namespace tavlin_net {

struct HttpOptions {
  std::chrono::milliseconds total_time{2000};
  size_t max_body_bytes = size_t(10) << 20;  // 10 MiB
  std::string user_agent;                    // empty: no User-Agent header
  long max_redirects = 0;                    // 0: a redirect is not followed (its body is the reply)
  bool public_only = false;                  // the address guard, for addresses from outside content
  bool allow_loopback = false;               // with public_only: loopback peers are still allowed
  bool accept_compressed = false;  // ask for every encoding libcurl decodes; the cap counts decoded bytes
};

enum class HttpFailure : uint8_t {
  TooLarge,  // the body went over max_body_bytes
  Refused,   // the address guard refused a peer
  Status,    // the server answered 400 or more
  Failed,    // anything else: bad address or scheme, DNS, connect, time limit, TLS
};

struct HttpError {
  HttpFailure kind = HttpFailure::Failed;
  std::string text;  // never holds the URL
  long status = 0;   // the HTTP status where one arrived
  // The same failure in a fixed text that names no host or address either
  // (for Failed, libcurl's text for the error class, "Timeout was reached"),
  // for callers that show errors to people who may not see the host.
  std::string summary;
};

// An answer with whatever status it came with.
struct HttpResponse {
  long status = 0;
  std::string body;
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Headers are whole lines without line ends: "Authorization: Bearer x".
  HttpResult<std::string> get(const std::string& url, std::span<const std::string> headers = {});
  HttpResult<std::string> post(const std::string& url, std::string_view body,
                               std::span<const std::string> headers = {});
  // As get and post, but any status is an answer: only the transport, the
  // time limit, the body cap and the guard fail.
  HttpResult<HttpResponse> get_response(const std::string& url, std::span<const std::string> headers = {});
  HttpResult<HttpResponse> post_response(const std::string& url, std::string_view body,
                                         std::span<const std::string> headers = {});

  // False when libcurl could not start; every request then fails.
  bool ready() const;
  const HttpOptions& options() const { return options_; }

 private:
  HttpResult<HttpResponse> perform(const std::string& url, const std::string_view* post_body,
                                   std::span<const std::string> headers, bool status_fails);
  struct Handle;
  std::unique_ptr<Handle> handle_;
  HttpOptions options_;
};

// The guard's rule for one peer address (AF_INET or AF_INET6; other
// families are refused).
bool address_allowed(const sockaddr* address, bool allow_loopback);

}  // namespace tavlin_net
