#pragma once
// Raw HTTP/2 frames for the abuse cases of the HTTP layer, and a
// self-signed certificate for its TLS tests. The clients are in
// tavlin_test/http_clients.hpp.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlin_test/http_clients.hpp"
#include "tavlin_test/test_ca.hpp"

namespace net_test {

using namespace tavlin_test;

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
    uint32_t stream = ((uint8_t(bytes[5]) & 0x7f) << 24) | (uint8_t(bytes[6]) << 16) |
                      (uint8_t(bytes[7]) << 8) | uint8_t(bytes[8]);
    out.emplace_back(uint8_t(bytes[3]), stream);
    if (bytes.size() < 9 + len) break;
    bytes.remove_prefix(9 + len);
  }
  return out;
}

// A server certificate and key (PEM texts) for 127.0.0.1 and localhost.
struct Pem {
  std::string certificate, key;
};
inline Pem make_certificate() {
  const tavlin_test::TestCa ca = tavlin_test::make_test_ca();
  return Pem{ca.cert_pem, ca.key_pem};
}

}  // namespace net_test
