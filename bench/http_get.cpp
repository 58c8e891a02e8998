// Latency of sequential http_get calls to a loopback server: on warm, reused
// connections versus a new connection for every call.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "backend/backend.h"
#include "backend/curl_client.h"
#include "platform/fake/fake_shell.h"
#include "support/http_test_server.h"

namespace {

// Each run makes 200 calls, so the percentiles below pick single samples: the 100th and the 190th
// smallest.
constexpr int CALLS = 200;

struct Figures {
  double median_us = 0;
  double p95_us = 0;
  int failures = 0;
  int connections = 0;
};

// Nearest-rank percentile over a sorted copy: the ceil(p * n)-th smallest sample. With n = 200, p
// = 0.5 gives rank 100 (v[99]) and p = 0.95 gives rank 190 (v[189]). The max with 1 keeps p = 0 at
// the first element, and at least one sample is needed.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t rank = size_t(std::ceil(p * double(v.size())));
  return v[std::max<size_t>(rank, 1) - 1];
}

// Each run gets its own server and client, so the connection count it reports covers that mode
// only. With reuse false the client opens a new connection for every call.
Figures run(glint::App& app, bool reuse) {
  // A quote record as the quote service sends it: GBK text.
  const std::string body = "v_sh600000=\"1~\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0~600000~8.52~8.50~8.49\";\n";
  glint::test::HttpTestServer server([&](const glint::test::SeenRequest&) {
    return glint::test::CannedReply{200, {{"Content-Type", "text/html; charset=GBK"}}, body};
  });
  glint::BackendClient backend(app, server.base_url(),
                               std::make_shared<glint::CurlHttpClient>(
                                   glint::CurlHttpClient::Options{reuse, /*use_env_proxy=*/false}));
  const std::string url = server.base_url() + "/q=sh600000";
  std::vector<double> us;
  Figures f;
  for (int i = 0; i < CALLS; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    // The measured time includes decoding the GBK body, because http_get converts it by its
    // charset.
    const glint::HttpOutcome out = backend.http_get(url, 6000);
    const auto t1 = std::chrono::steady_clock::now();
    if (!out.ok) ++f.failures;
    // A failed call is still timed and counted in the percentiles.
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  f.median_us = percentile(us, 0.5);
  f.p95_us = percentile(us, 0.95);
  f.connections = server.connections();
  return f;
}

}  // namespace

int main() {
  glint::init_http_client();
  glint::fake::FakeShell shell;
  glint::App app(shell);
  const Figures warm = run(app, true);
  const Figures fresh = run(app, false);
  std::printf("http_get, %d sequential calls to a loopback server\n", CALLS);
  std::printf("%-24s %12s %12s %12s %9s\n", "", "median (us)", "p95 (us)", "connections", "failures");
  std::printf("%-24s %12.1f %12.1f %12d %9d\n", "reused connection", warm.median_us, warm.p95_us,
              warm.connections, warm.failures);
  std::printf("%-24s %12.1f %12.1f %12d %9d\n", "new connection per call", fresh.median_us, fresh.p95_us,
              fresh.connections, fresh.failures);
  // The exit status is 1 when either mode had any failed call.
  return warm.failures || fresh.failures ? 1 : 0;
}
