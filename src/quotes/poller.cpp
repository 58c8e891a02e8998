/*
 * Runs the quote polling cycle. Under the native lock it takes the requestable secids of the watch
 * list and the wait length, then releases the lock for the network exchange. It takes the lock
 * again to store priced quotes and collect alert notices, which are shown and logged only after
 * that lock is released. fetch_quotes builds the request head, hands it to the QuoteTransport and
 * lets handle_response strip the HTTP framing. PollerState carries the host choice, the failure
 * count and the set of asked secids across cycles, and quote_loop repeats cycles, sleeping a
 * second at a time.
 */
#include "quotes/poller.h"

#include <charconv>
#include <cmath>

#include "main/state_store.h"
#include "quotes/market_clock.h"
#include "util/text_util.h"

namespace glint {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A missing or non-string market gives an empty string, which is passed to market_open as it is.
std::string market_of(const Json& item) {
  const std::string* m = member_string(item, "market");
  return m ? *m : std::string();
}

// Always two decimals and never an exponent, so a magnitude of 3.456 becomes "3.46"; the buffer
// leaves room for the widest fixed-notation double.
std::string fixed2(double v) {
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr);
}

}  // namespace

// Rejects the empty secid and any byte outside ASCII letters and digits, so spaces, slashes,
// commas and the bytes of multi-byte text all fail.
bool is_requestable_secid(std::string_view secid) {
  if (secid.empty()) return false;
  for (char c : secid)
    if (!is_ascii_alnum(c)) return false;
  return true;
}

// Example: {"sh600000","sz000001"} gives "/q=sh600000,sz000001", and an empty list gives "/q=";
// secids are joined raw.
std::string quote_path(const std::vector<std::string>& secids) {
  std::string path = "/q=";
  for (size_t i = 0; i < secids.size(); ++i) {
    if (i) path += ',';
    path += secids[i];
  }
  return path;
}

// Connection: close goes with a transport that reads until the server closes, so handle_response
// gets the whole reply in one piece.
std::string build_request_head(std::string_view host, std::string_view path) {
  std::string head = "GET ";
  head.append(path);
  head += " HTTP/1.1\r\nHost: ";
  head.append(host);
  head += "\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  return head;
}

// The size check comes before any search, so an oversized reply fails with ERR_TOO_LARGE even when
// it is otherwise well formed.
BytesOrError handle_response(std::string_view reply) {
  if (reply.size() > MAX_REPLY_BYTES) return BytesOrError::failure(std::string(ERR_TOO_LARGE));
  const auto sep = find_bytes(reply, "\r\n\r\n");
  if (!sep) return BytesOrError::failure("bad response");
  const std::string head = utf8_lossy(reply.substr(0, *sep));
  // The body starts right after the four separator bytes and stays raw bytes; only the head is
  // made valid UTF-8.
  const std::string_view body = reply.substr(*sep + 4);

  // Only the status line says whether the request succeeded; a " 200 " in a
  // later header line does not.
  std::string_view first = head;
  if (const size_t lf = first.find('\n'); lf != std::string_view::npos) first = first.substr(0, lf);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  const size_t sp = first.find(' ');
  // Takes the four bytes after the first space: "HTTP/1.1 200 OK" gives "200 ", a bare "HTTP/1.1
  // 200" gives "200", while "HTTP/1.1 2001" fails, as does a line without a space.
  const std::string_view code = sp == std::string_view::npos ? std::string_view() : first.substr(sp + 1, 4);
  if (!(code == "200 " || code == "200")) return BytesOrError::failure("http status: " + std::string(first));

  // Lowercases ASCII letters only; "chunked" anywhere in the head, not only in one header, selects
  // chunked decoding.
  std::string lower = head;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (lower.find("chunked") != std::string::npos) return BytesOrError::success(dechunk(body));
  return BytesOrError::success(std::string(body));
}

BytesOrError fetch_quotes(QuoteTransport& transport, std::string_view host,
                          const std::vector<std::string>& secids) {
  const std::string request = build_request_head(host, quote_path(secids));
  // MAX_REPLY_BYTES is passed on so that the transport may stop early; handle_response rejects
  // whatever exceeds it.
  BytesOrError raw = transport.fetch(std::string(host), request, MAX_REPLY_BYTES);
  if (!raw.ok) return raw;
  return handle_response(raw.bytes);
}

std::vector<std::string> request_secids(const std::vector<Json>& watch) {
  std::vector<std::string> out;
  for (const Json& item : watch) {
    const std::string* s = member_string(item, "secid");
    if (s && is_requestable_secid(*s)) out.push_back(*s);
  }
  return out;
}

bool any_market_open(const std::vector<Json>& watch, const BeijingTime& t) {
  for (const Json& item : watch)
    if (market_open(market_of(item), t)) return true;
  return false;
}

// Example: interval 10 gives 10, interval 1 or 0 gives 2, and no usable interval gives 5; when
// every watched market is closed, cfg is not read and 300 is returned.
int64_t wait_seconds(const Json& cfg, bool market_is_open) {
  if (!market_is_open) return 300;
  const auto interval = cfg_int(cfg, "interval");
  if (!interval) return 5;
  return *interval < 2 ? 2 : *interval;
}

// The switch happens only on the second consecutive failure. Failures 3, 4 and on leave host_idx
// alone until a success resets the count, after which two more failures flip it back.
void note_fetch_failure(PollerState& p) {
  p.fail_count += 1;
  if (p.fail_count == 2) p.host_idx = p.host_idx == 0 ? 1 : 0;
}

void note_fetch_success(PollerState& p) {
  p.fail_count = 0;
}

std::string alert_key(std::string_view secid) {
  return std::string(secid) + "%";
}

std::string alert_log_line(const PendingNotice& n) {
  return "预警 " + n.title + " " + n.body;
}

// The global "alert" threshold applies unless the first watch item with this secid has a positive
// apPct; a threshold of 0 or less turns the check off.
void check_pct_alerts(NativeState& state, const Quote& quote, std::vector<PendingNotice>& pending) {
  if (!cfg_flag(state.cfg, "alertOn", true)) return;
  const Json* global = member(state.cfg, "alert");
  double threshold = global && global->is_number() ? global->get<double>() : 0.0;
  for (const Json& item : state.watch) {
    const std::string* s = member_string(item, "secid");
    if (!s || *s != quote.secid) continue;
    const Json* own = member(item, "apPct");
    if (own && own->is_number() && own->get<double>() > 0) threshold = own->get<double>();
    break;
  }
  if (!(threshold > 0)) return;
  // A key is armed while |pct| is below the threshold and disarmed when a notice is queued, so a
  // move fires once per crossing, and a key never seen counts as armed. With threshold 3: -3.5
  // fires, -4 next cycle stays silent, 2.9 re-arms, and 3.2 fires again.
  const std::string key = alert_key(quote.secid);
  const double pct = quote.pct.value_or(0.0);
  // A percentage that is no number neither fires nor re-arms: the 0 shown for
  // an unreadable field would re-arm, NaN would compare as "not below" any
  // threshold.
  if (quote.pct_unread || !std::isfinite(pct)) return;
  const double magnitude = std::fabs(pct);
  if (magnitude < threshold) {
    state.alert_armed[key] = true;
    return;
  }
  auto it = state.alert_armed.find(key);
  if (it != state.alert_armed.end() && !it->second) return;
  state.alert_armed[key] = false;
  pending.push_back(
      {"Torvaglint", quote.name + " " + (pct > 0 ? "涨" : "跌") + " " + fixed2(magnitude) + "%"});
}

// Records without a positive price leave the stored quote, timestamps and alert state untouched;
// each priced record overwrites last_quote_time, so the last one in the list wins.
void store_quotes(NativeState& state, const std::vector<std::pair<std::string, std::string>>& records,
                  int64_t now, GbkDecoder gbk, std::vector<PendingNotice>& pending) {
  for (const auto& [secid, record] : records) {
    Quote q = parse_quote(secid, record, gbk);
    if (!q.price) continue;
    state.last_quote_time = format_quote_time(q.time);
    state.last_update_ms = now;
    // Alerts are checked while q is still whole, since it is moved from on the next line.
    check_pct_alerts(state, q, pending);
    state.quotes[secid] = std::move(q);
  }
}

std::optional<CycleWait> run_quote_cycle(NativeContext& ctx, App& app, QuoteTransport& transport,
                                         GbkDecoder gbk, PollerState& poller) {
  std::vector<std::string> secids;
  CycleWait wait{300, false};
  {
    auto native = lock_native(ctx);
    if (!native.state) return std::nullopt;
    // The lock is held only while the watch list and cfg are read; the network call below runs
    // without it.
    secids = request_secids(native.state->watch);
    const bool open = any_market_open(native.state->watch, beijing_at(ctx.clock()));
    wait = {wait_seconds(native.state->cfg, open), open};
  }
  // An empty requestable list skips the network but still returns the computed wait.
  if (secids.empty()) return wait;
  // Secids are marked as asked before the fetch, so a failed exchange still counts them and
  // wait_cut_short does not keep ending waits for them.
  poller.asked.insert(secids.begin(), secids.end());

  BytesOrError got = fetch_quotes(transport, QUOTE_HOSTS[poller.host_idx], secids);
  if (!got.ok) {
    note_fetch_failure(poller);
    log_line(app, "行情拉取失败: " + got.error);
    // Repaint anyway so that the status line can turn stale during an outage.
    post_refresh(ctx);
    return wait;
  }
  note_fetch_success(poller);
  const auto records = extract_records(got.bytes, secids);
  const int64_t now = ctx.clock();
  std::vector<PendingNotice> pending;
  {
    auto native = lock_native(ctx);
    // The state may have been removed while unlocked; the quotes are then dropped, and the loop
    // ends at its next check.
    if (native.state) store_quotes(*native.state, records, now, gbk, pending);
  }
  // Notices are shown only after the lock is released, so the notification call does not hold it.
  for (const PendingNotice& n : pending) {
    (void)app.shell.show_notification(n.title, n.body);  // a notification that cannot show is ignored
    log_line(app, alert_log_line(n));
  }
  post_refresh(ctx);
  return wait;
}

bool wait_cut_short(const NativeState& state, const PollerState& poller, const CycleWait& wait,
                    const BeijingTime& t) {
  // A secid added since it was last asked for ends the wait within a second, so a new item does
  // not sit out a 300 s closed-market wait.
  for (const std::string& s : request_secids(state.watch))
    if (!poller.asked.count(s)) return true;
  return !wait.market_open && any_market_open(state.watch, t);
}

void quote_loop(NativeContext& ctx, App& app, QuoteTransport& transport, GbkDecoder gbk,
                const std::function<void()>& sleep_one_second) {
  PollerState poller;
  for (;;) {
    const auto wait = run_quote_cycle(ctx, app, transport, gbk, poller);
    if (!wait) return;
    // After each second the state is checked under the lock; a removed state or wait_cut_short
    // breaks the wait, and a removed state then makes the next cycle return none.
    for (int64_t i = 0; i < wait->seconds; ++i) {
      sleep_one_second();
      auto native = lock_native(ctx);
      if (!native.state || wait_cut_short(*native.state, poller, *wait, beijing_at(ctx.clock()))) break;
    }
  }
}

}  // namespace glint
