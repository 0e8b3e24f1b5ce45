# Records what the Linux build's asset handler answers (its
# kelbrano-asset-dump) for each path below the app asset origin, so that the
# Windows tests can compare the web view's answers with it.
#
#   cmake -DDUMP=<kelbrano-asset-dump> -DOUT=<folder> -DPATHS=<path|path|...> -P linux_assets.cmake
# Writes <folder>/<n>.txt (the dump with --headers) and <folder>/index.txt,
# one "<n> <path>" line each.

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
string(REPLACE "|" ";" _paths "${PATHS}")
set(_index "")
set(_n 0)
foreach(_path IN LISTS _paths)
  math(EXPR _n "${_n} + 1")
  execute_process(COMMAND "${DUMP}" --headers "kelbrano://localhost${_path}"
                  OUTPUT_FILE "${OUT}/${_n}.txt" RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "kelbrano-asset-dump failed for ${_path}")
  endif()
  string(APPEND _index "${_n} ${_path}\n")
endforeach()
file(WRITE "${OUT}/index.txt" "${_index}")
