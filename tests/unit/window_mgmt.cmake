# Window management: boss hide, pinning, menus, tray, hotkeys.
glint_unit_test(window_mgmt_test window_mgmt_test.cpp window_mgmt_menus_test.cpp window_mgmt_hotkeys_test.cpp)
