# Libraries of the Win32 backend, and the WebView2 SDK when it is there.
# Included by platform/shell/CMakeLists.txt before kelbrano_shell is made.
#
# The SDK (NuGet package Microsoft.Web.WebView2, cmake/KelbranoWebView2Sdk.cmake):
#   KELBRANO_WEBVIEW2_SDK: an unpacked SDK's build/native folder, with
#     include/WebView2.h and <arch>/WebView2Loader.dll;
#   otherwise, with KELBRANO_WEBVIEW2_FETCH (ON), the pinned package restored
#     with dotnet into the build folder when CMake is configured.
# With neither, the backend builds without its web view layer.
#
# The loader is WebView2Loader.dll, loaded at run time from the program's own
# folder: the package's static loader is MSVC code that GNU ld does not link
# (docs/windows.md). The DLL is copied beside every program built with
# kelbrano_add_app and installed beside the installed program.

include(KelbranoWebView2Sdk)

set(KELBRANO_WIN32_SHELL_LIBS user32 gdi32 shell32 ole32 advapi32 uuid shlwapi)

set(KELBRANO_WEBVIEW2_SDK "" CACHE PATH "WebView2 SDK folder (the package's build/native)")
option(KELBRANO_WEBVIEW2_FETCH "Fetch the pinned WebView2 SDK from NuGet when none is given" ON)

kelbrano_webview2_sdk(_kb_sdk)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|arm64|aarch64)$")
  set(_kb_arch arm64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_kb_arch x64)
else()
  set(_kb_arch x86)
endif()

set(KELBRANO_HAVE_WEBVIEW2 OFF CACHE INTERNAL "")
set(KELBRANO_WEBVIEW2_INCLUDE_DIRS "" CACHE INTERNAL "")
set(KELBRANO_WEBVIEW2_DEFINITIONS KELBRANO_HAVE_WEBVIEW2=0)
set(KELBRANO_WEBVIEW2_LOADER_DLL "" CACHE INTERNAL "")
if(_kb_sdk)
  if(NOT EXISTS "${_kb_sdk}/include/WebView2.h")
    message(FATAL_ERROR "The WebView2 SDK at ${_kb_sdk} has no include/WebView2.h")
  endif()
  if(NOT EXISTS "${_kb_sdk}/${_kb_arch}/WebView2Loader.dll")
    message(FATAL_ERROR "The WebView2 SDK at ${_kb_sdk} has no ${_kb_arch}/WebView2Loader.dll")
  endif()
  set(KELBRANO_HAVE_WEBVIEW2 ON CACHE INTERNAL "")
  set(KELBRANO_WEBVIEW2_LOADER_DLL "${_kb_sdk}/${_kb_arch}/WebView2Loader.dll" CACHE INTERNAL "")
  set(KELBRANO_WEBVIEW2_INCLUDE_DIRS "${_kb_sdk}/include")
  if(NOT MSVC)
    # WebView2.h includes "EventToken.h"; mingw-w64 has it as eventtoken.h,
    # which a case-sensitive file system does not find under that name.
    set(_kb_compat "${CMAKE_BINARY_DIR}/_deps/webview2/compat")
    file(WRITE "${_kb_compat}/EventToken.h.in" "#pragma once\n#include <eventtoken.h>\n")
    configure_file("${_kb_compat}/EventToken.h.in" "${_kb_compat}/EventToken.h" COPYONLY)
    list(APPEND KELBRANO_WEBVIEW2_INCLUDE_DIRS "${_kb_compat}")
  endif()
  # The runtime version this SDK was made for, as the SDK's own options
  # class reports it.
  file(STRINGS "${_kb_sdk}/include/WebView2EnvironmentOptions.h" _kb_target
       REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION ")
  string(REGEX MATCH "L\"[0-9.]+\"" _kb_target "${_kb_target}")
  if(NOT _kb_target)
    message(FATAL_ERROR "The WebView2 SDK at ${_kb_sdk} names no CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
  endif()
  set(KELBRANO_WEBVIEW2_DEFINITIONS KELBRANO_HAVE_WEBVIEW2=1 "KELBRANO_WEBVIEW2_TARGET_VERSION=${_kb_target}")
  set(KELBRANO_WEBVIEW2_INCLUDE_DIRS "${KELBRANO_WEBVIEW2_INCLUDE_DIRS}" CACHE INTERNAL "")
  install(FILES "${KELBRANO_WEBVIEW2_LOADER_DLL}" DESTINATION bin)
  message(STATUS "Win32 shell: WebView2 SDK ${_kb_sdk}; loader ${_kb_arch}/WebView2Loader.dll beside the program")
else()
  message(STATUS "Win32 shell: no WebView2 SDK (KELBRANO_WEBVIEW2_FETCH is OFF): the program builds, "
                 "but it can only show the missing-runtime dialog")
endif()

# The backend is compiled with the project's warnings.
file(GLOB _kb_win32_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.cpp")
if(MSVC)
  set_source_files_properties(${_kb_win32_sources} PROPERTIES COMPILE_OPTIONS "/W4")
else()
  set_source_files_properties(${_kb_win32_sources} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")
endif()
