# The WebView2 SDK: the NuGet package Microsoft.Web.WebView2, one pinned
# version, restored at configure time with the .NET SDK's NuGet client
# (`dotnet restore` of a project that holds only a PackageDownload) into
# the build folder, checked against the SHA-512 that NuGet records for the
# package, and unpacked from that checked archive.
#
#   kelbrano_webview2_sdk(<out-var>)
#     Sets <out-var> to the SDK's build/native folder (include/, and the
#     loader under x64/, x86/ or arm64/), or to "" when the build goes
#     without it (KELBRANO_WEBVIEW2_FETCH=OFF and no KELBRANO_WEBVIEW2_SDK).
#     A fetch that fails stops the configure step, naming the package, the
#     version and the reason.

set(KELBRANO_WEBVIEW2_PACKAGE "Microsoft.Web.WebView2")
set(KELBRANO_WEBVIEW2_VERSION "1.0.4314.35")
# As the NuGet registry records it (the registration's packageHash, and the
# .nupkg.sha512 that a restore writes): base64 of the .nupkg's SHA-512.
set(KELBRANO_WEBVIEW2_SHA512 "cOaiVqP3BmQHMnxGpZzANM22tUXgycrisyJHjIGNzIaMsm8iXj7Kx+ceYg+RbYwJtzT009qfcFTocvVLY+ekMw==")

# Base64 to lower-case hex, the form file(SHA512) gives.
function(_kb_base64_to_hex text out)
  set(_alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(REGEX REPLACE "=+$" "" text "${text}")
  string(LENGTH "${text}" _n)
  set(_bits 0)
  set(_count 0)
  set(_hex "")
  set(_digits "0123456789abcdef")
  math(EXPR _last "${_n} - 1")
  foreach(_i RANGE 0 ${_last})
    string(SUBSTRING "${text}" ${_i} 1 _c)
    string(FIND "${_alphabet}" "${_c}" _v)
    if(_v LESS 0)
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    math(EXPR _bits "((${_bits} << 6) | ${_v}) & 0xFFFF")
    math(EXPR _count "${_count} + 6")
    if(_count GREATER_EQUAL 8)
      math(EXPR _count "${_count} - 8")
      math(EXPR _byte "(${_bits} >> ${_count}) & 0xFF")
      math(EXPR _hi "${_byte} >> 4")
      math(EXPR _lo "${_byte} & 15")
      string(SUBSTRING "${_digits}" ${_hi} 1 _h)
      string(SUBSTRING "${_digits}" ${_lo} 1 _l)
      string(APPEND _hex "${_h}${_l}")
    endif()
  endforeach()
  set(${out} "${_hex}" PARENT_SCOPE)
endfunction()

function(_kb_webview2_fail reason)
  message(FATAL_ERROR
    "${KELBRANO_WEBVIEW2_PACKAGE} ${KELBRANO_WEBVIEW2_VERSION} could not be had: ${reason}\n"
    "Give an unpacked SDK with -DKELBRANO_WEBVIEW2_SDK=<its build/native folder>, or configure "
    "with -DKELBRANO_WEBVIEW2_FETCH=OFF for a program that can only show the missing-runtime dialog.")
endfunction()

function(kelbrano_webview2_sdk out)
  if(KELBRANO_WEBVIEW2_SDK)
    set(${out} "${KELBRANO_WEBVIEW2_SDK}" PARENT_SCOPE)
    return()
  endif()
  if(NOT KELBRANO_WEBVIEW2_FETCH)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()

  set(_dir "${CMAKE_BINARY_DIR}/_deps/webview2")
  set(_id "${KELBRANO_WEBVIEW2_PACKAGE}")
  string(TOLOWER "${_id}" _lower)
  set(_version "${KELBRANO_WEBVIEW2_VERSION}")
  set(_nupkg "${_dir}/packages/${_lower}/${_version}/${_lower}.${_version}.nupkg")
  set(_recorded "${_nupkg}.sha512")
  set(_sdk "${_dir}/sdk-${_version}")
  _kb_base64_to_hex("${KELBRANO_WEBVIEW2_SHA512}" _want)

  if(NOT EXISTS "${_nupkg}")
    find_program(KELBRANO_DOTNET dotnet)
    if(NOT KELBRANO_DOTNET)
      _kb_webview2_fail("dotnet (the .NET SDK, whose NuGet client fetches the package) was not found")
    endif()
    file(MAKE_DIRECTORY "${_dir}")
    # A project with nothing in it but the download; no framework packages.
    file(WRITE "${_dir}/fetch.proj"
      "<Project Sdk=\"Microsoft.NET.Sdk\">\n"
      "  <PropertyGroup>\n"
      "    <TargetFramework>netstandard2.0</TargetFramework>\n"
      "    <DisableImplicitFrameworkReferences>true</DisableImplicitFrameworkReferences>\n"
      "    <DisableImplicitNuGetFallbackFolder>true</DisableImplicitNuGetFallbackFolder>\n"
      "  </PropertyGroup>\n"
      "  <ItemGroup>\n"
      "    <PackageDownload Include=\"${_id}\" Version=\"[${_version}]\" />\n"
      "  </ItemGroup>\n"
      "</Project>\n")
    message(STATUS "Fetching ${_id} ${_version} with ${KELBRANO_DOTNET}")
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env
              DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
              "NUGET_HTTP_CACHE_PATH=${_dir}/http-cache"
              "${KELBRANO_DOTNET}" restore "${_dir}/fetch.proj"
              --packages "${_dir}/packages" --nologo
      WORKING_DIRECTORY "${_dir}"
      RESULT_VARIABLE _result
      OUTPUT_VARIABLE _output
      ERROR_VARIABLE _output)
    if(NOT _result EQUAL 0 OR NOT EXISTS "${_nupkg}")
      string(STRIP "${_output}" _output)
      _kb_webview2_fail("dotnet restore ended with ${_result}:\n${_output}")
    endif()
  endif()

  # The archive itself, and what NuGet recorded for it, against the pin.
  file(SHA512 "${_nupkg}" _got)
  if(NOT _got STREQUAL _want)
    file(REMOVE_RECURSE "${_dir}/packages" "${_sdk}")
    _kb_webview2_fail("the package's SHA-512 is ${_got}, not the pinned ${_want}")
  endif()
  if(EXISTS "${_recorded}")
    file(READ "${_recorded}" _nuget_hash)
    string(STRIP "${_nuget_hash}" _nuget_hash)
    if(NOT _nuget_hash STREQUAL KELBRANO_WEBVIEW2_SHA512)
      _kb_webview2_fail("NuGet recorded the SHA-512 ${_nuget_hash}, not the pinned ${KELBRANO_WEBVIEW2_SHA512}")
    endif()
  endif()

  # What the build uses comes from the checked archive.
  if(NOT EXISTS "${_sdk}/.checked")
    file(REMOVE_RECURSE "${_sdk}")
    file(ARCHIVE_EXTRACT INPUT "${_nupkg}" DESTINATION "${_sdk}" PATTERNS "build/native/*")
    file(WRITE "${_sdk}/.checked" "${_got}\n")
  endif()
  set(${out} "${_sdk}/build/native" PARENT_SCOPE)
endfunction()
