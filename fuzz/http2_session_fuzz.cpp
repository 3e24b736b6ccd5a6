// Arbitrary bytes after the HTTP/2 client preface into a server connection:
// never a crash, whatever frames they make. Requests are answered at once,
// as a service would, so answer paths run too.
#include <cstdint>
#include <string>

#include "tavlin_net/http2_session.hpp"

namespace {

class Answer : public tavlin_net::Service {
 public:
  boost::asio::awaitable<tavlin_net::Response> respond(tavlin_net::Request) override {
    co_return tavlin_net::Response(200);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Answer service;
  tavlin_net::Limits limits;
  limits.header_bytes = 4096;
  limits.body_bytes = 1024;
  tavlin_net::Http2Session* self = nullptr;
  tavlin_net::Http2Session session(limits, service, tavlin_net::Request{},
                                   [&](int32_t id, tavlin_net::Request request) {
                                     tavlin_net::Response r(request.body_too_large ? 413 : 200);
                                     r.set("Content-Type", "text/plain");
                                     r.body = request.target + request.body;
                                     self->respond(id, std::move(r));
                                   });
  self = &session;
  static const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  std::string out;
  if (!session.receive({reinterpret_cast<const uint8_t*>(preface.data()), preface.size()})) return 0;
  // Fed in two pieces, so frames split across reads are covered too.
  size_t half = size / 2;
  if (session.receive({data, half})) {
    session.produce(out);
    session.receive({data + half, size - half});
  }
  out.clear();
  session.produce(out);
  session.shut_down();
  session.produce(out);
  return 0;
}
