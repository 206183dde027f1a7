# The Node-API addons' build, shared by the project's build and the addons'
# own (addons/, with cmake-js): Node-API's headers as zem_node_api, and
#   zem_add_addon(<name> SOURCES <files>... LINK <libraries>... [INSTALL])
# for a <name>.node module that shows the host its two entry points only;
# INSTALL puts it under lib/zembra/node (test twins are never installed),
# and zem_add_node_tests() (below) for their JavaScript tests.
# Set ZEM_NODE_API_INCLUDE_DIR before including this file.
include(GNUInstallDirs)
set(ZEM_ADDON_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/exports.map)
set(ZEM_NODE_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(zem_node_api INTERFACE)
target_include_directories(zem_node_api SYSTEM INTERFACE ${ZEM_NODE_API_INCLUDE_DIR})
target_include_directories(zem_node_api INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../..)
target_compile_definitions(zem_node_api INTERFACE NAPI_VERSION=8)

function(zem_add_addon name)
  cmake_parse_arguments(ARG "INSTALL" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zem_node_api ${ARG_LINK})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".node" CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON LINK_DEPENDS ${ZEM_ADDON_EXPORTS})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${ZEM_ADDON_EXPORTS}")
  if(ARG_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zembra/node
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endfunction()

# zem_add_node_tests(<prefix> DIR <folder> [WORKING_DIRECTORY <folder>]
#                    [ENVIRONMENT <VAR=value>...] [LABELS <label>...]
#                    [TIMEOUT <seconds>])
# registers the JavaScript tests of <folder> (its *.test.js files, run by
# Node's test runner) with ctest, one test per case, <prefix>.<file>.<case>.
# The cases are listed when ctest runs (node_tests.cmake), so files and
# cases added later are picked up without configuring again.
find_program(ZEM_NODE_EXECUTABLE node)
function(zem_add_node_tests prefix)
  cmake_parse_arguments(ARG "" "DIR;WORKING_DIRECTORY;TIMEOUT" "ENVIRONMENT;LABELS" ${ARGN})
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${ARG_DIR})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(settings ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_node_tests.cmake)
  set(content "")
  foreach(pair "PREFIX;${prefix}" "DIR;${ARG_DIR}" "WORKING_DIRECTORY;${ARG_WORKING_DIRECTORY}"
               "LABELS;${ARG_LABELS}" "TIMEOUT;${ARG_TIMEOUT}" "LISTS;${CMAKE_CURRENT_BINARY_DIR}/${prefix}_node_tests"
               "SETTINGS;${settings}")
    list(POP_FRONT pair key)
    string(APPEND content "set(ZEM_NODE_TESTS_${key} [==[${pair}]==])\n")
  endforeach()
  # The environment's entries, one a line.
  string(APPEND content "set(ZEM_NODE_TESTS_ENVIRONMENT)\n")
  foreach(entry IN LISTS ARG_ENVIRONMENT)
    string(APPEND content "list(APPEND ZEM_NODE_TESTS_ENVIRONMENT [==[${entry}]==])\n")
  endforeach()
  string(APPEND content "set(ZEM_NODE_EXECUTABLE [==[${ZEM_NODE_EXECUTABLE}]==])\n"
                        "set(ZEM_NODE_REPORTER [==[${ZEM_NODE_SOURCE_DIR}/test_cases.js]==])\n"
                        "set(ZEM_NODE_CMAKE [==[${CMAKE_COMMAND}]==])\n"
                        "include([==[${ZEM_NODE_SOURCE_DIR}/node_tests.cmake]==])\n")
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_node_tests)
  # Written only when it changes: its time says when the lists are stale.
  file(CONFIGURE OUTPUT ${settings} CONTENT "${content}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${settings})
endfunction()
