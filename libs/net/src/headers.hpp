#pragma once
// Small header helpers shared by both HTTP versions.
#include <cstdint>
#include <string>
#include <string_view>

#include "tavlin_net/server.hpp"

namespace tavlin_net {

inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

inline std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

// Digits only, no sign, no overflow.
inline bool parse_decimal(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  out = v;
  return true;
}

// Connection-specific fields, which HTTP/2 forbids.
inline bool is_connection_header(std::string_view lower) {
  return lower == "connection" || lower == "keep-alive" || lower == "proxy-connection" ||
         lower == "transfer-encoding" || lower == "upgrade" || lower == "content-length";
}

// 1xx, 204 and 304 carry no Content-Length.
inline bool writes_content_length(unsigned status) { return status >= 200 && status != 204 && status != 304; }

// "HTTP/1.1 200 OK", the fields in order, Content-Length, Connection when
// it differs from the version's default, the blank line, then the body
// unless `head`.
void serialize_http1(const Response& r, unsigned version, bool keep_alive, bool head, std::string& out);

}  // namespace tavlin_net
