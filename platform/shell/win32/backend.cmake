# The Win32 + WebView2 backend, linked into the program: its libraries and
# the WebView2 SDK (libs.cmake).
file(GLOB _backend CONFIGURE_DEPENDS "${KELBRANO_BACKEND_DIR}/*.cpp")
set(KELBRANO_WIN32_SHELL_LIBS)
include("${KELBRANO_BACKEND_DIR}/libs.cmake" OPTIONAL)
target_sources(kelbrano_shell PRIVATE ${_backend})
target_link_libraries(kelbrano_shell PUBLIC ${KELBRANO_WIN32_SHELL_LIBS})
target_include_directories(kelbrano_shell SYSTEM PUBLIC ${KELBRANO_WEBVIEW2_INCLUDE_DIRS})
target_compile_definitions(kelbrano_shell PUBLIC ${KELBRANO_WEBVIEW2_DEFINITIONS})
