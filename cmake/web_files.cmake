# The built web UI, compressed into the executable as library sondrel_web_files.
#
# The folder is ${SONDREL_WEB_DIST}. When the project has a target sondrel_web_build that
# produces it, the table is regenerated after that target; without one, and while the folder has
# no index.html, a small placeholder page is embedded instead so that the build always works.
# The generator runs on every build and rewrites nothing when the folder's files are unchanged.

set(SONDREL_WEB_DIST "${CMAKE_SOURCE_DIR}/web/dist" CACHE PATH "Built web UI to embed")

pkg_check_modules(embed_web_pkgs REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(sondrel-embed-web ${PROJECT_SOURCE_DIR}/tools/embed_web/embed_web.cpp)
target_link_libraries(sondrel-embed-web PRIVATE PkgConfig::embed_web_pkgs)
sondrel_build_tool(sondrel-embed-web)

set(web_files_dir "${CMAKE_BINARY_DIR}/generated/web_files")
set(web_files_source "${web_files_dir}/embedded_web_files.cpp")
set(web_files_blob "${web_files_dir}/embedded_web_files.bin")
file(MAKE_DIRECTORY "${web_files_dir}")

add_library(sondrel_web_files STATIC "${web_files_source}")
set_source_files_properties("${web_files_source}" PROPERTIES
  GENERATED TRUE OBJECT_DEPENDS "${web_files_blob}" SKIP_PRECOMPILE_HEADERS ON)
# Only the table's headers: the shell layer, which looks the table up, links it into each program.
target_include_directories(sondrel_web_files PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(sondrel_web_files PRIVATE tl::expected)
target_link_libraries(sondrel_shell INTERFACE sondrel_web_files)

# Called once the whole tree is read, so that a sondrel_web_build target defined anywhere counts.
function(sondrel_generate_web_files)
  if(TARGET sondrel_web_build OR EXISTS "${SONDREL_WEB_DIST}/index.html")
    set(folder "${SONDREL_WEB_DIST}")
  else()
    set(folder "${PROJECT_SOURCE_DIR}/tests/fixtures/web_dist")
    message(STATUS "No web UI at ${SONDREL_WEB_DIST}: embedding the placeholder page")
  endif()
  add_custom_target(sondrel_web_files_generate
    COMMAND sondrel-embed-web "${folder}" "${web_files_source}" "${web_files_blob}"
    BYPRODUCTS "${web_files_source}" "${web_files_blob}"
    COMMENT "Embedding the web UI from ${folder}"
    VERBATIM)
  if(TARGET sondrel_web_build)
    add_dependencies(sondrel_web_files_generate sondrel_web_build)
  endif()
  add_dependencies(sondrel_web_files sondrel_web_files_generate)
  # The round-trip test compares the table with the folder it came from.
  if(TARGET test_shell_web)
    target_compile_definitions(test_shell_web PRIVATE SONDREL_WEB_FILES_FOLDER="${folder}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL sondrel_generate_web_files)

# Update settings compiled into the application context. The default key is a placeholder whose
# secret half was never kept, which marks a development build (it never updates itself): a
# release build passes the maker's update-signing public key.
set(SONDREL_UPDATE_SERVER "https://updates.sondrel.app" CACHE STRING
    "Update server the updater asks for /updates/{{target}}.json (default of SONDREL_UPDATE_URL)")
set(updater_placeholder_key
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDg2M0QyQjlEMTVFQ0U1QzUKUldURjVld1ZuU3M5aGxqcVR2WmJwbGgyWDVRWmZqZGFRcyt1em51L25mb2JvdDZHamxXRjFLb0UK")
set(SONDREL_UPDATER_PUBLIC_KEY "${updater_placeholder_key}"
    CACHE STRING "Base64 of the minisign public-key file that update packages are checked against")
# The tests' own key pair, made here in the build folder (never in the source tree) and built in
# instead of the setting above, so that the end-to-end tests can sign packages the app accepts.
option(SONDREL_UPDATER_TEST_KEY "Build in a key pair generated for the tests" OFF)
set(updater_public_key "${SONDREL_UPDATER_PUBLIC_KEY}")
if(SONDREL_UPDATER_TEST_KEY)
  set(SONDREL_UPDATER_TEST_KEY_DIR "${CMAKE_BINARY_DIR}/updater-test-key")
  set(test_key_file "${SONDREL_UPDATER_TEST_KEY_DIR}/minisign.pub")
  if(NOT EXISTS "${test_key_file}")
    find_program(MINISIGN_PROGRAM minisign REQUIRED)
    file(MAKE_DIRECTORY "${SONDREL_UPDATER_TEST_KEY_DIR}")
    execute_process(
      COMMAND "${MINISIGN_PROGRAM}" -G -W -p minisign.pub -s minisign.key
      WORKING_DIRECTORY "${SONDREL_UPDATER_TEST_KEY_DIR}"
      RESULT_VARIABLE made OUTPUT_QUIET)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "minisign could not make the updater test key pair")
    endif()
    # minisign's comment names the key id without leading zeros; the configured key has the
    # 114-byte form whose comment gives all 16 digits after "key: ". The comment is not signed,
    # so rewriting it changes nothing minisign checks.
    file(STRINGS "${test_key_file}" key_lines)
    list(GET key_lines 0 comment)
    list(GET key_lines 1 key_line)
    string(REGEX REPLACE "^.* ([0-9A-Fa-f]+)$" "\\1" key_id "${comment}")
    string(LENGTH "${key_id}" id_length)
    while(id_length LESS 16)
      string(PREPEND key_id "0")
      string(LENGTH "${key_id}" id_length)
    endwhile()
    file(WRITE "${test_key_file}"
      "untrusted comment: minisign public key: ${key_id}\n${key_line}\n")
  endif()
  execute_process(COMMAND base64 -w0 "${SONDREL_UPDATER_TEST_KEY_DIR}/minisign.pub"
    OUTPUT_VARIABLE updater_public_key OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set_property(SOURCE "${PROJECT_SOURCE_DIR}/src/shell/web/app_context.cpp"
  TARGET_DIRECTORY sondrel_shell APPEND PROPERTY
  COMPILE_DEFINITIONS
  "SONDREL_UPDATE_SERVER=\"${SONDREL_UPDATE_SERVER}\""
  "SONDREL_UPDATER_PUBLIC_KEY=\"${updater_public_key}\""
  "SONDREL_UPDATER_PLACEHOLDER_KEY=\"${updater_placeholder_key}\"")
set_property(SOURCE "${PROJECT_SOURCE_DIR}/src/app/service_urls.cpp"
  TARGET_DIRECTORY sondrel_app APPEND PROPERTY
  COMPILE_DEFINITIONS "SONDREL_UPDATE_SERVER=\"${SONDREL_UPDATE_SERVER}\"")
