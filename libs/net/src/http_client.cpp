/*
 * Runs blocking HTTP requests over one reused curl handle and can refuse to connect to addresses
 * outside the public internet. The public calls all go through perform(), which sets up the handle
 * afresh, runs the transfer and turns its outcome into a response or an error. A Transfer on its
 * stack is shared with the curl callbacks: on_data() gathers the body up to a limit, and
 * open_socket() checks the address before connecting. They leave their reason for stopping in its
 * flags, which perform() reads before curl's own code. As the handle is shared between calls, one
 * client must not run two at once.
 */
#include "tavlin_net/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace tavlin_net {

namespace {
bool v4_allowed(uint32_t a, bool allow_loopback) {
  // The test for 0 bits avoids a shift by 32, which is undefined for a 32-bit value.
  auto in = [a](uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
  if (in(0x7F000000, 8)) return allow_loopback;  // 127/8 loopback
  return !(in(0x00000000, 8) ||                  // 0/8 unspecified, "this network"
           in(0x0A000000, 8) ||                  // 10/8 private
           in(0x64400000, 10) ||                 // 100.64/10 shared address space
           in(0xA9FE0000, 16) ||                 // 169.254/16 link-local
           in(0xAC100000, 12) ||                 // 172.16/12 private
           in(0xC0000000, 24) ||                 // 192.0.0/24 protocol assignments
           in(0xC0A80000, 16) ||                 // 192.168/16 private
           in(0xC6120000, 15) ||                 // 198.18/15 benchmarking
           in(0xE0000000, 4) ||                  // 224/4 multicast
           in(0xF0000000, 4));                   // 240/4 reserved, broadcast
}
}  // namespace

// Tells whether a connection to this address may be opened. Families other than IPv4 and IPv6 are
// refused.
bool address_allowed(const sockaddr* addr, bool allow_loopback) {
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    return v4_allowed(ntohl(in->sin_addr.s_addr), allow_loopback);
  }
  if (addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    const uint8_t* b = in6->sin6_addr.s6_addr;
    static const uint8_t zero[16] = {};
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const uint8_t nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    // Must come before the IPv4-compatible test below, which would also match ::1 and refuse it
    // even with loopback allowed.
    if (std::memcmp(b, zero, 15) == 0) return b[15] == 1 && allow_loopback;  // :: and ::1
    auto embedded_v4 = [&] {
      return uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15];
    };
    if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, nat64, 12) == 0)
      return v4_allowed(embedded_v4(), allow_loopback);
    if (std::memcmp(b, zero, 12) == 0) return false;          // IPv4-compatible (deprecated)
    if ((b[0] & 0xfe) == 0xfc) return false;                  // fc00::/7 unique local
    // The mask keeps the top two bits of the second byte, so fe80 to febf all match: for fe9a,
    // 0x9a & 0xc0 is 0x80.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // fe80::/10 link-local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;  // fec0::/10 site-local
    if (b[0] == 0xff) return false;                           // multicast
    return true;
  }
  return false;
}

namespace {

// curl_global_init is not thread-safe: run it once, before any handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one perform() call, passed to the callbacks by pointer. `too_large` and `refused`
// record a stop the callbacks caused, which curl itself would report only as a write or connect
// error.
struct Transfer {
  std::string body;
  size_t limit = 0;
  bool too_large = false;
  bool refused = false;
  bool allow_loopback = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // Checked before appending, so `body` never grows past the limit: with a limit of 1000 and 900
  // bytes held, a chunk of 200 ends the transfer. When curl decompresses the reply, these are the
  // decompressed bytes.
  if (t->body.size() + bytes > t->limit) {
    t->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  t->body.append(data, bytes);
  return bytes;
}

// Called with the resolved address of every connection curl opens,
// redirects included: the check cannot be bypassed by DNS answers that
// change between resolving and connecting.
curl_socket_t open_socket(void* user, curlsocktype purpose, struct curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN || !address_allowed(&address->addr, t->allow_loopback)) {
    t->refused = true;
    return CURL_SOCKET_BAD;
  }
  // The close-on-exec flag keeps child processes from inheriting the socket. curl closes it when
  // done.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Frees the list on every way out of perform(). An empty list is fine, as curl accepts null here.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(HttpOptions options)
    : handle_(std::make_unique<Handle>()), options_(std::move(options)) {
  // Has to run before curl_easy_init(), which would otherwise do the global set-up itself, without
  // the once guard.
  global_init();
  handle_->curl = curl_easy_init();
}

HttpClient::~HttpClient() = default;

// False if curl gave no handle; perform() then returns an error instead of using it.
bool HttpClient::ready() const { return handle_->curl != nullptr; }

// Gives only the body, so an HTTP error status must come back as an error: a 404 becomes
// HttpFailure::Status. get_response() returns the same reply as a result with status 404.
HttpResult<std::string> HttpClient::get(const std::string& url, std::span<const std::string> headers) {
  auto r = perform(url, nullptr, headers, true);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->body);
}

HttpResult<std::string> HttpClient::post(const std::string& url, std::string_view body,
                                         std::span<const std::string> headers) {
  // Passing the address of the local view is fine because perform() finishes the transfer before
  // it returns.
  auto r = perform(url, &body, headers, true);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->body);
}

HttpResult<HttpResponse> HttpClient::get_response(const std::string& url,
                                                  std::span<const std::string> headers) {
  return perform(url, nullptr, headers, false);
}

HttpResult<HttpResponse> HttpClient::post_response(const std::string& url, std::string_view body,
                                                   std::span<const std::string> headers) {
  return perform(url, &body, headers, false);
}

// A null `post_body` means GET; a pointer to an empty view is still a POST. `status_fails` turns
// statuses of 400 and above into errors.
HttpResult<HttpResponse> HttpClient::perform(const std::string& url, const std::string_view* post_body,
                                             std::span<const std::string> headers, bool status_fails) {
  CURL* h = handle_->curl;
  if (!h)
    return std::unexpected(HttpError{HttpFailure::Failed, "could not start the HTTP client", 0,
                                     "could not start the HTTP client"});
  // The reset also clears every option, so whatever a request needs must be set again below.
  curl_easy_reset(h);  // keeps the connection cache: a poll reuses its connection
  Transfer t;
  t.limit = options_.max_body_bytes;
  t.allow_loopback = options_.allow_loopback;
  HeaderList list;
  for (const auto& line : headers) list.list = curl_slist_append(list.list, line.c_str());
  char message[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Both the first URL and redirect targets are held to HTTP, so a redirect cannot lead to another
  // scheme such as file.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // After the reset curl does not follow redirects, so with 0 a 3xx reply is returned as it is.
  if (options_.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.max_redirects);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM from resolver time-outs on threads
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_time.count()));
  if (status_fails) curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  if (options_.accept_compressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // Lets curl give up early when the server declares a larger size; on_data() enforces the limit
  // on what really arrives.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes));
  if (!options_.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  if (list.list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.list);
  if (post_body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps the pointer without copying, so the body must outlive the transfer. The explicit
    // size lets it hold zero bytes and lack a terminator.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  // Only here is the address check installed, so `allow_loopback` matters only with `public_only`.
  if (options_.public_only) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // a proxy would hide the peer address from the check
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
  const CURLcode code = curl_easy_perform(h);
  // `message` is on this stack frame while the handle lives on, so the pointer must not stay
  // behind.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);  // the list dies with this call
  // Stays 0 when no response arrived, for example when the connection failed.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  auto failure = [status](HttpFailure kind, std::string text, std::string summary) {
    return std::unexpected(HttpError{kind, std::move(text), status, std::move(summary)});
  };
  // The flags are tested before the general case below, which would report a body cut off by
  // on_data() as a plain write error.
  if (code == CURLE_FILESIZE_EXCEEDED || t.too_large) {
    std::string text = fmt::format("reply body larger than {} bytes", options_.max_body_bytes);
    return failure(HttpFailure::TooLarge, text, text);
  }
  if (t.refused) {
    std::string text = "address not allowed (loopback, private or link-local network)";
    return failure(HttpFailure::Refused, text, text);
  }
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    std::string text = fmt::format("HTTP status {}", status);
    return failure(HttpFailure::Status, text, text);
  }
  // The text prefers curl's detailed message for this transfer; the summary is the fixed
  // description of the error code.
  if (code != CURLE_OK)
    return failure(HttpFailure::Failed, message[0] ? message : curl_easy_strerror(code),
                   curl_easy_strerror(code));
  return HttpResponse{status, std::move(t.body)};
}

}  // namespace tavlin_net
