# What the Qt programs need when built for Windows against the static Qt of
# tools/build-qt-windows.sh: the JSON headers, and the static plugins each
# executable imports.

# nlohmann/json is header-only and the host's headers serve; but the host's
# /usr/include also holds its C library, which must never reach the Windows
# compiler, so only the nlohmann folder is linked into a folder of its own.
find_package(nlohmann_json 3.10 QUIET)
if(NOT nlohmann_json_FOUND AND NOT TARGET nlohmann_json::nlohmann_json)
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
  endif()
  set(TESSAREL_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${TESSAREL_HOST_HEADERS})
  file(CREATE_LINK /usr/include/nlohmann ${TESSAREL_HOST_HEADERS}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${TESSAREL_HOST_HEADERS})
  set(nlohmann_json_FOUND TRUE)
endif()

# A static Qt links only the default platform plugin by itself. Every program
# gets the Windows platform, the offscreen one (tests and pictures without a
# display; Wine ignores QT_QPA_PLATFORM otherwise) and the minimal one, the
# Windows styles, the Schannel TLS backend and the ICO image reader (PNG is
# built into Qt).
# Only the plugins of the Qt modules found where the target is made are named
# (a program on Qt Gui alone has no styles or TLS).
function(tessarel_import_windows_plugins target)
  set(plugins)
  foreach(plugin QWindowsIntegrationPlugin QOffscreenIntegrationPlugin QMinimalIntegrationPlugin
                 QWindowsVistaStylePlugin QSchannelBackendPlugin QICOPlugin)
    if(TARGET Qt6::${plugin})
      list(APPEND plugins Qt6::${plugin})
    endif()
  endforeach()
  qt_import_plugins(${target} INCLUDE ${plugins})
endfunction()

# The version texts of backup/include/product.hpp, for the resources and the installer.
file(STRINGS ${PROJECT_SOURCE_DIR}/backup/include/product.hpp TESSAREL_CONSTANT_LINES
     REGEX "inline constexpr std::string_view (APP_VERSION|APP_BUILD|COPYRIGHT) = ")
foreach(line IN LISTS TESSAREL_CONSTANT_LINES)
  if(line MATCHES "(APP_VERSION|APP_BUILD|COPYRIGHT) = \"([^\"]*)\"")
    set(TESSAREL_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT TESSAREL_APP_VERSION OR NOT TESSAREL_APP_BUILD)
  message(FATAL_ERROR "APP_VERSION or APP_BUILD not found in backup/include/product.hpp")
endif()
# "0.8 Beta", build 4: 0,8,0,4 for the numeric version fields.
string(REGEX MATCHALL "[0-9]+" TESSAREL_VERSION_NUMBERS "${TESSAREL_APP_VERSION}")
list(APPEND TESSAREL_VERSION_NUMBERS 0 0 0)
list(SUBLIST TESSAREL_VERSION_NUMBERS 0 3 TESSAREL_VERSION_NUMBERS)
list(APPEND TESSAREL_VERSION_NUMBERS ${TESSAREL_APP_BUILD})
string(JOIN "," TESSAREL_VERSION_COMMAS ${TESSAREL_VERSION_NUMBERS})
set(TESSAREL_APP_VERSION "${TESSAREL_APP_VERSION}" CACHE INTERNAL "Version text of the program")

# The icon, the version information and the manifest of a Windows executable.
function(tessarel_windows_resources target)
  set(TESSAREL_ICON_FILE ${PROJECT_SOURCE_DIR}/assets/tessarel.ico)
  set(TESSAREL_MANIFEST_FILE ${PROJECT_SOURCE_DIR}/packaging/windows/KVO_Tessarel.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/KVO_Tessarel.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${TESSAREL_ICON_FILE} ${TESSAREL_MANIFEST_FILE})
endfunction()
