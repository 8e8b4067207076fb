# sondrel_gtest_groups(<target> [FILTER <gtest filter>] [PROPERTIES <name> <value>...])
#
# Registers a GoogleTest program's cases with CTest as gtest_discover_tests does, but with the quick
# cases run together in one process: see cmake/gtest_groups.py for why and how they are grouped.
# The cases are listed right after each link, so that the listings run beside the rest of the
# build rather than one after another when CTest starts; CTest lists them again only where the
# recorded times have changed since.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(SONDREL_GTEST_GROUPS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gtest_groups.py")
set(SONDREL_GTEST_TIMES "${PROJECT_SOURCE_DIR}/tests/case-times.txt")

function(sondrel_gtest_groups target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILTER" "PROPERTIES")
  get_property(count TARGET ${target} PROPERTY SONDREL_GTEST_GROUP_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY SONDREL_GTEST_GROUP_COUNT ${count})

  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_groups${count}")
  set(exe "$<TARGET_FILE:${target}>")
  string(REPLACE ";" "|" properties "${arg_PROPERTIES}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${Python3_EXECUTABLE}" "${SONDREL_GTEST_GROUPS_SCRIPT}" "${exe}" "${arg_FILTER}"
      "${SONDREL_GTEST_TIMES}" "${CMAKE_CURRENT_BINARY_DIR}" "${base}_tests.cmake" "${properties}"
    VERBATIM)
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "
if(EXISTS [==[${exe}]==])
  if(NOT EXISTS [==[${base}_tests.cmake]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[${exe}]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[${SONDREL_GTEST_TIMES}]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    execute_process(COMMAND [==[${Python3_EXECUTABLE}]==] [==[${SONDREL_GTEST_GROUPS_SCRIPT}]==]
      [==[${exe}]==] [==[${arg_FILTER}]==] [==[${SONDREL_GTEST_TIMES}]==]
      [==[${CMAKE_CURRENT_BINARY_DIR}]==] [==[${base}_tests.cmake]==] [==[${properties}]==]
      RESULT_VARIABLE listed)
    if(NOT listed EQUAL 0)
      file(REMOVE [==[${base}_tests.cmake]==])
      message(FATAL_ERROR \"Could not list the cases of ${target}\")
    endif()
  endif()
  include([==[${base}_tests.cmake]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
