// The HTTP client the backend commands run on, behind an interface that tests
// can replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glint {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  // For the whole exchange; 0 times out at once.
  uint64_t timeout_ms = 8000;
  // Redirects followed (to http and https only); 0 follows none.
  int max_redirects = 0;
  // A larger body fails the request; 0: no limit.
  size_t max_body = 0;
  // A status outside 200-299 ends the exchange without reading the body.
  bool body_only_on_success = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;          // raw bytes
  std::string content_type;  // of the final reply; empty when none
};

struct HttpResult {
  bool ok = false;
  HttpResponse response;  // when ok
  std::string error;      // the client's error text otherwise
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Safe to call from several threads at once.
  virtual HttpResult send(const HttpRequest& request) = 0;
};

}  // namespace glint
