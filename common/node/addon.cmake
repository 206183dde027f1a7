# The Node-API addons' build, shared by the project's build and the addons'
# own (addons/, with cmake-js): Node-API's headers as zem_node_api, and
#   zem_add_addon(<name> SOURCES <files>... LINK <libraries>... [INSTALL])
# for a <name>.node module that shows the host its two entry points only;
# INSTALL puts it under lib/zembra/node (test twins are never installed).
# Set ZEM_NODE_API_INCLUDE_DIR before including this file.
include(GNUInstallDirs)
set(ZEM_ADDON_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/exports.map)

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
