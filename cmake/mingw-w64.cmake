# Cross-compiles the Windows build with mingw-w64 (posix threads); tests run
# under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Header-only and source packages of the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
list(APPEND CMAKE_PREFIX_PATH /usr)
# nlohmann-json's package puts /usr/include on the include path, where the
# build machine's C library headers would shadow mingw's. A small prefix in the
# build tree holds only its headers and package files; the package computes its
# include directory from where it was found.
set(_glint_host ${CMAKE_BINARY_DIR}/mingw-host)
if(EXISTS /usr/share/cmake/nlohmann_json AND NOT EXISTS ${_glint_host}/share/cmake/nlohmann_json)
  file(MAKE_DIRECTORY ${_glint_host}/include ${_glint_host}/share/cmake)
  file(CREATE_LINK /usr/include/nlohmann ${_glint_host}/include/nlohmann SYMBOLIC)
  file(CREATE_LINK /usr/share/cmake/nlohmann_json ${_glint_host}/share/cmake/nlohmann_json SYMBOLIC)
endif()
set(nlohmann_json_DIR ${_glint_host}/share/cmake/nlohmann_json CACHE PATH "" FORCE)
# Tests run under wine, in a prefix of the build tree's own (made on first use)
# so that a clean build starts from a clean prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/win/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
# One self-contained executable: no libstdc++/winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
