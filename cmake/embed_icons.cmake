# Runs at build time: embeds the application icon and the tray PNG.
# Inputs: ICO, PNG, OUT.
function(glint_hex_array file name out)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(SIZE ${file} size)
  set(${out} "const unsigned char ${name}[] = {${bytes}};\nconst size_t ${name}_SIZE = ${size};\n" PARENT_SCOPE)
endfunction()
glint_hex_array(${ICO} ICON_ICO ico)
glint_hex_array(${PNG} TRAY_PNG png)
file(WRITE ${OUT}.new "// Generated from icons/ at build time; do not edit.
#include \"platform/gtk/desktop.h\"

namespace glint::gtk {
${ico}${png}
}  // namespace glint::gtk
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
