/*
 * Sends the HTTP requests of a source without blocking its coroutine. The coroutine awaits fetch,
 * which hands perform to the task's blocking executor, and perform turns the client's outcome into
 * a reply or a short error text. The client has to be made first and stored in the task, since a
 * task without one gets an error instead of a request.
 */
#include "tavlin_social/sources/fetch.hpp"

#include "tavlin_social/runtime/runtime.hpp"

namespace tavlin_4::sources {

tavlin::Result<std::shared_ptr<tavlin_net::HttpClient>> make_http_client(HttpClientOptions options) {
  auto client = std::make_shared<tavlin_net::HttpClient>(tavlin_net::HttpOptions{
      .total_time = options.total,
      .max_body_bytes = options.body_cap,
      .user_agent = std::move(options.user_agent),
      .max_redirects = 10,
      .accept_compressed = true,
  });
  if (!client->ready()) return tavlin::fail("HTTP client: libcurl did not start");
  return client;
}

tavlin::Result<tavlin_net::HttpResponse> perform(tavlin_net::HttpClient& client, const HttpRequest& request) {
  // The presence of a post body picks the method, so an empty body still sends a POST.
  auto reply = request.post ? client.post_response(request.url, *request.post, request.headers)
                            : client.get_response(request.url, request.headers);
  if (reply) return std::move(*reply);
  if (reply.error().kind == tavlin_net::HttpFailure::TooLarge) return tavlin::fail("response body too large");
  // The summary, not the text: libcurl's detailed texts name the host.
  return tavlin::fail("error sending request: {}", reply.error().summary);
}

// A plain function, not a coroutine: g++ 12 mishandles closures built
// inside a co_await expression of a coroutine.
boost::asio::awaitable<tavlin::Result<tavlin_net::HttpResponse>> fetch(const Task& task,
                                                                       HttpRequest request) {
  return run_blocking(
      task.blocking,
      [client = task.http, request = std::move(request)]() -> tavlin::Result<tavlin_net::HttpResponse> {
        if (!client) return tavlin::fail("HTTP client missing");
        return perform(*client, request);
      });
}

}  // namespace tavlin_4::sources
