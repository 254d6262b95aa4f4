# The web build output (web/dist) and the shell configuration become one generated C++ source
# compiled into norvane_shell: the front-end is served from memory, never read from disk.
set(NORVANE_WEB_DIST ${CMAKE_SOURCE_DIR}/web/dist)
if(NOT EXISTS ${NORVANE_WEB_DIST}/index.html)
  message(FATAL_ERROR "web/dist/index.html is missing: run the web build first (make web, or: cd web && npm run build)")
endif()

add_executable(norvane_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp ${CMAKE_SOURCE_DIR}/src/shell/asset_pack.cpp)
target_include_directories(norvane_embed_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(norvane_embed_assets PRIVATE PkgConfig::BROTLI)
norvane_warnings(norvane_embed_assets)

file(GLOB_RECURSE NORVANE_WEB_DIST_FILES CONFIGURE_DEPENDS ${NORVANE_WEB_DIST}/*)
set(NORVANE_SHELL_CONFIG_FILES
  ${CMAKE_SOURCE_DIR}/config/shell.json
  ${CMAKE_SOURCE_DIR}/config/capabilities/main-capability.json
  ${CMAKE_SOURCE_DIR}/config/icons/32x32.png
  ${CMAKE_SOURCE_DIR}/config/icons/128x128.png)
set(NORVANE_ASSET_SOURCE ${CMAKE_BINARY_DIR}/generated/shell/embedded_assets.cpp)

add_custom_command(
  OUTPUT ${NORVANE_ASSET_SOURCE}
  COMMAND norvane_embed_assets
    --out ${NORVANE_ASSET_SOURCE}
    --dist ${NORVANE_WEB_DIST}
    --file /icons/32x32.png=${CMAKE_SOURCE_DIR}/config/icons/32x32.png
    --file /icons/128x128.png=${CMAKE_SOURCE_DIR}/config/icons/128x128.png
    --config shell.json=${CMAKE_SOURCE_DIR}/config/shell.json
    --config capabilities/main-capability.json=${CMAKE_SOURCE_DIR}/config/capabilities/main-capability.json
  DEPENDS norvane_embed_assets ${NORVANE_WEB_DIST_FILES} ${NORVANE_SHELL_CONFIG_FILES}
  COMMENT "Embedding the web build output"
  VERBATIM)
add_custom_target(norvane_web_assets DEPENDS ${NORVANE_ASSET_SOURCE})

set(NORVANE_GENERATED_SOURCES ${NORVANE_ASSET_SOURCE})
set(NORVANE_ASSET_DEPENDS norvane_web_assets)
