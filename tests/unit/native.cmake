# Native mode's portable logic: built and run in both builds (under wine in
# the Windows one).
glint_unit_test(native_test
  native_add_test.cpp
  native_clock_test.cpp
  native_menu_test.cpp
  native_parse_test.cpp
  native_poller_test.cpp
  native_state_test.cpp
  native_view_test.cpp
)
target_link_libraries(native_test PRIVATE glint_quotes)

# The Linux GBK decoder.
if(NOT WIN32)
  glint_unit_test(native_gbk_test native_gbk_test.cpp)
  target_link_libraries(native_gbk_test PRIVATE glint_quotes)
endif()
