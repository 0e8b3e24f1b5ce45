# The null backend: in-memory windows and views under the real lifecycle,
# for the tests.
add_library(kelbrano_shell_null STATIC EXCLUDE_FROM_ALL "${KELBRANO_BACKEND_DIR}/null_backend.cpp")
target_link_libraries(kelbrano_shell_null PUBLIC kelbrano_shell)
