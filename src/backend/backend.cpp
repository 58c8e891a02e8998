#include "backend/backend.h"

#include <curl/curl.h>

#include "backend/curl_client.h"
#include "backend/device.h"
#include "backend/text_decode.h"
#include "build_config.h"
#include "util/json_util.h"

namespace glint {

namespace {

const char* const NOT_ALLOWED = "URL 不在允许列表内";
const char* const NETWORK_ERROR = "网络错误：";
const char* const NO_TOKEN = "设备未授权：缺少访问令牌";
const char* const BAD_PATH = "接口路径必须以 / 开头";

void set_json_content_type(HttpRequest& req) {
  req.headers.push_back("Content-Type: application/json");
}

struct Origin {
  std::string scheme, host, port;
  bool has_user = false;
};

std::optional<Origin> parse_origin(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    auto part = [u](CURLUPart which, unsigned flags, std::string& dst) {
      char* v = nullptr;
      const CURLUcode rc = curl_url_get(u, which, &v, flags);
      if (rc == CURLUE_OK && v) dst = v;
      curl_free(v);
      return rc == CURLUE_OK;
    };
    Origin o;
    std::string user;
    if (part(CURLUPART_SCHEME, 0, o.scheme) && part(CURLUPART_HOST, 0, o.host) &&
        part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.port)) {
      o.has_user = part(CURLUPART_USER, 0, user) || part(CURLUPART_PASSWORD, 0, user);
      out = o;
    }
  }
  curl_url_cleanup(u);
  return out;
}

// A page's request: its own time-out, the redirect and size limits, and the
// body read only for a success status.
HttpRequest page_request(const char* method, const std::string& url, std::optional<uint64_t> timeout_ms) {
  HttpRequest req;
  req.method = method;
  req.url = url;
  req.timeout_ms = timeout_ms.value_or(DEFAULT_TIMEOUT_MS);
  req.max_redirects = MAX_REDIRECTS;
  req.max_body = MAX_BODY_BYTES;
  req.body_only_on_success = true;
  return req;
}

HttpOutcome outcome_of(const HttpResult& r, bool decode_charset) {
  if (!r.ok) return {false, r.error};
  const long s = r.response.status;
  if (s < 200 || s > 299) return {false, "HTTP " + std::to_string(s)};
  return {true, decode_charset ? decode_body(r.response.body, r.response.content_type)
                               : utf8_lossy(r.response.body)};
}

}  // namespace

std::string api_error_json(const std::string& message) {
  // Members in the order code, data, msg: json_to_text sorts them so.
  return json_to_text(Json{{"code", -1}, {"data", nullptr}, {"msg", utf8_lossy(message)}});
}

bool url_in_origin(std::string_view base, std::string_view url) {
  // The bytes first: no case folding, no added port, nothing glued to the host.
  if (url.substr(0, base.size()) != base) return false;
  const std::string_view rest = url.substr(base.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return false;
  // Then what the client will actually connect to.
  const auto b = parse_origin(base);
  const auto u = parse_origin(url);
  return b && u && !u->has_user && u->scheme == b->scheme && u->host == b->host && u->port == b->port;
}

BackendClient::BackendClient(App& app, std::string base_url, std::shared_ptr<HttpClient> client)
    : app_(app), base_(std::move(base_url)), client_(std::move(client)) {}

BackendResult BackendClient::backend_request(const std::string& method, const std::string& url,
                                             const std::optional<std::string>& token,
                                             const std::optional<std::string>& body) {
  HttpRequest req;
  req.method = method;
  req.url = url;
  req.timeout_ms = DEFAULT_TIMEOUT_MS;
  // Redirects are not followed: the request carries the bearer token.
  req.max_redirects = 0;
  // An endless reply fails here instead of filling memory until the time-out.
  req.max_body = MAX_BODY_BYTES;
  if (token) req.headers.push_back("Authorization: Bearer " + *token);
  if (body) {
    set_json_content_type(req);
    req.body = *body;
  }
  HttpResult r = client_->send(req);
  BackendResult out;
  if (!r.ok) {
    out.error = std::move(r.error);
    return out;
  }
  out.ok = true;
  out.status = r.response.status;
  out.body = utf8_lossy(r.response.body);
  return out;
}

std::string BackendClient::glint_api(const std::string& path, const std::optional<std::string>& body_json) {
  // The token goes to the backend's origin only: a path must not be able to
  // continue the host name.
  if (path.empty() || path.front() != '/') return api_error_json(BAD_PATH);
  const std::string url = base_ + path;
  if (!url_in_origin(base_, url)) return api_error_json(NOT_ALLOWED);

  const DeviceRecord device = load_device(app_);
  if (!device.user_token) return api_error_json(NO_TOKEN);

  Json body = Json::object();
  if (body_json) {
    if (auto parsed = parse_json(*body_json)) body = std::move(*parsed);
  }
  if (body.is_object()) {
    // A member the page sent is kept, whatever its value.
    if (!body.contains("device_id")) body["device_id"] = device.device_id;
    if (!body.contains("current_device_id")) body["current_device_id"] = device.device_id;
  }

  BackendResult r = backend_request("POST", url, device.user_token, json_to_text(body));
  if (!r.ok) return api_error_json(NETWORK_ERROR + r.error);
  return r.body;
}

HttpOutcome BackendClient::http_get(const std::string& url, std::optional<uint64_t> timeout_ms) {
  return outcome_of(client_->send(page_request("GET", url, timeout_ms)), /*decode_charset=*/true);
}

HttpOutcome BackendClient::http_post(const std::string& url, const std::optional<std::string>& body,
                                     std::optional<uint64_t> timeout_ms) {
  if (!url_in_origin(base_, url)) return {false, NOT_ALLOWED};
  HttpRequest req = page_request("POST", url, timeout_ms);
  set_json_content_type(req);
  req.body = body.value_or(std::string());
  return outcome_of(client_->send(req), /*decode_charset=*/false);
}

std::unique_ptr<BackendClient> make_backend(App& app) {
  return std::make_unique<BackendClient>(app, build::BACKEND_BASE_URL, std::make_shared<CurlHttpClient>());
}

}  // namespace glint
