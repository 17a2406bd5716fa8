# The client's plug-ins, declared once: in load order, each as TARGET or
# TARGET=LOGKEY (a plug-in with a log of its own names its key). The plug-in
# list OBPlugin.xml, the program folder's target zavo_client and the tests
# that start the whole client follow from this table.
set(ZAVO_PLUGIN_TABLE
  OrboComm
  OrboRcCore
  OrboRequestCore=OrboReqCore
  OrboNetwork=NetworkLog
  OrboChatRoom
  OrboLiveCore=OrboLiveCore
  OrboLiveRoom
  OrboMainFrame=ORBOMAINFRAME)

set(ZAVO_PLUGINS "")
foreach(entry ${ZAVO_PLUGIN_TABLE})
  string(REGEX REPLACE "=.*" "" name ${entry})
  list(APPEND ZAVO_PLUGINS ${name})
endforeach()

# The complete program folder: launcher, core, plug-ins and skins. Tests that
# load plug-ins from it or start the real client depend on this one target.
add_custom_target(zavo_client)
add_dependencies(zavo_client Zavo OrboAppCore zavo_skins ${ZAVO_PLUGINS})

# Written once every folder is known, since the plug-ins' folders come after
# this file; a table entry that names no target is an error.
function(zavo_write_plugin_list)
  set(items "")
  foreach(entry ${ZAVO_PLUGIN_TABLE})
    string(REGEX MATCH "^([^=]+)(=(.*))?$" _ ${entry})
    set(name ${CMAKE_MATCH_1})
    set(key "${CMAKE_MATCH_3}")
    if(NOT TARGET ${name})
      message(FATAL_ERROR "cmake/Plugins.cmake names ${name}, which no folder builds")
    endif()
    if(key STREQUAL "")
      string(APPEND items "    <item type=\"plugin\" name=\"${name}\">${name}.dll</item>\n")
    else()
      string(APPEND items "    <item type=\"plugin\" name=\"${name}\" log=\"1\" logkey=\"${key}\" loglevel=\"7\">${name}.dll</item>\n")
    endif()
  endforeach()
  set(content "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<orbo>\n  <appplugin version=\"${PROJECT_VERSION}\">\n${items}  </appplugin>\n  <basemodule>\n    <item log=\"1\" logkey=\"Orbo\" loglevel=\"7\"/>\n  </basemodule>\n</orbo>\n")
  file(CONFIGURE OUTPUT ${ZAVO_BIN_DIR}/OBPlugin.xml CONTENT "${content}" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zavo_write_plugin_list)
