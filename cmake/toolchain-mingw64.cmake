# Cross build for 64-bit Windows with Debian's mingw-w64 (GCC, posix threads).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DKELBRANO_HOST_TOOLS=<native build>/tools-bin -DKELBRANO_BUILD_TESTS=ON
#
# Test programs run under Wine through tools/wine/run.sh, in a private Wine
# prefix below the build folder (KELBRANO_WINE_PREFIX).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kb_triple x86_64-w64-mingw32)
# The plain ${_kb_triple}-g++ is the win32-threads variant, whose std::thread
# and std::mutex do not exist; the -posix variant has them (winpthreads).
set(CMAKE_C_COMPILER ${_kb_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kb_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_kb_triple}-windres)
# Resource scripts are UTF-8.
set(CMAKE_RC_FLAGS_INIT "-c 65001")

set(CMAKE_FIND_ROOT_PATH /usr/${_kb_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: no libgcc, libstdc++ or winpthread DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

get_filename_component(_kb_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(KELBRANO_WINE_RUN "${_kb_root}/tools/wine/run.sh")
set(KELBRANO_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(CMAKE_CROSSCOMPILING_EMULATOR "${KELBRANO_WINE_RUN};--prefix;${KELBRANO_WINE_PREFIX}")

# Header-only and source packages of Debian, made usable by the cross build.
set(nlohmann_json_DIR "${CMAKE_CURRENT_LIST_DIR}/mingw64" CACHE PATH "")
set(GTest_DIR "${CMAKE_CURRENT_LIST_DIR}/mingw64" CACHE PATH "")
