# Runs at build time: compresses each page with brotli and writes a C++ table
# of the compressed bytes and each page's content-security policy, and the same
# policies as JSON for the page tests. Inputs: PAGES (list of files), OUT (the
# .cpp), POLICIES (the .json), APP_JSON (config/app.json), BROTLI.
string(REPLACE "|" ";" PAGES "${PAGES}")

# Base64 of the bytes that the hex digits spell.
function(glint_hex_to_base64 out hex)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" n)
  set(b64 "")
  set(pos 0)
  while(pos LESS n)
    string(SUBSTRING "${hex}" ${pos} 6 group)
    string(LENGTH "${group}" len)
    string(SUBSTRING "${group}000000" 0 6 group)
    math(EXPR bits "0x${group}")
    math(EXPR chars "${len} / 2 + 1")
    set(i 0)
    foreach(shift 18 12 6 0)
      if(i LESS chars)
        math(EXPR idx "(${bits} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${idx} 1 c)
      else()
        set(c "=")
      endif()
      string(APPEND b64 "${c}")
      math(EXPR i "${i} + 1")
    endforeach()
    math(EXPR pos "${pos} + 6")
  endwhile()
  set(${out} "${b64}" PARENT_SCOPE)
endfunction()

# The policy of one page: the template with the hash of the page's one inline
# script. The hash covers the script's text as the browser sees it, after the
# HTML parser has turned CR LF and lone CR into LF.
function(glint_page_policy out page template)
  file(READ ${page} html)
  string(TOLOWER "${html}" lower)
  string(REGEX MATCHALL "<script" opens "${lower}")
  string(REGEX MATCHALL "</script" closes "${lower}")
  list(LENGTH opens n_open)
  list(LENGTH closes n_close)
  string(FIND "${html}" "<script>" start)
  string(FIND "${html}" "</script>" end)
  if(NOT n_open EQUAL 1 OR NOT n_close EQUAL 1 OR start EQUAL -1 OR end LESS start)
    message(FATAL_ERROR "${page}: a page needs exactly one <script>…</script> without attributes")
  endif()
  math(EXPR start "${start} + 8")
  math(EXPR len "${end} - ${start}")
  string(SUBSTRING "${html}" ${start} ${len} script)
  string(REPLACE "\r\n" "\n" script "${script}")
  string(REPLACE "\r" "\n" script "${script}")
  string(SHA256 hex "${script}")
  glint_hex_to_base64(b64 ${hex})
  string(REPLACE "{script-hash}" "'sha256-${b64}'" policy "${template}")
  # Escaped once for both the C++ literal and the JSON string.
  string(REPLACE "\\" "\\\\" policy "${policy}")
  string(REPLACE "\"" "\\\"" policy "${policy}")
  set(${out} "${policy}" PARENT_SCOPE)
endfunction()

file(READ ${APP_JSON} app_json)
string(JSON template GET "${app_json}" pagePolicy)
string(FIND "${template}" "{script-hash}" first)
string(FIND "${template}" "{script-hash}" last REVERSE)
if(first EQUAL -1 OR NOT first EQUAL last)
  message(FATAL_ERROR "${APP_JSON}: pagePolicy needs {script-hash} exactly once, in its script-src")
endif()

set(entries "")
set(arrays "")
set(json_entries "")
set(i 0)
foreach(page IN LISTS PAGES)
  get_filename_component(name ${page} NAME)
  glint_page_policy(policy ${page} "${template}")
  file(SHA256 ${page} page_sha)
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
  string(APPEND entries "    {\"/${name}\", page_${i}, ${stored_size}, ${plain_size},\n     \"${policy}\"},\n")
  if(i GREATER 0)
    string(APPEND json_entries ",\n")
  endif()
  string(APPEND json_entries "  \"/${name}\": {\"sha256\": \"${page_sha}\", \"policy\": \"${policy}\"}")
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
# The page tests serve each page with the policy built here; sha256 is the
# whole file's, so they can tell a page edited since the build.
file(WRITE ${POLICIES}.new "{\n${json_entries}\n}\n")
file(COPY_FILE ${POLICIES}.new ${POLICIES} ONLY_IF_DIFFERENT)
