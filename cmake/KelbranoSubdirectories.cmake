# kelbrano_add_subdirectories([SKIP <folder>...])
#   Adds every folder of the current source folder that has a CMakeLists.txt
#   of its own, in name order, but those named after SKIP.
function(kelbrano_add_subdirectories)
  cmake_parse_arguments(ARG "" "" "SKIP" ${ARGN})
  file(GLOB _folders LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _folders)
  foreach(_folder IN LISTS _folders)
    if(NOT _folder IN_LIST ARG_SKIP AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_folder}/CMakeLists.txt")
      add_subdirectory(${_folder})
    endif()
  endforeach()
endfunction()
