# Stages web/ and src/scripts/ into the build tree with the deployment's values filled in
# (@NAME@ markers), copies the fonts from node_modules, and compiles everything into a
# generated source file of byte arrays for the launcher.
#
#   ${VOMLAR_STAGE_DIR}/web/...      the launcher page as served (also by vomlar-service under /app)
#   ${VOMLAR_STAGE_DIR}/scripts/...  the page-script templates, placeholders for the composer left as they are
#   ${VOMLAR_STAGE_DIR}/config.json  the deployment config

set(VOMLAR_STAGE_DIR "${CMAKE_BINARY_DIR}/stage")
set(VOMLAR_NODE_MODULES "${CMAKE_SOURCE_DIR}/node_modules")

file(GLOB_RECURSE VOMLAR_WEB_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/web/*")
list(FILTER VOMLAR_WEB_FILES EXCLUDE REGEX "/web/fonts/")
file(GLOB_RECURSE VOMLAR_SCRIPT_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/scripts/*")
file(GLOB VOMLAR_ICON_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/core/icons/*.png")

add_executable(vomlar_embed cmake/embed.cpp)

set(VOMLAR_STAGE_STAMP "${VOMLAR_STAGE_DIR}/.stamp")
add_custom_command(
  OUTPUT "${VOMLAR_STAGE_STAMP}"
  COMMAND ${CMAKE_COMMAND}
          -DCONFIG=${VOMLAR_CONFIG}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DSTAGE_DIR=${VOMLAR_STAGE_DIR}
          -DNODE_MODULES=${VOMLAR_NODE_MODULES}
          -P ${CMAKE_SOURCE_DIR}/cmake/StageAssets.cmake
  COMMAND ${CMAKE_COMMAND} -E touch "${VOMLAR_STAGE_STAMP}"
  DEPENDS ${VOMLAR_WEB_FILES} ${VOMLAR_SCRIPT_FILES} ${VOMLAR_ICON_FILES} "${VOMLAR_CONFIG}" "${CMAKE_SOURCE_DIR}/cmake/StageAssets.cmake"
  COMMENT "Staging launcher page and page scripts (${VOMLAR_DEPLOYMENT})"
  VERBATIM)
add_custom_target(vomlar_stage ALL DEPENDS "${VOMLAR_STAGE_STAMP}")

# The embedding step (stage → generated source) sits in src/CMakeLists.txt, beside its target.
