# Libraries of the Win32 backend, and the WebView2 SDK when it is there.
# Included by platform/shell/CMakeLists.txt before kelbrano_shell is made.
#
# The SDK (NuGet package Microsoft.Web.WebView2) is looked for in
#   KELBRANO_WEBVIEW2_SDK: a folder with include/WebView2.h (the package's
#     build/native folder), and the loader under <arch>/ or lib/;
#   on a Windows build machine only (KELBRANO_WEBVIEW2_NUGET, ON there), a
#     NuGet download of that one package into the build folder, at configure
#     time.
# Without it the backend builds without its web view layer.

set(KELBRANO_WIN32_SHELL_LIBS user32 gdi32 shell32 ole32 advapi32 uuid)

set(KELBRANO_WEBVIEW2_SDK "" CACHE PATH "WebView2 SDK folder (holding include/WebView2.h)")
if(CMAKE_HOST_WIN32)
  option(KELBRANO_WEBVIEW2_NUGET "Fetch the WebView2 SDK with nuget when none is given" ON)
else()
  set(KELBRANO_WEBVIEW2_NUGET OFF)
endif()
set(KELBRANO_WEBVIEW2_VERSION "1.0.2903.40" CACHE STRING "WebView2 SDK version fetched with nuget")

if(NOT KELBRANO_WEBVIEW2_SDK AND KELBRANO_WEBVIEW2_NUGET AND CMAKE_HOST_WIN32)
  find_program(KELBRANO_NUGET nuget)
  if(KELBRANO_NUGET)
    set(_kb_nuget_dir "${CMAKE_BINARY_DIR}/_deps/nuget")
    set(_kb_package "${_kb_nuget_dir}/Microsoft.Web.WebView2.${KELBRANO_WEBVIEW2_VERSION}")
    if(NOT EXISTS "${_kb_package}/build/native/include/WebView2.h")
      execute_process(
        COMMAND "${KELBRANO_NUGET}" install Microsoft.Web.WebView2 -Version ${KELBRANO_WEBVIEW2_VERSION}
                -OutputDirectory "${_kb_nuget_dir}" -NonInteractive
        RESULT_VARIABLE _kb_nuget_result)
      if(NOT _kb_nuget_result EQUAL 0)
        message(WARNING "nuget could not fetch Microsoft.Web.WebView2 ${KELBRANO_WEBVIEW2_VERSION}")
      endif()
    endif()
    if(EXISTS "${_kb_package}/build/native/include/WebView2.h")
      set(KELBRANO_WEBVIEW2_SDK "${_kb_package}/build/native" CACHE PATH "" FORCE)
    endif()
  else()
    message(WARNING "KELBRANO_WEBVIEW2_NUGET is ON but nuget was not found")
  endif()
endif()

set(KELBRANO_HAVE_WEBVIEW2 OFF)
if(KELBRANO_WEBVIEW2_SDK AND NOT MSVC)
  # The SDK's loader library and the WRL helpers it is used with are MSVC's.
  message(WARNING "The WebView2 layer is built with MSVC (or clang-cl) only; ignoring KELBRANO_WEBVIEW2_SDK")
elseif(KELBRANO_WEBVIEW2_SDK AND EXISTS "${KELBRANO_WEBVIEW2_SDK}/include/WebView2.h")
  # The static loader: no WebView2Loader.dll beside the program.
  find_library(KELBRANO_WEBVIEW2_LOADER
    NAMES WebView2LoaderStatic
    PATHS "${KELBRANO_WEBVIEW2_SDK}/x64" "${KELBRANO_WEBVIEW2_SDK}/lib"
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(KELBRANO_WEBVIEW2_LOADER)
    set(KELBRANO_HAVE_WEBVIEW2 ON)
    include_directories(SYSTEM "${KELBRANO_WEBVIEW2_SDK}/include")
    add_compile_definitions(KELBRANO_HAVE_WEBVIEW2=1)
    list(APPEND KELBRANO_WIN32_SHELL_LIBS "${KELBRANO_WEBVIEW2_LOADER}" version shlwapi)
  else()
    message(WARNING "WebView2 SDK at ${KELBRANO_WEBVIEW2_SDK} has no WebView2LoaderStatic library for x64")
  endif()
endif()
if(KELBRANO_HAVE_WEBVIEW2)
  message(STATUS "Win32 shell: WebView2 SDK ${KELBRANO_WEBVIEW2_SDK}")
else()
  message(STATUS "Win32 shell: no WebView2 SDK; the program builds, but can create no web view")
endif()
