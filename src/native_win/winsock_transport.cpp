/*
 * Sends one request to a host over TCP and reads everything the server sends until it closes the
 * connection, all within one deadline of EXCHANGE_TIMEOUT_MS fixed when fetch starts. The helpers
 * above fetch start Winsock once per process, turn error codes into text and wait on a socket with
 * select. SocketGuard closes the socket on every return path. fetch resolves the host and connects
 * without blocking so that the connect wait can be bounded. It then switches back to blocking for
 * the send and receive loops, and reports each failure as a BytesOrError whose text starts with
 * the ERR_ prefix of the failing stage.
 */
#include "native_win/winsock_transport.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/win32/wtext.h"

namespace glint::native_win {

namespace {

using Clock = std::chrono::steady_clock;

// Asks the system for the message text of a Winsock or getaddrinfo code and trims the trailing
// line break and blanks that system messages end with; when no text comes back it falls back to
// "socket error <code>".
std::string wsa_text(int code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      DWORD(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n && buf ? win32::narrow(std::wstring_view(buf, n)) : std::string();
  // FormatMessageW allocated the buffer itself, so it is released here whatever the conversion
  // gave.
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "socket error " + std::to_string(code);
  return text;
}

// WSAStartup runs once for the whole process, under call_once so that concurrent first calls do
// not race; a failure is remembered, and every later fetch fails at once without trying again.
bool winsock_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
}

// Negative once the deadline has passed; callers treat zero or less as timed out.
int64_t ms_left(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Waits until the socket is readable (read) or writable (!read); 0 on time-out.
int wait_socket(SOCKET s, bool read, int64_t timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  fd_set err;
  FD_ZERO(&err);
  FD_SET(s, &err);
  timeval tv;
  // A deadline already past becomes a zero wait, which select treats as a poll and not as an
  // error.
  timeout_ms = std::max<int64_t>(timeout_ms, 0);
  tv.tv_sec = long(timeout_ms / 1000);
  tv.tv_usec = long((timeout_ms % 1000) * 1000);
  // Winsock ignores the first argument of select. For a write wait the error set is watched too,
  // because Winsock reports a failed non-blocking connect there and not as writable.
  return select(0, read ? &set : nullptr, read ? nullptr : &set, read ? nullptr : &err, &tv);
}

struct SocketGuard {
  SOCKET s = INVALID_SOCKET;
  ~SocketGuard() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

}  // namespace

BytesOrError WinsockTransport::fetch(const std::string& host, const std::string& request, size_t max_bytes) {
  // One deadline covers connect, send and receive together; each per-step limit below is capped by
  // what is left of it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(EXCHANGE_TIMEOUT_MS);
  if (!winsock_ready()) return BytesOrError::failure(std::string(ERR_DNS) + wsa_text(WSAGetLastError()));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(port_);
  // getaddrinfo returns its error code directly, so rc itself is turned into text.
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return BytesOrError::failure(std::string(ERR_DNS) + wsa_text(rc));
  if (!found) return BytesOrError::failure(std::string(ERR_NO_ADDR));

  SocketGuard sock;
  {
    // Only the first address is tried.
    addrinfo* a = found;
    sock.s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (sock.s == INVALID_SOCKET) {
      const int err = WSAGetLastError();
      freeaddrinfo(found);
      return BytesOrError::failure(std::string(ERR_CONNECT) + wsa_text(err));
    }
    // Non-blocking only for the connect, so that its wait can be capped at CONNECT_TIMEOUT_MS or
    // the time left, whichever is shorter: with 300 ms left, the wait is at most 300 ms.
    u_long nonblocking = 1;
    ioctlsocket(sock.s, FIONBIO, &nonblocking);
    int rc = connect(sock.s, a->ai_addr, int(a->ai_addrlen));
    // Freed once connect has used ai_addr and before any of the early returns below.
    freeaddrinfo(found);
    if (rc == SOCKET_ERROR) {
      const int err = WSAGetLastError();
      if (err != WSAEWOULDBLOCK) return BytesOrError::failure(std::string(ERR_CONNECT) + wsa_text(err));
      const int ready = wait_socket(sock.s, false, std::min<int64_t>(CONNECT_TIMEOUT_MS, ms_left(deadline)));
      if (ready == 0) return BytesOrError::failure(std::string(ERR_CONNECT) + wsa_text(WSAETIMEDOUT));
      if (ready == SOCKET_ERROR)
        return BytesOrError::failure(std::string(ERR_CONNECT) + wsa_text(WSAGetLastError()));
      // Writable only means the attempt finished; SO_ERROR tells whether it succeeded or was
      // refused.
      int so_error = 0;
      int len = sizeof so_error;
      getsockopt(sock.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
      if (so_error != 0) return BytesOrError::failure(std::string(ERR_CONNECT) + wsa_text(so_error));
    }
    // Back to blocking for send and recv; each recv is still preceded by a select bounded by the
    // deadline.
    nonblocking = 0;
    ioctlsocket(sock.s, FIONBIO, &nonblocking);
  }

  // Failures to set these are ignored: select below bounds every wait anyway.
  DWORD read_ms = DWORD(READ_TIMEOUT_MS), write_ms = DWORD(WRITE_TIMEOUT_MS);
  (void)setsockopt(sock.s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&read_ms), sizeof read_ms);
  (void)setsockopt(sock.s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&write_ms),
                   sizeof write_ms);

  size_t sent = 0;
  while (sent < request.size()) {
    if (ms_left(deadline) <= 0) return BytesOrError::failure(std::string(ERR_EXCHANGE_TIMEOUT));
    // send takes an int length, so a large request goes out in pieces of at most 1 MiB; a short
    // write just advances sent and loops.
    const int chunk = int(std::min<size_t>(request.size() - sent, 1 << 20));
    const int n = send(sock.s, request.data() + sent, chunk, 0);
    if (n == SOCKET_ERROR) {
      const int err = WSAGetLastError();
      // An interrupted call is retried, and the deadline check at the top of the loop still bounds
      // the retries.
      if (err == WSAEINTR) continue;
      return BytesOrError::failure(std::string(ERR_WRITE) + wsa_text(err));
    }
    if (n == 0) return BytesOrError::failure(std::string(ERR_WRITE) + "failed to write whole buffer");
    sent += size_t(n);
  }

  std::string reply;
  char buf[16384];
  for (;;) {
    const int64_t left = ms_left(deadline);
    if (left <= 0) return BytesOrError::failure(std::string(ERR_EXCHANGE_TIMEOUT));
    const int ready = wait_socket(sock.s, true, std::min<int64_t>(READ_TIMEOUT_MS, left));
    // Tells apart two cases: the whole deadline running out during this wait, or one read wait of
    // READ_TIMEOUT_MS passing with no data while time remained.
    if (ready == 0) {
      if (ms_left(deadline) <= 0) return BytesOrError::failure(std::string(ERR_EXCHANGE_TIMEOUT));
      return BytesOrError::failure(std::string(ERR_READ) + wsa_text(WSAETIMEDOUT));
    }
    if (ready == SOCKET_ERROR)
      return BytesOrError::failure(std::string(ERR_READ) + wsa_text(WSAGetLastError()));
    const int n = recv(sock.s, buf, int(sizeof buf), 0);
    if (n == 0) break;  // the server closed: the reply is whole
    if (n == SOCKET_ERROR) {
      const int err = WSAGetLastError();
      if (err == WSAEINTR) continue;
      return BytesOrError::failure(std::string(ERR_READ) + wsa_text(err));
    }
    reply.append(buf, size_t(n));
    // Checked after each append, so a reply fails as soon as one chunk pushes it over the limit:
    // with max_bytes 100 and a first chunk of 150 bytes, nothing is returned.
    if (reply.size() > max_bytes) return BytesOrError::failure(std::string(ERR_TOO_LARGE));
  }
  return BytesOrError::success(std::move(reply));
}

}  // namespace glint::native_win
