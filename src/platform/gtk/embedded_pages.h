// The five pages, stored Brotli-compressed in the executable.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace glint::gtk {

struct EmbeddedPage {
  const char* key;  // "/index.html"
  const unsigned char* data;
  size_t stored_size;
  size_t plain_size;
  // The page's Content-Security-Policy: scripts only by the hash of its own.
  const char* policy;
};

extern const EmbeddedPage EMBEDDED_PAGES[];
extern const size_t EMBEDDED_PAGE_COUNT;

const EmbeddedPage* find_page(std::string_view key);
// The page's plain bytes, or none when the stored data is damaged.
std::optional<std::string> decompress_page(const EmbeddedPage& page);

}  // namespace glint::gtk
