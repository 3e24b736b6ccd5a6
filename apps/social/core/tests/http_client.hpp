#pragma once
// A small blocking HTTP client for the server tests (libcurl), and a raw
// socket helper for what curl will not send.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace test_http {

struct Reply {
  // Stays 0 when the transfer fails, so a test can tell that from an HTTP error.
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  // An absent header and an empty one both give ""; has() tells them apart.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

inline size_t on_body(char* d, size_t s, size_t n, void* u) {
  // curl may deliver a body in pieces, and it aborts if the returned count differs from what it
  // passed.
  static_cast<std::string*>(u)->append(d, s * n);
  return s * n;
}
// Called once for each header line. A status line such as "HTTP/1.1 200 OK" has no colon and is
// skipped; a repeated name keeps its last value.
inline size_t on_header(char* d, size_t s, size_t n, void* u) {
  std::string line(d, s * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(u))[name] = value;
  }
  return s * n;
}

inline Reply request(uint16_t port, const std::string& method, const std::string& path, const std::string& body = "",
                     const std::string& content_type = "", const std::vector<std::string>& extra_headers = {},
                     bool h2c = false) {
  Reply r;
  CURL* h = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // An empty proxy makes curl ignore proxy settings in the environment.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
  curl_slist* list = nullptr;
  // A name without a value removes a header curl would add itself, here the one that waits for
  // "100 Continue".
  list = curl_slist_append(list, "Expect:");
  if (!content_type.empty()) list = curl_slist_append(list, ("Content-Type: " + content_type).c_str());
  else if (method == "POST") list = curl_slist_append(list, "Content-Type:");
  // Inside this loop h is the header text, not the curl handle.
  for (const auto& h : extra_headers) list = curl_slist_append(list, h.c_str());
  // Speaks HTTP/2 from the first byte, with no upgrade request.
  if (h2c) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
  else curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    // curl does not copy the body; the explicit size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  // The list must outlive the transfer, because curl keeps only a pointer to it.
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return r;
}

// Sends raw bytes and reads until the server closes (or 5 s pass).
inline std::string raw(uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  // The limit applies to each recv, so it starts again whenever data arrives.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes. MSG_NOSIGNAL turns a connection closed early into an
    // error instead of a signal that ends the process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

inline size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace test_http
