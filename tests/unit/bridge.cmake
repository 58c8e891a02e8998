# The page bridge in a real WebKitGTK webview. It opens windows, so it carries
# the `display` label instead of `unit` and runs once Xvfb and dbus are up.
if(TARGET glint_gtk)
  glint_unit_test(bridge_test bridge_test.cpp)
  target_link_libraries(bridge_test PRIVATE glint_gtk)
  target_compile_definitions(bridge_test PRIVATE GLINT_POLICY_PROBE="${CMAKE_SOURCE_DIR}/tests/support/policy_probe.js")
  set_tests_properties(bridge_test PROPERTIES LABELS display TIMEOUT 180)
endif()
