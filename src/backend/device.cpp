#include "backend/device.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <system_error>

#include "main/set_aside.h"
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
// The id of this run while device.json can neither be used nor set aside:
// the same for every call, and never written over the file.
std::optional<std::string> SESSION_ID;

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
  (void)save_data_file(app, *path, json_to_text(doc), /*owner_only=*/true);
}

// Takes from a file that may hold the token every permission bit but those
// kept. One that stays open to others is told once per file and cause. A
// folder or a link there is left as it is, untold: it is not the file.
void restrict_token_file(App& app, const fs::path& file, fs::perms keep) {
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::regular) return;
  const Status s = platform::restrict_file_mode(file, keep);
  if (!s && note_file_failure(app, file, "mode: " + s.error()))
    log_line(app, "device: 设备文件权限无法收紧 " + file.filename().string() + ": " + s.error());
}

enum class Stored { missing, unusable, record };

// What stands at device.json: nothing, something that gives no record (a
// file that cannot be read, is not UTF-8 or not a JSON object, a folder),
// or a record, whose members are filled in.
Stored read_stored(const fs::path& path, DeviceRecord& record) {
  auto text = platform::read_file(path, SMALL_FILE_MAX_BYTES);
  if (!text) {
    std::error_code ec;
    const bool missing = fs::symlink_status(path, ec).type() == fs::file_type::not_found;
    return missing ? Stored::missing : Stored::unusable;
  }
  if (!is_valid_utf8(*text)) return Stored::unusable;
  auto doc = parse_lenient_json(*text);
  if (!doc || !doc->is_object()) return Stored::unusable;
  if (const std::string* id = member_string(*doc, "device_id")) record.device_id = *id;
  if (const std::string* token = member_string(*doc, "user_token")) record.user_token = *token;
  return Stored::record;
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
  const auto path = device_json_path(app);
  const Stored stored = path ? read_stored(*path, record) : Stored::missing;
  if (stored == Stored::unusable) {
    // A token stored by hand may be in there: keep the bytes before a new
    // id is written.
    const SetAside kept = set_aside_file(*path, app.shell.wall_ms());
    if (!kept.name.empty()) {
      log_line(app, "device: 设备文件不可用，已另存为 " + kept.name);
      // The copy is ours, just made by the rename, and may hold the token:
      // the owner's alone, whatever the file allowed.
      restrict_token_file(app, path->parent_path() / kept.name,
                          fs::perms::owner_read | fs::perms::owner_write);
    }
    if (!kept.path_free) {
      if (!SESSION_ID) {
        SESSION_ID = new_device_id();
        log_line(app, "device: 设备文件不可用且无法另存，未覆盖");
      }
      record.device_id = *SESSION_ID;
      return record;
    }
  }
  // A token stored by hand may sit in a file that others can read. Only the
  // file in the data folder: a link there is read but not changed.
  if (stored == Stored::record && record.user_token) restrict_token_file(app, *path, fs::perms::owner_all);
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
