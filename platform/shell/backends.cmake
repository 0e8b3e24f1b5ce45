# The table of backends, and the one choice of the backend a build has.
#
# A backend is a folder of platform/shell/ with a backend.cmake of its own
# (what it builds, see below) and a row here:
#
#   name | builds when (a CMake condition) | how the program has it
#
# "module": a module of its own, kelbrano-shell-<name>.so, that the
# program loads once its extensions are initialised (linux/loader.cpp), by
# the entry shell/module.h names; "linked": in the program itself; "test":
# never a program's, a library for the tests (kelbrano_shell_<name>).
# The first row whose condition holds and that is not a test backend is the
# build's backend.
set(KELBRANO_BACKENDS
  "gtk|NOT WIN32|module"
  "win32|WIN32|linked"
  "null|TRUE|test")

# What a backend's backend.cmake does, included from platform/shell/ with
# KELBRANO_BACKEND_DIR naming its folder:
#   - "linked": adds its sources to kelbrano_shell (target_sources), and
#     defines shell::native_parts() (backend.h);
#   - "module": makes the target kelbrano_shell_<name>, a MODULE library
#     whose entry is kelbrano_shell_module_start (shell/module.h);
#   - "test": makes kelbrano_shell_<name>, EXCLUDE_FROM_ALL.

set(KELBRANO_BACKEND "")
foreach(_row IN LISTS KELBRANO_BACKENDS)
  string(REPLACE "|" ";" _row "${_row}")
  list(GET _row 0 _name)
  list(GET _row 1 _when)
  list(GET _row 2 _kind)
  string(REPLACE " " ";" _when "${_when}")
  if(${_when} AND NOT _kind STREQUAL "test" AND NOT KELBRANO_BACKEND)
    set(KELBRANO_BACKEND "${_name}")
    set(KELBRANO_BACKEND_KIND "${_kind}")
  endif()
endforeach()
if(NOT KELBRANO_BACKEND)
  message(FATAL_ERROR "No backend of platform/shell/backends.cmake builds here")
endif()
# The module the program loads, when the backend is one.
set(KELBRANO_BACKEND_MODULE "")
if(KELBRANO_BACKEND_KIND STREQUAL "module")
  set(KELBRANO_BACKEND_MODULE "kelbrano_shell_${KELBRANO_BACKEND}")
  set(KELBRANO_BACKEND_MODULE_FILE "kelbrano-shell-${KELBRANO_BACKEND}.so")
endif()
message(STATUS "Shell backend: ${KELBRANO_BACKEND} (${KELBRANO_BACKEND_KIND})")
