# The GTK 3 + WebKitGTK 4.1 backend, the module kelbrano-shell-gtk.so.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBRANO_GTK REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0 gtk+-unix-print-3.0 webkit2gtk-4.1 libsoup-3.0)

# The engine's set-up (the web context, the cache folder, the languages),
# a library of its own that the module and the start-up benchmark's
# reference program link; and its compilation of the navigation rules,
# one that the module and the engine's own tests link.
set(_engine "${KELBRANO_BACKEND_DIR}/web_context.cpp" "${KELBRANO_BACKEND_DIR}/cache_folder.cpp"
            "${KELBRANO_BACKEND_DIR}/languages.cpp")
set(_rules "${KELBRANO_BACKEND_DIR}/navigation_filter.cpp")
file(GLOB _module CONFIGURE_DEPENDS "${KELBRANO_BACKEND_DIR}/*.cpp")
list(REMOVE_ITEM _module ${_engine} ${_rules})

add_library(kelbrano_shell_gtk_engine STATIC ${_engine})
set_target_properties(kelbrano_shell_gtk_engine PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(kelbrano_shell_gtk_engine PUBLIC "${PROJECT_SOURCE_DIR}/platform")
target_link_libraries(kelbrano_shell_gtk_engine PUBLIC PkgConfig::KELBRANO_GTK)
add_library(kelbrano_shell_gtk_rules STATIC ${_rules})
set_target_properties(kelbrano_shell_gtk_rules PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(kelbrano_shell_gtk_rules PUBLIC "${PROJECT_SOURCE_DIR}/platform"
  $<TARGET_PROPERTY:kelbrano_url,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(kelbrano_shell_gtk_rules PUBLIC kelbrano_shell_gtk_engine)

# The module's references to the shell's own code are resolved against
# the program that loads it.
add_library(kelbrano_shell_gtk MODULE ${_module})
set_target_properties(kelbrano_shell_gtk PROPERTIES
  OUTPUT_NAME "kelbrano-shell-${KELBRANO_BACKEND}" PREFIX "" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
target_include_directories(kelbrano_shell_gtk PRIVATE "${PROJECT_SOURCE_DIR}/platform"
  $<TARGET_PROPERTY:kelbrano_url,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(kelbrano_shell_gtk PRIVATE kelbrano_shell_gtk_rules kelbrano_shell_gtk_engine
                                                PkgConfig::KELBRANO_GTK nlohmann_json::nlohmann_json)
