/*
 * Runs a loopback HTTP/1.1 server. The constructor binds an ephemeral port and starts an acceptor
 * thread, which gives each accepted socket its own serve thread. serve parses requests one after
 * another on a kept-alive connection, asks the handler for a CannedReply, records the request in
 * seen_ and writes the reply. mu_ guards seen_, conn_fds_ and conn_threads_, while stopping_ and
 * stop_cv_ let the destructor end accepting, blocked reads and delayed replies in that order.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace glint::test {

namespace {

// Lowers ASCII letters only and leaves every other byte as it is, so header names compare
// case-insensitively without a locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Strips spaces and tabs at both ends, and gives an empty string when nothing else is left; " a
// b\t" gives a=1, b=3, so substr(1, 3) is "a b".
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Any status not listed gets the generic phrase "Status".
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// send may take only part of the data, so this loops on the rest. MSG_NOSIGNAL makes a peer that
// has gone away fail the send instead of raising SIGPIPE in the test process.
bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Port 0 lets the kernel choose a free port, and getsockname reads back the one it chose.
int bind_loopback(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// Returns the first header whose name matches, so a repeated header yields its earliest value.
std::string SeenRequest::header(const std::string& name) const {
  const std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return {};
}

bool SeenRequest::has_header(const std::string& name) const {
  const std::string want = lower(name);
  for (const auto& kv : headers)
    if (lower(kv.first) == want) return true;
  return false;
}

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = bind_loopback(&port_);
  if (::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("listen failed");
  }
  // The thread starts last, when listen_fd_ is already listening.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// stopping_ is set before the shutdown so that accept_loop returns when accept4 fails instead of
// retrying. The acceptor is joined before conn_threads_ is taken, so no thread can be added after
// the swap.
HttpTestServer::~HttpTestServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // Shutting down each open connection makes a blocked recv return, and notify_all wakes a serve
    // thread waiting out a delay.
    for (int fd : conn_fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(conn_threads_);
  }
  stop_cv_.notify_all();
  // The threads are joined outside the lock because each serve locks mu_ on its way out.
  for (auto& t : threads) t.join();
}

std::string HttpTestServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<SeenRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

uint16_t HttpTestServer::unused_port() {
  uint16_t port = 0;
  int fd = bind_loopback(&port);
  ::close(fd);  // bound but never listening: connections are refused
  return port;
}

void HttpTestServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mu_);
    // A connection accepted just as stopping began is closed rather than served.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    conn_fds_.push_back(fd);
    conn_threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// True when the whole delay passed, false when stopping_ cut it short; wait_for with a predicate
// returns the predicate's value.
bool HttpTestServer::wait_or_stop(int ms) {
  std::unique_lock lock(mu_);
  return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void HttpTestServer::serve(int fd) {
  std::string buf;
  char chunk[16384];
  auto fill = [&]() {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, size_t(n));
    return true;
  };
  while (!stopping_) {
    size_t end;
    // Reads until the blank line that ends the head; any bytes after it stay in buf as the body or
    // the next request.
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) goto done;
    {
      SeenRequest req;
      const std::string head = buf.substr(0, end);
      // The 4 removes the "\r\n\r\n" itself.
      buf.erase(0, end + 4);
      size_t line_end = head.find("\r\n");
      const std::string first = head.substr(0, line_end);
      // For "GET /a?b HTTP/1.1", sp1 is 3 and sp2 is 8, so target is substr(4, 4), which is
      // "/a?b".
      const size_t sp1 = first.find(' ');
      const size_t sp2 = first.find(' ', sp1 + 1);
      req.method = first.substr(0, sp1);
      req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      // A head with no CRLF is only a request line and has no headers.
      size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        const std::string line = head.substr(pos, e - pos);
        const size_t colon = line.find(':');
        // Lines without a colon are skipped.
        if (colon != std::string::npos)
          req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        pos = e + 2;
      }
      size_t length = 0;
      if (req.has_header("Content-Length")) length = std::stoul(req.header("Content-Length"));
      while (buf.size() < length)
        if (!fill()) goto done;
      req.body = buf.substr(0, length);
      buf.erase(0, length);

      // The handler runs outside the lock, and the request is recorded only after it returns.
      CannedReply reply = handler_(req);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(req);
      }
      // When a shutdown cuts the delay short, the connection closes without any answer.
      if (reply.delay_ms > 0 && !wait_or_stop(reply.delay_ms)) goto done;

      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
      // 204 and 304 carry neither a Content-Length nor a body.
      const bool no_body = reply.status == 204 || reply.status == 304;
      if (!no_body && !reply.unsized) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      // An unsized body ends only when the connection closes, and a client that asked for
      // Connection: close also gets it.
      const bool close_after = reply.unsized || lower(req.header("Connection")) == "close";
      if (close_after) out += "Connection: close\r\n";
      out += "\r\n";
      // A HEAD reply keeps the Content-Length of the body but leaves out the body itself.
      if (!no_body && req.method != "HEAD") out += reply.body;
      if (!write_all(fd, out) || close_after) goto done;
    }
  }
done:
  std::lock_guard lock(mu_);
  // The descriptor leaves conn_fds_ under the lock before it is closed, so the destructor never
  // shuts down a number the system may have handed out again.
  for (auto it = conn_fds_.begin(); it != conn_fds_.end(); ++it)
    if (*it == fd) {
      conn_fds_.erase(it);
      break;
    }
  ::close(fd);
}

}  // namespace glint::test
