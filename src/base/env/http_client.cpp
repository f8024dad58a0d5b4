/*
 * Collects a streamed response body into one string, stopping at a size cap.
 */
#include "base/env/http_client.h"

namespace orrelin {

Result<HttpResponse> getBody(HttpClient& client, const Context& context, const HttpRequest& request,
                             std::size_t cap) {
  std::string body;
  Result<HttpResponse> response =
      client.get(context, request, [&](const HttpResponse&, std::string_view piece) {
        // Cannot wrap: reaching the cap answers kEnough, which ends the pieces. With cap 10,
        // pieces of 6 and 7 keep 6 and 4.
        const std::size_t room = cap - body.size();
        body.append(piece.substr(0, room));
        return Result<BodyStep>(body.size() >= cap ? BodyStep::kEnough : BodyStep::kMore);
      });
  if (!response.ok()) return response;
  response->body = std::move(body);
  return response;
}

}  // namespace orrelin
