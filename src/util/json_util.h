// Small JSON helpers that never throw: a wrong type, a missing member or a
// text that does not parse gives nullptr or nullopt.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/text_util.h"

namespace glint {

using Json = nlohmann::json;

// Arrays and objects nested deeper than this make a text unreadable: far
// above anything the program writes, far below what would exhaust the stack.
inline constexpr size_t MAX_JSON_DEPTH = 512;

std::optional<Json> parse_json(std::string_view text);

// For text a script wrote (page messages, the stored document): a lone UTF-16
// surrogate escape, which JSON.stringify writes for half a character, reads as
// U+FFFD; a number beyond the range of a double reads as the largest double
// of its sign. The library rejects both, and with them the whole text.
std::optional<Json> parse_lenient_json(std::string_view text);

// Compact text; members of every object in ascending byte order of their
// names (the library keeps objects sorted); non-ASCII written as UTF-8.
std::string json_to_text(const Json& value);

const Json* member(const Json& obj, std::string_view key);
const Json* json_pointer_get(const Json& doc, const std::string& pointer);

// The member as a string, or nullptr.
const std::string* member_string(const Json& obj, std::string_view key);

}  // namespace glint
