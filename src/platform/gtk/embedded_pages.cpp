/*
 * Looks up a page by its exact key in the linked table and inflates its Brotli data into a buffer
 * of the recorded plain size.
 */
#include "platform/gtk/embedded_pages.h"

#include <brotli/decode.h>

namespace glint::gtk {

const EmbeddedPage* find_page(std::string_view key) {
  for (size_t i = 0; i < EMBEDDED_PAGE_COUNT; ++i)
    if (key == EMBEDDED_PAGES[i].key) return &EMBEDDED_PAGES[i];
  return nullptr;
}

std::optional<std::string> decompress_page(const EmbeddedPage& page) {
  std::string out(page.plain_size, '\0');
  size_t size = out.size();
  // Output longer than plain_size does not fit and fails; shorter output fails the size check.
  if (BrotliDecoderDecompress(page.stored_size, page.data, &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != page.plain_size)
    return std::nullopt;
  return out;
}

}  // namespace glint::gtk
