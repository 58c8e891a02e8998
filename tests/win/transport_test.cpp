// The Winsock transport against loopback servers, and the GBK decoder.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <functional>
#include <string>
#include <thread>

#include "native_win/native_win.h"
#include "native_win/winsock_transport.h"

namespace glint::native_win {
namespace {

// A one-connection server on 127.0.0.1: serve gets the accepted socket.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(SOCKET)> serve) {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the address lets the system pick a free port, which getsockname then reads back.
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listener_, 1);
    // Serves a single connection. accept returns INVALID_SOCKET once the destructor closes the
    // listener, so a server that is never connected to still ends.
    thread_ = std::thread([this, serve] {
      SOCKET c = accept(listener_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      serve(c);
      closesocket(c);
    });
  }
  // Closing the listener first unblocks a pending accept, so the join cannot hang there. After a
  // connection, the join waits for serve to return.
  ~LoopbackServer() {
    closesocket(listener_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Reads until the blank line that ends the headers, or until the peer closes or errs. Bytes past
// that line from the same recv stay in the result.
std::string read_head(SOCKET c) {
  std::string got;
  char buf[1024];
  while (got.find("\r\n\r\n") == std::string::npos) {
    const int n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

void send_all(SOCKET c, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    // Sends at most 64 KiB per call. It stops on an error or a closed connection and leaves the
    // rest unsent.
    const int n = send(c, s.data() + done, int(std::min<size_t>(s.size() - done, 65536)), 0);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// The transport must send these bytes unchanged, because the server's copy is compared byte for
// byte.
const std::string REQUEST = "GET /q=sh600519 HTTP/1.1\r\nHost: qt.gtimg.cn\r\n\r\n";

TEST(WinsockTransportTest, SendsTheRequestAndReadsUntilTheServerCloses) {
  std::string seen;
  const std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nv_sh600519=\"1~x\";";
  LoopbackServer server([&](SOCKET c) {
    seen = read_head(c);
    // Splitting the reply after 10 bytes makes the client see at least two reads, so it must keep
    // reading until the server closes.
    send_all(c, reply.substr(0, 10));
    Sleep(50);  // the reply arrives in pieces
    send_all(c, reply.substr(10));
  });
  WinsockTransport transport(server.port());
  BytesOrError r = transport.fetch("127.0.0.1", REQUEST, MAX_REPLY_BYTES);
  ASSERT_TRUE(r.ok) << r.error;
  // The whole reply, headers included, comes back as the result bytes.
  EXPECT_EQ(r.bytes, reply);
  EXPECT_EQ(seen, REQUEST);
}

TEST(WinsockTransportTest, RefusedConnectionIsAConnectError) {
  uint16_t port;
  {
    // The probe takes a free port and closes it when this scope ends, so the later connect to that
    // port is refused.
    LoopbackServer probe([](SOCKET) {});
    port = probe.port();
    // Connecting lets the probe's accept return, so it can close.
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    closesocket(s);
  }
  WinsockTransport transport(port);
  BytesOrError r = transport.fetch("127.0.0.1", REQUEST, MAX_REPLY_BYTES);
  ASSERT_FALSE(r.ok);
  // rfind with position 0 checks that the error begins with "connect: ".
  EXPECT_EQ(r.error.rfind("connect: ", 0), 0u) << r.error;
}

TEST(WinsockTransportTest, ReplyBeyondTheCapIsRefused) {
  LoopbackServer server([](SOCKET c) {
    read_head(c);
    // Even the body alone is one byte over the cap. With the 19 header bytes, the reply is
    // MAX_REPLY_BYTES + 20 bytes.
    send_all(c, "HTTP/1.1 200 OK\r\n\r\n" + std::string(MAX_REPLY_BYTES + 1, 'x'));
  });
  WinsockTransport transport(server.port());
  BytesOrError r = transport.fetch("127.0.0.1", REQUEST, MAX_REPLY_BYTES);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERR_TOO_LARGE);
}

TEST(WinsockTransportTest, SilentServerIsAReadErrorAfterTheReadTimeOut) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  LoopbackServer server([&](SOCKET c) {
    read_head(c);
    // The event lets the server stop as soon as the client has failed, instead of waiting the full
    // 15 seconds.
    WaitForSingleObject(done, 15000);  // says nothing until the client gave up
  });
  WinsockTransport transport(server.port());
  const ULONGLONG start = GetTickCount64();
  BytesOrError r = transport.fetch("127.0.0.1", REQUEST, MAX_REPLY_BYTES);
  const ULONGLONG took = GetTickCount64() - start;
  SetEvent(done);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("read: ", 0), 0u) << r.error;
  // At least 7000 ms shows that the failure came from the read time-out and not from an early
  // error.
  EXPECT_GE(took, 7000u);
  CloseHandle(done);
}

TEST(WinsockTransportTest, TricklingServerIsCutOffAtTheExchangeLimit) {
  // A byte a second keeps every read well inside its own time-out; only the
  // limit on the whole exchange ends it.
  LoopbackServer server([](SOCKET c) {
    read_head(c);
    send_all(c, "HTTP/1.1 200 OK\r\n\r\n");
    // Up to 40 one-byte sends, one second apart. The loop stops when a send fails after the client
    // closes.
    for (int i = 0; i < 40; ++i) {
      Sleep(1000);
      if (send(c, "x", 1, 0) != 1) return;  // the client gave up
    }
  });
  WinsockTransport transport(server.port());
  BytesOrError r = transport.fetch("127.0.0.1", REQUEST, MAX_REPLY_BYTES);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERR_EXCHANGE_TIMEOUT);
}

TEST(GbkDecoderTest, DecodesCodePage936AndRefusesBrokenBytes) {
  // Code page 936 bytes come back as UTF-8, and plain ASCII passes through unchanged.
  EXPECT_EQ(gbk_to_utf8_win("\xb9\xf3\xd6\xdd\xc3\xa9\xcc\xa8"), std::optional<std::string>("贵州茅台"));
  EXPECT_EQ(gbk_to_utf8_win("Tencent"), std::optional<std::string>("Tencent"));
  EXPECT_EQ(gbk_to_utf8_win("\xb9"), std::nullopt);  // a lead byte without its trail
}

}  // namespace
}  // namespace glint::native_win
