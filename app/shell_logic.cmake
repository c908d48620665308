# Rules of the shell that need no display: paths, the asset allow-list, byte ranges, the
# bridge's routing, the single-instance lock, protocol and server, the command line and the
# Discord sign-in's loopback.
# They need GLib and the core only, so the sanitizer builds and the fuzzers build and test
# them too, without the desktop's libraries. Included from the top level.

pkg_check_modules(QUOM_GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gio-unix-2.0)
# The HTTP library WebKitGTK itself runs on: the Discord sign-in's loopback listener and
# its request to the Service.
pkg_check_modules(QUOM_SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)

set(quom_shell_src ${CMAKE_CURRENT_LIST_DIR}/src)
add_library(quom_shell_logic STATIC
  ${quom_shell_src}/asset_scope.cpp
  ${quom_shell_src}/command_line.cpp
  ${quom_shell_src}/content_type.cpp
  ${quom_shell_src}/discord_sign_in.cpp
  ${quom_shell_src}/event_text.cpp
  ${quom_shell_src}/http_range.cpp
  ${quom_shell_src}/instance_client.cpp
  ${quom_shell_src}/instance_lock.cpp
  ${quom_shell_src}/instance_protocol.cpp
  ${quom_shell_src}/instance_server.cpp
  ${quom_shell_src}/ipc_route.cpp
  ${quom_shell_src}/page_policy.cpp
  ${quom_shell_src}/render_policy.cpp
  ${quom_shell_src}/service_url.cpp
  ${quom_shell_src}/tray_actions.cpp
  ${quom_shell_src}/xdg_dirs.cpp)
target_include_directories(quom_shell_logic PUBLIC ${quom_shell_src})
target_link_libraries(quom_shell_logic PUBLIC quom_core PkgConfig::QUOM_GLIB PkgConfig::QUOM_SOUP)
target_compile_options(quom_shell_logic PRIVATE ${QUOM_WARNINGS})
# Where the QUOM Service is, for this build; QUOM_SERVICE_URL in the environment overrides it.
set(QUOM_SERVICE_URL "http://127.0.0.1:8787" CACHE STRING "Base URL of the QUOM Service the program talks to")
set_source_files_properties(${quom_shell_src}/service_url.cpp PROPERTIES COMPILE_DEFINITIONS
                            "QUOM_SERVICE_URL=\"${QUOM_SERVICE_URL}\"")

# Tests of the shell's rules (no display needed).
file(GLOB quom_shell_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/*_test.cpp)
foreach(src ${quom_shell_tests})
  get_filename_component(name ${src} NAME_WE)
  add_executable(shell_${name} ${src})
  target_link_libraries(shell_${name} PRIVATE quom_shell_logic GTest::gtest GTest::gtest_main)
  target_compile_options(shell_${name} PRIVATE ${QUOM_WARNINGS})
  gtest_discover_tests(shell_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endforeach()
