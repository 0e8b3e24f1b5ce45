# kelbrano_settings(<name> URL <url> SITE_HOSTS <www;apex> IDENTIFIER <id> [LAUNCHER_DIR <dir>])
#   A static library with one build's fixed settings and its asset table
#   (the launcher page carries the site address as its default), read
#   through config/generated_settings.h by a program's main only. Test
#   variants may compile another folder than launcher/ into the table.
# kelbrano_add_app(<target> URL ... SITE_HOSTS ... IDENTIFIER ... [LAUNCHER_DIR <dir>])
#   The program built with those settings.

# kelbrano_windows_resources(), with the resource script and the manifest.
include("${PROJECT_SOURCE_DIR}/packaging/windows/resources.cmake")

function(kelbrano_settings name)
  cmake_parse_arguments(ARG "" "URL;IDENTIFIER;LAUNCHER_DIR" "SITE_HOSTS" ${ARGN})
  if(NOT ARG_LAUNCHER_DIR)
    set(ARG_LAUNCHER_DIR "${PROJECT_SOURCE_DIR}/launcher")
  endif()
  list(LENGTH ARG_SITE_HOSTS _n)
  if(NOT _n EQUAL 2)
    message(FATAL_ERROR "${name}: SITE_HOSTS must name exactly two hosts, www first")
  endif()
  list(GET ARG_SITE_HOSTS 0 _www)
  list(GET ARG_SITE_HOSTS 1 _apex)
  set(_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  file(MAKE_DIRECTORY "${_dir}")

  # Settings: written as C++ string literals through a raw delimiter that
  # no setting may contain.
  foreach(_v IN ITEMS ARG_URL _www _apex ARG_IDENTIFIER)
    string(FIND "${${_v}}" ")kelbrano\"" _bad)
    if(NOT _bad EQUAL -1)
      message(FATAL_ERROR "${name}: a setting contains the text )kelbrano\"")
    endif()
  endforeach()
  set(KB_URL "${ARG_URL}")
  set(KB_WWW "${_www}")
  set(KB_APEX "${_apex}")
  set(KB_ID "${ARG_IDENTIFIER}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/build_settings.cpp.in" "${_dir}/build_settings.cpp" @ONLY)

  # The asset table, made from every file of launcher/.
  file(GLOB_RECURSE _launcher_files CONFIGURE_DEPENDS "${ARG_LAUNCHER_DIR}/*")
  file(WRITE "${_dir}/site_url.txt.in" "${ARG_URL}")
  configure_file("${_dir}/site_url.txt.in" "${_dir}/site_url.txt" COPYONLY)
  set(_icon "${PROJECT_SOURCE_DIR}/icons/png/256.png")
  set(_icon_args)
  set(_icon_dep)
  if(EXISTS "${_icon}")
    set(_icon_args --icon "${_icon}")
    set(_icon_dep "${_icon}")
  endif()
  add_custom_command(
    OUTPUT "${_dir}/asset_table.cpp"
    COMMAND kelbrano-asset-compiler
            --launcher "${ARG_LAUNCHER_DIR}"
            --site-url-file "${_dir}/site_url.txt"
            ${_icon_args}
            --out "${_dir}/asset_table.cpp"
    DEPENDS kelbrano-asset-compiler ${_launcher_files} "${_dir}/site_url.txt" ${_icon_dep}
    COMMENT "Compressing the launcher into the asset table (${name})"
    VERBATIM)

  # The values are of the configuration's types, and read through it.
  add_library(${name} STATIC "${_dir}/build_settings.cpp" "${_dir}/asset_table.cpp")
  target_link_libraries(${name} PUBLIC kelbrano_config)
endfunction()

function(kelbrano_add_app target)
  kelbrano_settings(${target}_settings ${ARGN})
  add_executable(${target} "${PROJECT_SOURCE_DIR}/src/main.cpp")
  target_link_libraries(${target} PRIVATE ${target}_settings kelbrano_startup)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  if(KELBRANO_BACKEND_MODULE)
    # The backend's module (platform/shell/backends.cmake) is loaded at run
    # time and finds the shell's own code and the URL parser in the program:
    # all of it is linked in and exported.
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
    target_link_options(${target} PRIVATE
      "LINKER:--whole-archive" "$<TARGET_FILE:kelbrano_shell>" "$<TARGET_FILE:kelbrano_url>"
      "LINKER:--no-whole-archive")
    add_dependencies(${target} ${KELBRANO_BACKEND_MODULE})
  endif()
  if(WIN32)
    kelbrano_windows_resources(${target})
    if(KELBRANO_WEBVIEW2_LOADER_DLL)
      # The WebView2 loader, loaded at run time from the program's folder.
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${KELBRANO_WEBVIEW2_LOADER_DLL}"
                "$<TARGET_FILE_DIR:${target}>/WebView2Loader.dll"
        VERBATIM)
    endif()
    if(MSVC)
      # wmain is the entry of a program without a console.
      target_link_options(${target} PRIVATE /SUBSYSTEM:WINDOWS /ENTRY:wmainCRTStartup)
    else()
      target_link_options(${target} PRIVATE -municode -mwindows -static)
    endif()
  endif()
endfunction()
