# Every area of the application is a static library that also backs a QML
# module (Velmora.Core, Velmora.Auth, ...). The plugins of all modules are
# collected here so that the application library imports each one once.
set(QT_QML_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml)
set_property(GLOBAL PROPERTY VELMORA_QML_PLUGINS "")
set_property(GLOBAL PROPERTY VELMORA_QML_PLUGIN_TARGETS "")
set_property(GLOBAL PROPERTY VELMORA_AREA_LIBRARIES "")

# velmora_add_area(<target> URI <uri> [QML_FILES ...] [SOURCES ...] [RESOURCES ...]
#                  [LIBRARIES ...] [IMPORTS ...] [DEPENDENCIES ...])
# Every module depends on QtQuick, whose value types (color, font) its C++ types expose.
function(velmora_add_area target)
  cmake_parse_arguments(ARG "" "URI" "QML_FILES;SOURCES;RESOURCES;LIBRARIES;IMPORTS;DEPENDENCIES" ${ARGN})
  qt_add_library(${target} STATIC)
  qt_add_qml_module(${target}
    URI ${ARG_URI}
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    QML_FILES ${ARG_QML_FILES}
    SOURCES ${ARG_SOURCES}
    RESOURCES ${ARG_RESOURCES}
    IMPORTS ${ARG_IMPORTS}
    DEPENDENCIES QtQuick ${ARG_DEPENDENCIES}
  )
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/app)
  target_link_libraries(${target} PUBLIC ${ARG_LIBRARIES} PRIVATE velmora_warnings velmora_strict_strings)
  # Screen states derive from the kit's types: the type registration finds
  # their bases only among the libraries linked directly.
  if(NOT target STREQUAL "velmora_core")
    target_link_libraries(${target} PUBLIC velmora_core)
  endif()
  string(REPLACE "." "_" plugin_class "${ARG_URI}")
  set_property(GLOBAL APPEND PROPERTY VELMORA_QML_PLUGINS "${plugin_class}Plugin")
  set_property(GLOBAL APPEND PROPERTY VELMORA_QML_PLUGIN_TARGETS "${target}plugin")
  if(NOT target STREQUAL "velmora_app")
    set_property(GLOBAL APPEND PROPERTY VELMORA_AREA_LIBRARIES ${target})
  endif()
endfunction()

# A plain C++ library of the application (no QML types of its own).
function(velmora_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/app)
  target_link_libraries(${target} PUBLIC ${ARG_LIBRARIES} PRIVATE velmora_warnings velmora_strict_strings)
  set_property(GLOBAL APPEND PROPERTY VELMORA_AREA_LIBRARIES ${target})
endfunction()
