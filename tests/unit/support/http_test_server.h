// A small threaded HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for
// tests and benchmarks of the HTTP client. Keeps connections alive, records
// every request and counts the connections it accepted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace glint::test {

struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of the first header of that name (case-insensitive); empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct CannedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int delay_ms = 0;  // wait before answering
  // Sent without a length and ended by closing the connection, as a stream
  // whose end the client cannot know in advance.
  bool unsized = false;
};

class HttpTestServer {
 public:
  using Handler = std::function<CannedReply(const SeenRequest&)>;

  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::vector<SeenRequest> requests() const;
  int connections() const { return connections_; }

  // A loopback port on which nothing listens.
  static uint16_t unused_port();

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_or_stop(int ms);

  Handler handler_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  std::vector<SeenRequest> seen_;
  std::vector<int> conn_fds_;
  std::vector<std::thread> conn_threads_;
  std::thread acceptor_;
};

}  // namespace glint::test
