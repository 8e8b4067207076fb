# The web UI: Vite builds web/ into web/dist whenever one of its sources changes. Consumers of
# web/dist depend on the target sondrel_web_build and, for their own custom commands to rerun
# after a rebuild, on the file ${SONDREL_WEB_STAMP}.
find_program(NPM_PROGRAM npm)
if(NOT NPM_PROGRAM)
  message(WARNING "npm not found: the web UI is not built (scripts/setup installs it)")
  return()
endif()

set(SONDREL_WEB_DIR "${PROJECT_SOURCE_DIR}/web")
set(SONDREL_WEB_DIST "${SONDREL_WEB_DIR}/dist")
set(SONDREL_WEB_STAMP "${CMAKE_BINARY_DIR}/web_build.stamp")

file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS
  "${SONDREL_WEB_DIR}/src/*" "${SONDREL_WEB_DIR}/public/*")
list(APPEND web_sources
  "${SONDREL_WEB_DIR}/index.html" "${SONDREL_WEB_DIR}/package.json"
  "${SONDREL_WEB_DIR}/package-lock.json" "${SONDREL_WEB_DIR}/tsconfig.json"
  "${SONDREL_WEB_DIR}/vite.config.ts")

add_custom_command(
  OUTPUT "${SONDREL_WEB_STAMP}"
  COMMAND sh -c "test -d node_modules || { echo 'web/node_modules is missing' >&2; exit 1; }"
  COMMAND "${NPM_PROGRAM}" run build --silent
  COMMAND "${CMAKE_COMMAND}" -E touch "${SONDREL_WEB_STAMP}"
  WORKING_DIRECTORY "${SONDREL_WEB_DIR}"
  DEPENDS ${web_sources}
  COMMENT "Building the web UI into web/dist"
  VERBATIM)
add_custom_target(sondrel_web_build DEPENDS "${SONDREL_WEB_STAMP}")
