/*
 * Sends each HttpRequest on a libcurl easy handle taken from a pool and handed back afterwards.
 * With reuse on, up to eight idle handles keep their warm connections, and a share object guarded
 * by one mutex per data kind holds DNS answers and TLS sessions for all of them. A Sink collects
 * the body through the write callback, enforcing the size limit and, when asked, stopping at a
 * status outside 2xx. send then maps libcurl's code and the sink's flags to a status and body or
 * to an error text. init_http_client must run before other threads use libcurl.
 */
#include "backend/curl_client.h"

#include <curl/curl.h>

#include <climits>
#include <mutex>
#include <vector>

namespace glint {

namespace {

// A handle handed back while eight are already idle is cleaned up, closing its connections.
constexpr size_t MAX_IDLE_HANDLES = 8;

struct Sink {
  CURL* handle = nullptr;
  std::string body;
  size_t max_body = 0;
  bool only_success = false;
  bool skipped = false;  // a status outside 2xx ended the exchange
  bool too_big = false;
};

// Returning fewer bytes than given makes libcurl abort the transfer with a write error; send tells
// the causes apart by the skipped and too_big flags.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  const size_t len = size * count;
  if (sink.only_success) {
    long status = 0;
    curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      sink.skipped = true;
      return 0;  // the body of a failure is not wanted: stop reading
    }
  }
  // Written as a subtraction so the sum cannot overflow; body.size() never exceeds max_body.
  // Example: limit 8 MiB with 10 bytes left and a 16-byte chunk gives 16 > 10, so too_big.
  if (sink.max_body && len > sink.max_body - sink.body.size()) {
    sink.too_big = true;
    return 0;
  }
  sink.body.append(data, len);
  return len;
}

// Frees the header list on every return path of send, including the early ones.
struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
};

// CR or LF would split one entry into extra header lines; the explicit length 3 keeps the NUL in
// the set.
bool header_is_valid(const std::string& h) {
  return h.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

void init_http_client() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHttpClient::Impl {
  Options options;
  CURLSH* share = nullptr;
  // One mutex per curl_lock_data kind, indexed by the value libcurl passes to lock and unlock.
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  std::mutex pool_mu;
  std::vector<CURL*> idle;

  // The access mode is ignored, so shared and exclusive locks both take the mutex exclusively.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[data].unlock();
  }

  // An idle handle keeps its own warm connections; a handle serves one
  // request at a time. (libcurl's shared connection cache is not safe across
  // threads, so connections are not put in the share.)
  CURL* take() {
    if (options.reuse_connections) {
      std::lock_guard lock(pool_mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* h) {
    if (options.reuse_connections) {
      std::lock_guard lock(pool_mu);
      if (idle.size() < MAX_IDLE_HANDLES) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
};

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Options{}) {}

CurlHttpClient::CurlHttpClient(Options options) : impl_(std::make_unique<Impl>()) {
  init_http_client();
  impl_->options = options;
  // The share exists only when reusing; if curl_share_init fails, handles run without it.
  if (options.reuse_connections) {
    impl_->share = curl_share_init();
    if (impl_->share) {
      curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
      curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
      curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
      curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
}

// Idle handles are cleaned before the share they point at.
CurlHttpClient::~CurlHttpClient() {
  for (CURL* h : impl_->idle) curl_easy_cleanup(h);
  if (impl_->share) curl_share_cleanup(impl_->share);
}

HttpResult CurlHttpClient::send(const HttpRequest& req) {
  HttpResult result;
  // libcurl reads a time-out of 0 as none at all.
  if (req.timeout_ms == 0) {
    result.error = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    return result;
  }
  SList headers;
  for (const std::string& h : req.headers) {
    if (!header_is_valid(h)) {
      result.error = "header value is not valid";
      return result;
    }
    headers.list = curl_slist_append(headers.list, h.c_str());
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  headers.list = curl_slist_append(headers.list, "Expect:");

  CURL* h = impl_->take();
  if (!h) {
    result.error = curl_easy_strerror(CURLE_FAILED_INIT);
    return result;
  }
  // Clears the previous request's options, such as POST fields or a custom method, so each request
  // starts from defaults.
  curl_easy_reset(h);  // keeps the handle's connections

  // The handle points at this stack buffer during the request; it is unset before the handle
  // returns to the pool.
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink;
  sink.handle = h;
  sink.max_body = req.max_body;
  sink.only_success = req.body_only_on_success;

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (req.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(req.max_redirects));
  }
  // Clamps the unsigned time-out to the long that libcurl takes.
  const long timeout = req.timeout_ms > uint64_t(LONG_MAX) ? LONG_MAX : long(req.timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout);
  if (req.max_body) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(req.max_body));
  // An empty string accepts every encoding libcurl supports and has it decompress, so the write
  // callback and the Sink limit see decoded bytes.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Torvaglint");
  // An empty proxy also overrides the proxy environment variables.
  if (!impl_->options.use_env_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (impl_->share) curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  if (!impl_->options.reuse_connections) {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // libcurl reads the body from here during the transfer.
  const std::string body = req.body.value_or(std::string());
  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    // Any method other than GET or POST is sent like a POST with its body, under the given method
    // name.
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // The status stays 0 when no response arrived.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const char* ctype = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ctype);

  // A failure status ends the exchange before its body, however large the body says it is.
  const bool failure_status = req.body_only_on_success && status != 0 && (status < 200 || status > 299);
  // Example: a 404 while body_only_on_success is set stops on_data, so libcurl fails with a write
  // error while skipped is true; the request is still ok, with status 404 and no body. The same
  // happens when the size limit trips on the 404's announced length.
  if (rc == CURLE_OK || (failure_status && (sink.skipped || rc == CURLE_FILESIZE_EXCEEDED))) {
    result.ok = true;
    result.response.status = status;
    if (!failure_status) result.response.body = std::move(sink.body);
    if (ctype) result.response.content_type = ctype;
  } else if (sink.too_big || rc == CURLE_FILESIZE_EXCEEDED) {
    result.error = curl_easy_strerror(CURLE_FILESIZE_EXCEEDED);
  } else {
    result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  }
  // The SList frees the header list on return, so the pooled handle must not keep pointing at it.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  impl_->give_back(h);
  return result;
}

}  // namespace glint
