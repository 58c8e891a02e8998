// The backend commands: glint_api (authorised JSON to the maker's backend),
// http_post (to the backend only) and http_get (any http/https address).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/http_client.h"
#include "main/app.h"

namespace glint {

inline constexpr uint64_t DEFAULT_TIMEOUT_MS = 8000;
inline constexpr int MAX_REDIRECTS = 5;
inline constexpr size_t MAX_BODY_BYTES = 8 * 1024 * 1024;

// {"code":-1,"data":null,"msg":<message>}
std::string api_error_json(const std::string& message);

// Whether the URL is the base origin itself or the base followed by a path,
// query or fragment: scheme, host and port as the base spells them, no user
// part, and the client parses the same origin out of both.
bool url_in_origin(std::string_view base, std::string_view url);

// Status and body text of one exchange, or the client's error text.
struct BackendResult {
  bool ok = false;
  long status = 0;
  std::string body;
  std::string error;
};

class BackendClient : public BackendCommands {
 public:
  // base_url: the backend origin (build::BACKEND_BASE_URL in the program).
  BackendClient(App& app, std::string base_url, std::shared_ptr<HttpClient> client);

  std::string glint_api(const std::string& path, const std::optional<std::string>& body_json) override;
  HttpOutcome http_get(const std::string& url, std::optional<uint64_t> timeout_ms) override;
  HttpOutcome http_post(const std::string& url, const std::optional<std::string>& body,
                        std::optional<uint64_t> timeout_ms) override;

  BackendResult backend_request(const std::string& method, const std::string& url,
                                const std::optional<std::string>& token,
                                const std::optional<std::string>& body);

 private:
  App& app_;
  std::string base_;
  std::shared_ptr<HttpClient> client_;
};

// The program's backend: the configured base on libcurl.
std::unique_ptr<BackendClient> make_backend(App& app);

}  // namespace glint
