// The device identity: a random id made once and the backend's bearer token,
// kept in device.json in the data directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "main/app.h"

namespace glint {

struct DeviceRecord {
  // 32 lower-case hex digits once made; empty: no usable id was read.
  std::string device_id;
  std::optional<std::string> user_token;
};

// The data directory joined with "device.json"; none when the directory
// cannot be resolved. Creates nothing.
std::optional<std::filesystem::path> device_json_path(App& app);

// The stored record, or a new id (saved beside any stored token) when none
// is stored. A file that gives no record is first kept beside it as
// "device.json.bad-...", owner-only, and logged; when it cannot be kept it
// stays as it is and an id of this run is returned. A file holding a token
// is made owner-only (not what a link there names). Never fails: the id is
// never empty.
DeviceRecord load_device(App& app);

// Writes the record, owner-only. Failures are ignored.
void save_device(App& app, const DeviceRecord& record);

// 16 bytes of the system's cryptographic random source as 32 lower-case hex
// digits.
std::string new_device_id();

}  // namespace glint
