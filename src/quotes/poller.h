// Native mode's quote poller: one plain HTTP/1.1 request per cycle for the
// whole watch list, parsed into NativeState, percentage alerts as desktop
// notifications and log lines. The socket work is behind QuoteTransport so
// that the Windows build supplies Winsock and the tests a fake.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "main/app.h"
#include "quotes/native_state.h"
#include "quotes/quote_parse.h"

namespace glint {

// Primary host, then the backup mirror; plain HTTP on port 80.
inline constexpr std::array<std::string_view, 2> QUOTE_HOSTS{"qt.gtimg.cn", "web.sqt.gtimg.cn"};
inline constexpr uint16_t QUOTE_PORT = 80;

// Time limits of one exchange, and the largest reply kept.
inline constexpr int64_t CONNECT_TIMEOUT_MS = 5000;
inline constexpr int64_t WRITE_TIMEOUT_MS = 5000;
inline constexpr int64_t READ_TIMEOUT_MS = 8000;
inline constexpr int64_t EXCHANGE_TIMEOUT_MS = 20000;
inline constexpr size_t MAX_REPLY_BYTES = size_t(4) << 20;

// Error texts of the transport, each followed by the system's description.
inline constexpr std::string_view ERR_DNS = "dns: ";
inline constexpr std::string_view ERR_NO_ADDR = "no addr";
inline constexpr std::string_view ERR_CONNECT = "connect: ";
inline constexpr std::string_view ERR_WRITE = "write: ";
inline constexpr std::string_view ERR_READ = "read: ";
// Whole exchange over EXCHANGE_TIMEOUT_MS, and a reply over MAX_REPLY_BYTES.
inline constexpr std::string_view ERR_EXCHANGE_TIMEOUT = "read: exchange took longer than 20 s";
inline constexpr std::string_view ERR_TOO_LARGE = "read: reply larger than 4 MiB";

// Bytes, or the text of what failed.
struct BytesOrError {
  bool ok = false;
  std::string bytes;
  std::string error;
  static BytesOrError success(std::string b) { return {true, std::move(b), {}}; }
  static BytesOrError failure(std::string e) { return {false, {}, std::move(e)}; }
};

class QuoteTransport {
 public:
  virtual ~QuoteTransport() = default;
  // Resolves host with port 80, connects to the first address (5 s), sends
  // request whole (5 s per send), reads until the server closes (8 s per
  // read), the whole exchange within 20 s. Returns every byte of the reply,
  // or an error starting with ERR_DNS, ERR_NO_ADDR, ERR_CONNECT, ERR_WRITE or
  // ERR_READ. May stop reading once more than max_bytes have arrived and
  // return what it has (the caller then rejects the reply), or fail with
  // ERR_TOO_LARGE itself.
  virtual BytesOrError fetch(const std::string& host, const std::string& request, size_t max_bytes) = 0;
};

// Only letters and digits go into the request line; anything else could
// change the request, so such a secid is not requested.
bool is_requestable_secid(std::string_view secid);
// "/q=" + secids joined by "," (not encoded).
std::string quote_path(const std::vector<std::string>& secids);
// The request head, CR LF line ends, ending with the empty line.
std::string build_request_head(std::string_view host, std::string_view path);
// Head and body split, status taken from the first line only, chunked
// decoding, the size cap. Error texts: "bad response", "http status: " + line.
BytesOrError handle_response(std::string_view reply);
// One exchange: request, transport, response handling.
BytesOrError fetch_quotes(QuoteTransport& transport, std::string_view host,
                          const std::vector<std::string>& secids);

// The secids requested for a watch list: each item's secid when it is a
// string that is_requestable_secid accepts, in order, repeats kept.
std::vector<std::string> request_secids(const std::vector<Json>& watch);
// Whether any watched market trades at t (a missing market is "").
bool any_market_open(const std::vector<Json>& watch, const BeijingTime& t);
// Seconds to wait: cfg.interval as a JSON integer, at least 2, 5 when it is
// missing or not an integer; 300 when no watched market is open.
int64_t wait_seconds(const Json& cfg, bool market_is_open);

// Thread-local poller state: the host in use, consecutive failures, and the
// secids asked for since the thread started, answered or not.
struct PollerState {
  size_t host_idx = 0;
  uint32_t fail_count = 0;
  std::set<std::string> asked;
};
// A failure: switches host when the count has just become exactly 2.
void note_fetch_failure(PollerState& p);
void note_fetch_success(PollerState& p);

struct PendingNotice {
  std::string title;
  std::string body;
  bool operator==(const PendingNotice&) const = default;
};
std::string alert_key(std::string_view secid);
// The log line of a shown alert.
std::string alert_log_line(const PendingNotice& n);
// Runs for one quote with a price, under NATIVE; may add a notification.
void check_pct_alerts(NativeState& state, const Quote& quote, std::vector<PendingNotice>& pending);

// Stores the quotes of one successful reply (under NATIVE): last_quote_time,
// last_update_ms, alerts and the quote for each record with a price.
void store_quotes(NativeState& state, const std::vector<std::pair<std::string, std::string>>& records,
                  int64_t now, GbkDecoder gbk, std::vector<PendingNotice>& pending);

struct CycleWait {
  int64_t seconds;
  bool market_open;  // a watched market was open when the wait began
};
// One cycle (steps up to the wait). Gives the wait, or none when no
// NativeState is stored (the loop ends).
std::optional<CycleWait> run_quote_cycle(NativeContext& ctx, App& app, QuoteTransport& transport,
                                         GbkDecoder gbk, PollerState& poller);

// Whether a wait should end before its time, at t: the list holds a secid
// not asked for yet, or a watched market has opened since a wait that began
// with all of them closed.
bool wait_cut_short(const NativeState& state, const PollerState& poller, const CycleWait& wait,
                    const BeijingTime& t);

// The quote thread's body: cycles until no NativeState is found, waiting
// between cycles as that many calls of sleep_one_second, unless
// wait_cut_short ends the wait first.
void quote_loop(NativeContext& ctx, App& app, QuoteTransport& transport, GbkDecoder gbk,
                const std::function<void()>& sleep_one_second);

}  // namespace glint
