# Window management: boss hide, pinning, menus, tray, hotkeys (portable), and
# the Linux backend's accelerator parser and start-at-login entry.
glint_unit_test(window_mgmt_test window_mgmt_test.cpp window_mgmt_menus_test.cpp window_mgmt_hotkeys_test.cpp)

if(TARGET glint_gtk)
  glint_unit_test(window_mgmt_linux_test accelerator_test.cpp window_mgmt_autostart_test.cpp)
  target_link_libraries(window_mgmt_linux_test PRIVATE glint_gtk)
endif()
