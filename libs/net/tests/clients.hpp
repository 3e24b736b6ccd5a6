#pragma once
// Test clients for the HTTP layer: curl run as a child (HTTP/1.1, h2c with
// prior knowledge, h2 over TLS), a raw TCP client with a read time limit,
// and raw HTTP/2 frames for the abuse cases.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace net_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Runs a shell command; its standard output.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

enum class Mode { Http1, H2c, H2Tls, Http1Tls };

inline const char* mode_name(Mode m) {
  switch (m) {
    case Mode::Http1: return "http/1.1";
    case Mode::H2c: return "h2c";
    case Mode::H2Tls: return "h2";
    case Mode::Http1Tls: return "http/1.1+tls";
  }
  return "";
}

struct Reply {
  int status = 0;
  std::string version;                                       // "1.1" or "2"
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return "";
  }
};

// Splits `curl -i` output: the last head (after any 100 Continue), then the
// body.
inline Reply parse_curl(const std::string& out) {
  Reply r;
  size_t pos = 0;
  for (;;) {
    size_t end = out.find("\r\n\r\n", pos);
    if (end == std::string::npos || out.compare(pos, 5, "HTTP/") != 0) return r;
    std::string head = out.substr(pos, end - pos);
    pos = end + 4;
    size_t sp = head.find(' ');
    r.version = head.substr(5, sp - 5);
    r.status = std::atoi(head.c_str() + sp + 1);
    if (r.status == 100) continue;
    r.headers.clear();
    size_t line = head.find("\r\n");
    while (line != std::string::npos) {
      size_t next = head.find("\r\n", line + 2);
      std::string field = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      size_t colon = field.find(':');
      if (colon != std::string::npos) {
        std::string name = field.substr(0, colon);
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

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One request with curl. `extra` goes on the command line as is.
inline Reply curl(Mode mode, uint16_t port, const std::string& method, const std::string& path,
                  const std::string& extra = "") {
  std::string cmd = "curl -s -i --max-time 10 ";
  bool tls = mode == Mode::H2Tls || mode == Mode::Http1Tls;
  if (mode == Mode::Http1 || mode == Mode::Http1Tls) cmd += "--http1.1 ";
  if (mode == Mode::H2c) cmd += "--http2-prior-knowledge ";
  if (mode == Mode::H2Tls) cmd += "--http2 ";
  if (tls) cmd += "-k ";
  cmd += method == "HEAD" ? "-I " : "-X " + method + " ";
  cmd += extra + " ";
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
    if (from) socket_.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    connected_ = !ec;
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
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
      ssize_t n = ::recv(socket_.native_handle(), buf.data(), buf.size(), 0);
      if (n == 0) {
        closed = true;
        break;
      }
      if (n < 0) {
        if (errno == ECONNRESET) closed = true;
        break;
      }
      out.append(buf.data(), static_cast<size_t>(n));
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
  asio::io_context ioc_;
  tcp::socket socket_;
  bool connected_ = false;
};

// ---- raw HTTP/2 frames (no HPACK state: literal fields only) ----

inline const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

inline std::string frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload) {
  std::string f;
  uint32_t len = static_cast<uint32_t>(payload.size());
  f.push_back(static_cast<char>(len >> 16));
  f.push_back(static_cast<char>(len >> 8));
  f.push_back(static_cast<char>(len));
  f.push_back(static_cast<char>(type));
  f.push_back(static_cast<char>(flags));
  f.push_back(static_cast<char>((stream >> 24) & 0x7f));
  f.push_back(static_cast<char>(stream >> 16));
  f.push_back(static_cast<char>(stream >> 8));
  f.push_back(static_cast<char>(stream));
  f.append(payload);
  return f;
}

inline std::string hpack_length(size_t n) {
  // 7-bit prefix integer, no Huffman.
  std::string s;
  if (n < 127) return std::string(1, static_cast<char>(n));
  s.push_back(127);
  n -= 127;
  while (n >= 128) {
    s.push_back(static_cast<char>(n % 128 + 128));
    n /= 128;
  }
  s.push_back(static_cast<char>(n));
  return s;
}

// A header block: GET on `path`, authority 127.0.0.1, scheme http, plus
// literal fields.
inline std::string get_block(const std::string& path,
                             const std::vector<std::pair<std::string, std::string>>& more = {}) {
  std::string b;
  b.push_back(static_cast<char>(0x82));  // :method GET
  b.push_back(static_cast<char>(0x86));  // :scheme http
  b.push_back(0x04);                     // :path, literal without indexing
  b += hpack_length(path.size()) + path;
  b.push_back(0x01);  // :authority
  b += hpack_length(9) + "127.0.0.1";
  for (const auto& [n, v] : more) {
    b.push_back(0x00);
    b += hpack_length(n.size()) + n + hpack_length(v.size()) + v;
  }
  return b;
}

constexpr uint8_t kData = 0, kHeaders = 1, kRst = 3, kSettings = 4, kPing = 6, kGoaway = 7, kContinuation = 9;
constexpr uint8_t kEndStream = 1, kEndHeaders = 4, kAck = 1;

inline std::string rst(uint32_t stream) { return frame(kRst, 0, stream, std::string("\0\0\0\x08", 4)); }

// The frame types in a stream of server frames (after its SETTINGS).
inline std::vector<std::pair<uint8_t, uint32_t>> frame_types(std::string_view bytes) {
  std::vector<std::pair<uint8_t, uint32_t>> out;
  while (bytes.size() >= 9) {
    uint32_t len = (uint8_t(bytes[0]) << 16) | (uint8_t(bytes[1]) << 8) | uint8_t(bytes[2]);
    uint32_t stream = ((uint8_t(bytes[5]) & 0x7f) << 24) | (uint8_t(bytes[6]) << 16) | (uint8_t(bytes[7]) << 8) |
                      uint8_t(bytes[8]);
    out.emplace_back(uint8_t(bytes[3]), stream);
    if (bytes.size() < 9 + len) break;
    bytes.remove_prefix(9 + len);
  }
  return out;
}

// A self-signed certificate and key (PEM texts) made with the openssl tool.
struct Pem {
  std::string certificate, key;
};
inline Pem make_certificate() {
  auto dir = std::filesystem::temp_directory_path() / ("net-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string k = (dir / "key.pem").string(), c = (dir / "cert.pem").string();
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost -keyout " +
      k + " -out " + c + " 2>/dev/null");
  Pem p{run("cat " + c), run("cat " + k)};
  std::filesystem::remove_all(dir);
  return p;
}

}  // namespace net_test
