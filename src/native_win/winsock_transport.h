// The quote thread's HTTP transport over Winsock: blocking sockets bounded by
// the poller's time limits.
#pragma once

#include <cstdint>
#include <string>

#include "quotes/poller.h"

namespace glint::native_win {

class WinsockTransport : public QuoteTransport {
 public:
  // port: the quote service's; tests point it at a loopback server.
  explicit WinsockTransport(uint16_t port = QUOTE_PORT) : port_(port) {}
  BytesOrError fetch(const std::string& host, const std::string& request, size_t max_bytes) override;

 private:
  uint16_t port_;
};

}  // namespace glint::native_win
