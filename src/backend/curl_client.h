// HttpClient on libcurl. Warm connections are kept in a pool of idle easy
// handles; DNS answers and TLS sessions are shared between all of them.
#pragma once

#include <memory>

#include "backend/http_client.h"

namespace glint {

// curl_global_init, once per process; called before any other thread uses
// libcurl.
void init_http_client();

class CurlHttpClient : public HttpClient {
 public:
  struct Options {
    // false: every request opens a new connection and closes it after.
    bool reuse_connections = true;
    // false: ignore http_proxy and friends (tests talk to loopback only).
    bool use_env_proxy = true;
  };

  CurlHttpClient();
  explicit CurlHttpClient(Options options);
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  HttpResult send(const HttpRequest& request) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace glint
