# The page bridge in a real WebKitGTK webview. It opens windows, so it carries
# the `display` label instead of `unit` and runs once Xvfb and dbus are up.
if(TARGET glint_gtk)
  glint_unit_test(bridge_test bridge_test.cpp)
  target_link_libraries(bridge_test PRIVATE glint_gtk)
  set_tests_properties(bridge_test PROPERTIES LABELS display TIMEOUT 180)
endif()
