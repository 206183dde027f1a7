# Run by ctest each time it reads the build's tests (a TEST_INCLUDE_FILES
# script that zem_add_node_tests() in addon.cmake sets up): one test per
# case of every *.test.js file in ZEM_NODE_TESTS_DIR, named
# <prefix>.<file>.<case>, so a file added later needs no registration.
# A file's cases are listed by running it with the reporter test_cases.js
# and no case matching; the list is kept until the file, the reporter, this
# script or the settings change. A file that cannot be listed (an addon not
# built, a module missing) becomes one test that runs it whole, and shows
# why.
#
# Set by the settings file: ZEM_NODE_TESTS_PREFIX, _DIR, _WORKING_DIRECTORY,
# _ENVIRONMENT, _LABELS, _TIMEOUT, _LISTS (a folder for the lists),
# _SETTINGS (the settings file), ZEM_NODE_EXECUTABLE, ZEM_NODE_REPORTER,
# ZEM_NODE_CMAKE.

# One test: the file's case that `pattern` names, or all of it when the
# pattern is empty. (Arguments go through by name: a case's name or
# pattern may hold a semicolon, which ARGN would split.)
function(zem_node_test name file pattern)
  if(pattern STREQUAL "")
    add_test("${name}" "${ZEM_NODE_EXECUTABLE}" "--test-reporter=${ZEM_NODE_REPORTER}" "${file}")
  else()
    add_test("${name}" "${ZEM_NODE_EXECUTABLE}" "--test-reporter=${ZEM_NODE_REPORTER}" "--test-name-pattern=${pattern}"
             "${file}")
  endif()
  # Cases of one prefix run one at a time, as one runner ran their files.
  set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${ZEM_NODE_TESTS_ENVIRONMENT}"
                       WORKING_DIRECTORY "${ZEM_NODE_TESTS_WORKING_DIRECTORY}" LABELS "${ZEM_NODE_TESTS_LABELS}"
                       TIMEOUT "${ZEM_NODE_TESTS_TIMEOUT}" RESOURCE_LOCK "${ZEM_NODE_TESTS_PREFIX}" SKIP_RETURN_CODE 77)
endfunction()

set(ZEM_NODE_TESTS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# Called by a file's list.
function(zem_node_case name pattern)
  zem_node_test("${ZEM_NODE_TESTS_PREFIX}.${stem}.${name}" "${file}" "${pattern}")
endfunction()

# A function, so that its variables stay its own.
function(zem_node_tests)
  file(GLOB files "${ZEM_NODE_TESTS_DIR}/*.test.js")
  foreach(file IN LISTS files)
    get_filename_component(stem "${file}" NAME)
    string(REGEX REPLACE "\\.test\\.js$" "" stem "${stem}")
    set(list "${ZEM_NODE_TESTS_LISTS}/${stem}.cmake")
    set(current TRUE)
    foreach(source "${file}" "${ZEM_NODE_REPORTER}" "${ZEM_NODE_TESTS_SCRIPT}" "${ZEM_NODE_TESTS_SETTINGS}")
      # Also when both have the same time: the list may be older.
      if(NOT EXISTS "${list}" OR "${source}" IS_NEWER_THAN "${list}")
        set(current FALSE)
      endif()
    endforeach()
    if(NOT current)
      # Another ctest may list the same file at the same time.
      string(RANDOM LENGTH 8 part)
      set(part "${list}.${part}")
      execute_process(
        COMMAND "${ZEM_NODE_CMAKE}" -E env ${ZEM_NODE_TESTS_ENVIRONMENT} ZEM_TEST_CASES=list
                "${ZEM_NODE_EXECUTABLE}" "--test-reporter=${ZEM_NODE_REPORTER}" "--test-reporter-destination=${part}"
                "--test-name-pattern=(?!)" "${file}"
        WORKING_DIRECTORY "${ZEM_NODE_TESTS_WORKING_DIRECTORY}"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 120)
      if(status EQUAL 0 AND EXISTS "${part}")
        file(RENAME "${part}" "${list}")
      else()
        file(REMOVE "${part}" "${list}")
        string(LENGTH "${output}" length)
        if(length GREATER 2000)
          math(EXPR length "${length} - 2000")
          string(SUBSTRING "${output}" ${length} -1 output)
        endif()
        message(WARNING "${file}: its cases could not be listed (${status}); it runs as one test, "
                        "${ZEM_NODE_TESTS_PREFIX}.${stem}:\n${output}")
      endif()
    endif()
    if(EXISTS "${list}")
      include("${list}")
    else()
      zem_node_test("${ZEM_NODE_TESTS_PREFIX}.${stem}" "${file}" "")
    endif()
  endforeach()
endfunction()

zem_node_tests()
