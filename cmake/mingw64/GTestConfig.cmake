# GoogleTest for the cross build: Debian ships its sources (googletest,
# /usr/src/googletest) but no Windows libraries, so the build compiles them
# with the cross compiler. Gives the targets of GoogleTest's own package.
if(TARGET GTest::gtest)
  return()
endif()
set(_kb_gtest_src "/usr/src/googletest/googletest")
if(NOT EXISTS "${_kb_gtest_src}/CMakeLists.txt")
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE "GoogleTest sources not found at ${_kb_gtest_src} (Debian package googletest)")
  return()
endif()
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${_kb_gtest_src}" "${CMAKE_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
# GoogleTest 1.11 and later define the GTest:: names themselves.
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
set(GTest_FOUND TRUE)
