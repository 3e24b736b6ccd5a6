#pragma once
// nginx serving one static file on 127.0.0.1, for benchmarks that measure
// a server of ours beside it. nginx runs with its own configuration, pid
// file and temporary folders under `work` (emptied first), in the
// foreground as a child that is ended when the Nginx object goes away.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tavlin/subprocess.hpp"

namespace tavlin_test {

struct NginxSite {
  std::filesystem::path work;        // nginx's folder (config, logs, www)
  std::string url_path;              // "/api/state": the one file served
  std::string body;                  // its bytes (served as application/json)
  std::vector<std::string> headers;  // add_header values: "Cache-Control no-store"
  int workers = 1;                   // worker processes
  std::string http_extra;            // more directives inside http { }
};

struct Nginx {
  tavlin::Subprocess process;  // ended (SIGTERM, then SIGKILL) when dropped
  uint16_t port = 0;
  ~Nginx() { process.terminate(std::chrono::seconds(5)); }
};

// Starts nginx on a free port and waits (up to 5 s) until it serves the
// body. False, with the reason on standard error, when it does not.
bool start_nginx(Nginx& nginx, const NginxSite& site);

}  // namespace tavlin_test
