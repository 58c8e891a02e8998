#include "main/set_aside.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "main/state_store.h"

namespace glint {

namespace fs = std::filesystem;

namespace {

// When a copy was made, as its name tells: the second, then the number
// within it (1 for the name without one).
struct CopyTime {
  std::string stamp;  // "YYYYMMDD-hhmmss": fixed width, so text order is time order
  uint32_t n = 1;
  bool operator<(const CopyTime& o) const { return std::tie(stamp, n) < std::tie(o.stamp, o.n); }
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The part of a name after ".bad-"; none for a name this code did not make.
std::optional<CopyTime> parse_copy_time(const fs::path::string_type& rest) {
  std::string s;
  for (auto c : rest) {
    if (c < 0x20 || c > 0x7e) return std::nullopt;  // native names may be wide
    s.push_back(char(c));
  }
  const std::string_view v(s);
  if (v.size() < 15 || !all_digits(v.substr(0, 8)) || v[8] != '-' || !all_digits(v.substr(9, 6)))
    return std::nullopt;
  CopyTime t{std::string(v.substr(0, 15))};
  if (v.size() == 15) return t;
  const std::string_view num = v.substr(16);
  if (v[15] != '-' || !all_digits(num) || num.size() > 9 || num[0] == '0') return std::nullopt;
  t.n = uint32_t(std::stoul(std::string(num)));
  if (t.n < 2) return std::nullopt;
  return t;
}

}  // namespace

SetAside set_aside_file(const fs::path& path, int64_t now_ms) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return {true, {}, {}};
  const fs::path dir = path.parent_path();
  const std::string prefix = path.filename().string() + ".bad-";
  std::string stamp;
  for (char c : format_log_time(now_ms))
    if (c != '-' && c != ':') stamp += c == ' ' ? '-' : c;

  // Native names: another file's name need not convert. increment(ec): the
  // listing must not throw in the middle.
  const fs::path::string_type native_prefix = fs::path(prefix).native();
  std::vector<std::pair<CopyTime, fs::path::string_type>> copies;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path::string_type name = it->path().filename().native();
    if (!name.starts_with(native_prefix)) continue;
    if (auto t = parse_copy_time(name.substr(native_prefix.size()))) copies.emplace_back(*t, std::move(name));
  }

  // Numbered after every copy of this second, so that a freed lower number
  // is never taken again and the newest copy has the highest one.
  uint32_t n = 1;
  for (const auto& c : copies)
    if (c.first.stamp == stamp) n = std::max(n, c.first.n + 1);
  auto name_for = [&](uint32_t k) { return prefix + stamp + (k > 1 ? "-" + std::to_string(k) : ""); };
  std::string name = name_for(n);
  for (int tries = 0; fs::symlink_status(dir / name, ec).type() != fs::file_type::not_found;
       name = name_for(++n))
    if (++tries > 100) return {false, {}, "no free name for a copy"};
  fs::rename(path, dir / name, ec);
  if (ec) return {false, {}, "rename: " + ec.message()};

  // The list was made before the rename, so the new copy is not in it: it
  // stays even when a clock set back gives it the oldest name.
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i + KEPT_BAD_COPIES < copies.size() + 1; ++i)
    fs::remove_all(dir / copies[i].second, ec);  // a copy that stays costs only room
  return {true, name, {}};
}

}  // namespace glint
