# kelbrano_windows_resources(<target> [ICON <file.ico>])
#   Compiles the executable's Windows resources (resources.rc.in beside this file:
#   version block, icon group 32512, manifest) into <target>. The version is
#   the project's; the legal notice is KELBRANO_LEGAL_NOTICE. ICON replaces
#   icons/icon.ico (tests use crafted icons).

function(kelbrano_windows_resources target)
  cmake_parse_arguments(ARG "" "ICON" "" ${ARGN})
  if(NOT ARG_ICON)
    set(ARG_ICON "${PROJECT_SOURCE_DIR}/icons/icon.ico")
  endif()
  set(_here "${PROJECT_SOURCE_DIR}/packaging/windows")
  set(_manifest "${_here}/app.manifest")

  set(KB_RC_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
  set(KB_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  # A resource-script string: a quote is written twice, a backslash escaped.
  string(REPLACE "\\" "\\\\" KB_RC_LEGAL_NOTICE "${KELBRANO_LEGAL_NOTICE}")
  string(REPLACE "\"" "\"\"" KB_RC_LEGAL_NOTICE "${KB_RC_LEGAL_NOTICE}")
  file(TO_CMAKE_PATH "${ARG_ICON}" KB_RC_ICON)
  file(TO_CMAKE_PATH "${_manifest}" KB_RC_MANIFEST)

  set(_rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources/resources.rc")
  configure_file("${_here}/resources.rc.in" "${_rc}" @ONLY)
  target_sources(${target} PRIVATE "${_rc}")
  # The compiler does not report the files the script names.
  set_property(SOURCE "${_rc}" APPEND PROPERTY OBJECT_DEPENDS "${ARG_ICON}" "${_manifest}")
  if(MSVC)
    # The manifest above is the only one: the linker must not make its own.
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()
