# Runs at build time: compresses each page with brotli and writes a C++ table
# of the compressed bytes. Inputs: PAGES (list of files), OUT (the .cpp), BROTLI.
string(REPLACE "|" ";" PAGES "${PAGES}")
set(entries "")
set(arrays "")
set(i 0)
foreach(page IN LISTS PAGES)
  get_filename_component(name ${page} NAME)
  set(br ${OUT}.${name}.br)
  execute_process(COMMAND ${BROTLI} -q 11 -f -o ${br} ${page} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${page}")
  endif()
  file(SIZE ${page} plain_size)
  file(SIZE ${br} stored_size)
  file(READ ${br} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "static const unsigned char page_${i}[] = {${bytes}};\n")
  string(APPEND entries "    {\"/${name}\", page_${i}, ${stored_size}, ${plain_size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.new
"// Generated from dist/ at build time; do not edit.
#include \"platform/gtk/embedded_pages.h\"

namespace glint::gtk {
${arrays}
const EmbeddedPage EMBEDDED_PAGES[] = {
${entries}};
const size_t EMBEDDED_PAGE_COUNT = ${i};

}  // namespace glint::gtk
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
