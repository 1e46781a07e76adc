# Real-window tests: the app under its own Xvfb and session bus, another X client for drag
# and drop, and the page's bridge module compiled for injection through WebDriver.
pkg_check_modules(E2E_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(pixmint_dnd_helper ${CMAKE_CURRENT_SOURCE_DIR}/e2e/helpers/dnd_helper.c)
target_link_libraries(pixmint_dnd_helper PRIVATE PkgConfig::E2E_GTK)

set(E2E_BRIDGE_JS ${CMAKE_CURRENT_BINARY_DIR}/pixmint-bridge.js)
file(GLOB E2E_BRIDGE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/src/bridge/*.ts)
add_custom_command(
  OUTPUT ${E2E_BRIDGE_JS}
  COMMAND ${PROJECT_SOURCE_DIR}/ui/node_modules/.bin/rolldown src/bridge/index.ts -f iife -n PixmintBridge
          -p browser -o ${E2E_BRIDGE_JS} --logLevel silent
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui
  DEPENDS ${E2E_BRIDGE_SOURCES}
  VERBATIM)
add_custom_target(pixmint_bridge_js DEPENDS ${E2E_BRIDGE_JS})

find_package(nlohmann_json REQUIRED)
add_library(pixmint_e2e_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/e2e/support/desktop.cpp)
target_include_directories(pixmint_e2e_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
target_link_libraries(pixmint_e2e_support PUBLIC pixmint_image nlohmann_json::nlohmann_json)
target_compile_definitions(pixmint_e2e_support PUBLIC
  PIXMINT_BRIDGE_JS="${E2E_BRIDGE_JS}"
  PIXMINT_DND_HELPER="$<TARGET_FILE:pixmint_dnd_helper>")
add_dependencies(pixmint_e2e_support pixmint_bridge_js pixmint_dnd_helper)
