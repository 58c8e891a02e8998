# The Windows backend, native mode's Win32 side and the replaced system
# functions, run under wine. The replacements are compiled in with their test
# hook, which lets a test take the system's modules away.
if(WIN32 AND TARGET glint_win32 AND TARGET glint_native_win)
  glint_unit_test(win32_test
    ${CMAKE_SOURCE_DIR}/tests/win/sysfuncs_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/win/shell_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/win/transport_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/win/save_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/win/held_test.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/win32/sysfuncs.cpp
  )
  target_compile_definitions(win32_test PRIVATE GLINT_SYSFUNCS_TEST_HOOK)
  target_link_libraries(win32_test PRIVATE glint_native_win glint_win32)
endif()
