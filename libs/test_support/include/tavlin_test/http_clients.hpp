#pragma once
// Loopback HTTP clients for tests and benchmarks: curl run as a child
// (HTTP/1.1, h2c with prior knowledge, h2 over TLS), one libcurl request
// in the process, and a raw TCP client with a read time limit for what curl
// will not send.
#include <curl/curl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlin_test/shell.hpp"

namespace tavlin_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

enum class Mode { Http1, H2c, H2Tls, Http1Tls };

inline const char* mode_name(Mode m) {
  switch (m) {
    case Mode::Http1:
      return "http/1.1";
    case Mode::H2c:
      return "h2c";
    case Mode::H2Tls:
      return "h2";
    case Mode::Http1Tls:
      return "http/1.1+tls";
  }
  return "";
}

struct Reply {
  int status = 0;
  std::string version;                                       // "1.1" or "2"
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  // Gives the first match when a header is repeated. The comparison is exact, so `name` must be
  // passed in lower case. A missing header and one with no value look alike here; has() tells them
  // apart.
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return "";
  }
  bool has(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return true;
    return false;
  }
};

// Splits `curl -i` output: the last head (after any 100 Continue), then the
// body.
inline Reply parse_curl(const std::string& out) {
  Reply r;
  size_t pos = 0;
  for (;;) {
    size_t end = out.find("\r\n\r\n", pos);
    // Output without a complete head, such as none at all when curl could not connect, ends here
    // with the status still 0.
    if (end == std::string::npos || out.compare(pos, 5, "HTTP/") != 0) return r;
    std::string head = out.substr(pos, end - pos);
    pos = end + 4;
    size_t sp = head.find(' ');
    // For "HTTP/1.1 200 OK" the space is at 8, so three characters from 5 give "1.1"; for "HTTP/2
    // 200" it is at 6 and gives "2".
    r.version = head.substr(5, sp - 5);
    r.status = std::atoi(head.c_str() + sp + 1);
    if (r.status == 100) continue;
    r.headers.clear();
    size_t line = head.find("\r\n");
    while (line != std::string::npos) {
      // The head was cut before its closing blank line, so the last field has no line end after it
      // and runs to the end of `head`.
      size_t next = head.find("\r\n", line + 2);
      std::string field =
          head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      size_t colon = field.find(':');
      if (colon != std::string::npos) {
        std::string name = field.substr(0, colon);
        // The cast matters: std::tolower is undefined for a negative char.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = colon + 1;
        while (v < field.size() && field[v] == ' ') ++v;
        r.headers.emplace_back(name, field.substr(v));
      }
      line = next;
    }
    r.body = out.substr(pos);
    return r;
  }
}

// One request with curl. `extra` goes on the command line as is.
inline Reply curl(Mode mode, uint16_t port, const std::string& method, const std::string& path,
                  const std::string& extra = "") {
  std::string cmd = "curl -s -i --max-time 10 ";
  bool tls = mode == Mode::H2Tls || mode == Mode::Http1Tls;
  if (mode == Mode::Http1 || mode == Mode::Http1Tls) cmd += "--http1.1 ";
  if (mode == Mode::H2c) cmd += "--http2-prior-knowledge ";
  // Over TLS the protocol is negotiated, so a server may still choose HTTP/1.1; Reply::version
  // shows what was used.
  if (mode == Mode::H2Tls) cmd += "--http2 ";
  if (tls) cmd += "-k ";
  // -I makes curl expect no body; with "-X HEAD" it would wait for the bytes that Content-Length
  // announces.
  cmd += method == "HEAD" ? "-I " : "-X " + method + " ";
  cmd += extra + " ";
  // The URL is quoted for the shell, while `method` and `extra` are not, so a caller quotes
  // special characters in those.
  cmd += shell_quote(std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path);
  return parse_curl(run(cmd));
}

// A blocking TCP client whose reads give up after `timeout`.
class Raw {
 public:
  explicit Raw(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5),
               const char* from = nullptr)
      : socket_(ioc_) {
    boost::system::error_code ec;
    socket_.open(tcp::v4(), ec);
    // Port 0 lets the kernel pick the source port; only the source address is fixed.
    if (from) socket_.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    connected_ = !ec;
    // Splits the milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. A timeout
    // of 0 would mean no limit. Set after connect, the limits do not cover connecting.
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
  }
  // Reads until the peer closes, the time limit passes, or `until` shows up.
  // `closed` tells whether the peer closed.
  std::string read(const std::string& until = "") {
    std::string out;
    std::array<char, 16384> buf;
    for (;;) {
      // The time limit applies to each receive, so a peer that keeps sending small pieces can hold
      // read() for longer than `timeout`.
      ssize_t n = ::recv(socket_.native_handle(), buf.data(), buf.size(), 0);
      if (n == 0) {
        closed = true;
        break;
      }
      if (n < 0) {
        // A reset also means the peer is gone; a time limit leaves `closed` as it was.
        if (errno == ECONNRESET) closed = true;
        break;
      }
      out.append(buf.data(), static_cast<size_t>(n));
      // Searches all text so far, so a match split over two receives is found. The result may hold
      // bytes beyond `until`.
      if (!until.empty() && out.find(until) != std::string::npos) break;
    }
    return out;
  }
  // One receive: what arrived, or "" at the end or time limit.
  std::string read_some() {
    std::array<char, 16384> buf;
    ssize_t n = ::recv(socket_.native_handle(), buf.data(), buf.size(), 0);
    if (n <= 0) {
      closed = n == 0;
      return "";
    }
    return std::string(buf.data(), static_cast<size_t>(n));
  }
  bool closed = false;

 private:
  // Must stay declared before socket_, which uses it: members are built in this order and
  // destroyed in reverse.
  asio::io_context ioc_;
  tcp::socket socket_;
  bool connected_ = false;
};

// One request in the process (libcurl) to 127.0.0.1:port; status 0 when
// no answer came. A POST without `content_type` sends no Content-Type.
inline size_t on_body(char* d, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, s * n);
  // libcurl aborts the transfer when a callback returns a different number than it was given.
  return s * n;
}
inline size_t on_header(char* d, size_t s, size_t n, void* u) {
  std::string line(d, s * n);
  // Lines without a colon, such as "HTTP/1.1 200 OK" and the closing blank line, are skipped.
  // "Content-Type: text/html\r\n" is stored as "content-type" and "text/html".
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    static_cast<std::vector<std::pair<std::string, std::string>>*>(u)->emplace_back(name, value);
  }
  return s * n;
}

inline Reply request(uint16_t port, const std::string& method, const std::string& path,
                     const std::string& body = "", const std::string& content_type = "",
                     const std::vector<std::string>& extra_headers = {}, bool h2c = false) {
  Reply r;
  // Records the version asked for; it is not read from the answer.
  r.version = h2c ? "2" : "1.1";
  CURL* h = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
  curl_slist* list = nullptr;
  // A name with nothing after the colon removes that header, so libcurl does not announce a large
  // POST with "Expect: 100-continue" and wait. The bare "Content-Type:" below likewise drops the
  // form type libcurl adds to a POST.
  list = curl_slist_append(list, "Expect:");
  if (!content_type.empty())
    list = curl_slist_append(list, ("Content-Type: " + content_type).c_str());
  else if (method == "POST")
    list = curl_slist_append(list, "Content-Type:");
  for (const auto& h : extra_headers) list = curl_slist_append(list, h.c_str());
  if (h2c)
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
  else
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so `body` must live until the transfer ends. The explicit
    // size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  } else if (method != "GET") {
    // Only the verb changes here; `body` is sent for POST alone.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  long status = 0;
  // After a failure the status stays 0, though headers and body received before it remain in the
  // Reply.
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  r.status = static_cast<int>(status);
  // The list must outlast the transfer, since libcurl does not copy it.
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return r;
}

// Sends raw bytes and reads until the server closes (or 5 s pass).
inline std::string raw(uint16_t port, const std::string& bytes) {
  Raw client(port);
  if (!client.connected()) return "";
  client.send(bytes);
  return client.read();
}

// How often `needle` occurs in `hay`.
inline size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa". `needle`
  // must not be empty.
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace tavlin_test
