# The web UI's TypeScript declarations of the core's commands, records, replies and events,
# written by tools/web_types from the command table and the records' field lists. The file is
# kept in the web tree (and committed, so that the web checks work without a C++ build); every
# build rewrites it when the core's side changed, before the web UI is built.
# The modules that own the tables link the shell, whose embedded web files come after the web
# build; the tool therefore compiles the two table sources it needs itself.
add_executable(sondrel-web-types
  ${PROJECT_SOURCE_DIR}/tools/web_types/web_types.cpp
  ${PROJECT_SOURCE_DIR}/src/bridge/command_table.cpp
  ${PROJECT_SOURCE_DIR}/src/native_auth/records.cpp)
target_include_directories(sondrel-web-types PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(sondrel-web-types PRIVATE sondrel_base)
sondrel_build_tool(sondrel-web-types)

set(SONDREL_WEB_TYPES "${PROJECT_SOURCE_DIR}/web/src/foundation/core/coreTypes.generated.ts")
add_custom_target(sondrel_web_types ALL
  COMMAND sondrel-web-types "${SONDREL_WEB_TYPES}"
  COMMENT "Writing the web UI's core types"
  VERBATIM)
if(TARGET sondrel_web_build)
  add_dependencies(sondrel_web_build sondrel_web_types)
endif()
