# The backend client: device store and the HTTP commands against a loopback server.
glint_unit_test(backend_test backend_device_test.cpp backend_http_test.cpp)
target_link_libraries(backend_test PRIVATE glint_backend)
