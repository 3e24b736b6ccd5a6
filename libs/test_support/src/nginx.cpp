/*
 * Starts a real nginx on a free loopback port to serve one fixed body at one path, with its
 * config, log and temp files in a work folder. That folder is deleted and made anew first, so it
 * must hold nothing worth keeping; then the config is written, the process started and the path
 * polled until the body comes back.
 */
#include "tavlin_test/nginx.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "tavlin_test/http_clients.hpp"
#include "tavlin_test/ports.hpp"

namespace tavlin_test {

namespace fs = std::filesystem;

bool start_nginx(Nginx& n, const NginxSite& site) {
  const fs::path& work = site.work;
  // relative_path drops the leading slash, since joining an absolute path would replace `work`
  // altogether: "/api/state" becomes www/api/state.
  const fs::path file = work / "www" / fs::path(site.url_path).relative_path();
  fs::remove_all(work);
  fs::create_directories(file.parent_path());
  fs::create_directories(work / "tmp");
  std::ofstream(file, std::ios::binary) << site.body;
  n.port = free_port();
  const std::string w = work.string();
  std::ofstream conf(work / "nginx.conf");
  // With "daemon off" nginx stays the child process held in `n.process`. Under root its workers
  // would otherwise switch to another user, who may not enter a private work folder.
  conf << "daemon off;\nmaster_process on;\nworker_processes " << site.workers << ";\n"
       << (::geteuid() == 0 ? "user root;\n" : "") << "pid " << w << "/nginx.pid;\nerror_log " << w
       << "/error.log warn;\n"
       << "events { worker_connections 1024; }\n"
       << "http {\n  access_log off;\n  default_type application/json;\n  keepalive_requests 100000000;\n"
       << "  client_body_temp_path " << w << "/tmp/body;\n  proxy_temp_path " << w << "/tmp/proxy;\n"
       << "  fastcgi_temp_path " << w << "/tmp/fastcgi;\n  uwsgi_temp_path " << w << "/tmp/uwsgi;\n"
       << "  scgi_temp_path " << w << "/tmp/scgi;\n"
       << (site.http_extra.empty() ? "" : "  " + site.http_extra + "\n")
       << "  server {\n    listen 127.0.0.1:" << n.port << ";\n    root " << w << "/www;\n"
       << "    location = " << site.url_path << " {\n";
  for (const auto& header : site.headers) conf << "      add_header " << header << ";\n";
  conf << "    }\n  }\n}\n";
  // Flushes the config to disk before nginx reads it.
  conf.close();
  auto started = tavlin::Subprocess::start(
      {"/usr/sbin/nginx", "-p", w, "-c", w + "/nginx.conf", "-e", w + "/error.log"}, {});
  if (!started) {
    std::cerr << "nginx did not start: " << started.error().to_string() << "\n";
    return false;
  }
  n.process = std::move(*started);
  // Up to 100 tries with 50 ms between them, so about 5 s plus the requests themselves.
  for (int i = 0; i < 100; ++i) {
    const Reply reply = request(n.port, "GET", site.url_path);
    if (reply.status == 200 && reply.body == site.body) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::cerr << "nginx did not answer; see " << w << "/error.log\n";
  return false;
}

}  // namespace tavlin_test
