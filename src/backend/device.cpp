#include "backend/device.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <system_error>

#include "main/state_store.h"
#include "platform/fs.h"
#include "util/json_util.h"

namespace glint {

namespace fs = std::filesystem;

namespace {

// One lock for the whole load-or-mint-and-save: the list and ticker pages
// start together, and two loads that both find no id must not mint two ids
// or share write_atomic's one temporary file.
std::mutex DEVICE_MU;

bool fill_random(uint8_t* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::getrandom(buf + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

void save_unlocked(App& app, const DeviceRecord& record) {
  const auto path = device_json_path(app);
  if (!path) return;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);  // a failure shows as a failed write
  Json doc = Json::object();
  doc["device_id"] = record.device_id;
  if (record.user_token) doc["user_token"] = *record.user_token;
  // The file holds the bearer token: owner-only, and its temporary file too.
  (void)write_atomic(*path, json_to_text(doc), /*owner_only=*/true);
}

}  // namespace

std::string new_device_id() {
  uint8_t bytes[16];
  if (!fill_random(bytes, sizeof bytes)) {
    // getrandom(2) missing: random_device reads the kernel's source too.
    std::random_device rd;
    for (uint8_t& b : bytes) b = uint8_t(rd());
  }
  static const char HEX[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (uint8_t b : bytes) {
    id.push_back(HEX[b >> 4]);
    id.push_back(HEX[b & 15]);
  }
  return id;
}

std::optional<fs::path> device_json_path(App& app) {
  auto dir = app.shell.resolve_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "device.json";
}

DeviceRecord load_device(App& app) {
  std::lock_guard lock(DEVICE_MU);
  DeviceRecord record;
  if (auto path = device_json_path(app)) {
    auto text = platform::read_file(*path, SMALL_FILE_MAX_BYTES);
    if (text && is_valid_utf8(*text)) {
      if (auto doc = parse_json(*text)) {
        if (const std::string* id = member_string(*doc, "device_id")) record.device_id = *id;
        if (const std::string* token = member_string(*doc, "user_token")) record.user_token = *token;
      }
    }
  }
  if (!record.device_id.empty()) return record;
  record.device_id = new_device_id();
  save_unlocked(app, record);
  return record;
}

void save_device(App& app, const DeviceRecord& record) {
  std::lock_guard lock(DEVICE_MU);
  save_unlocked(app, record);
}

}  // namespace glint
