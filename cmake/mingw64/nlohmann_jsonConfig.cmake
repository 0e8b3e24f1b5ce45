# nlohmann-json for the cross build. The library is header-only, but its
# Debian package points at /usr/include, which must never be on a Windows
# compiler's include path (the host's C library headers would shadow the
# target's). Only the nlohmann/ folder is exposed, from a copy in the build.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
set(_kb_json_src "/usr/include/nlohmann")
if(NOT EXISTS "${_kb_json_src}/json.hpp")
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE "nlohmann/json.hpp not found (Debian package nlohmann-json3-dev)")
  return()
endif()
set(_kb_json_inc "${CMAKE_BINARY_DIR}/_deps/nlohmann_json/include")
file(COPY "${_kb_json_src}" DESTINATION "${_kb_json_inc}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_kb_json_inc}")
set(nlohmann_json_VERSION 3)
set(nlohmann_json_FOUND TRUE)
