# Window management: boss hide, pinning, menus, tray, hotkeys (portable), and
# the Linux backend's accelerator parser and start-at-login entry.
glint_unit_test(window_mgmt_test window_mgmt_test.cpp window_mgmt_menus_test.cpp window_mgmt_hotkeys_test.cpp)

if(TARGET glint_gtk)
  glint_unit_test(window_mgmt_linux_test accelerator_test.cpp window_mgmt_autostart_test.cpp)
  target_link_libraries(window_mgmt_linux_test PRIVATE glint_gtk)
endif()

# X11 helpers of the end-to-end tests (tests/e2e/tools): another program
# holding a hotkey, and the window manager's part of _NET_WM_STATE.
if(TARGET glint_gtk)
  find_package(X11 REQUIRED)
  add_executable(glint-x11-tool ${CMAKE_SOURCE_DIR}/tests/e2e/tools/x11_tool.c)
  target_link_libraries(glint-x11-tool PRIVATE X11::X11)
  set_target_properties(glint-x11-tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-tools)
endif()
