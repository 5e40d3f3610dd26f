# SPDX-License-Identifier: Apache-2.0
# The servo SDK that the servo part is built on, decided here and nowhere else. Included once, by
# servo/CMakeLists.txt after the built-in layer (camarm::builtin_sdk) and the codec (camarm::wire).
#
#   CAMARM_SERVO_SDK          AUTO (the maker's SDK when found, else the built-in layer), MAKER (the
#                             maker's SDK, configuring fails without it) or BUILTIN
#   CAMARM_SERVO_SDK_STANDIN  HEADERS or PACKAGE: this tree's stand-in for the maker's SDK, built and
#                             installed into the build tree during the configure in that install style
#                             of the maker's SDK, and found there first (for the maker-* presets)
#
# Defines camarm::servo_sdk, the one target that the servo code links: the maker's SDK in either of its
# install styles (its CMake package dynamixel_sdk, or its Makefile install of headers in
# <prefix>/include/dynamixel_sdk and libdxl_x64_cpp), or the built-in layer. Also writes the header
# camarm/servo_sdk_choice.hpp, installs what the package config needs to find the same SDK again, gives
# the programs and libraries installed on the maker's SDK an install run path to its library directory
# when the loader would not search there, and sets in the including directory:
#   CAMARM_SERVO_SDK_MAKER        1 when on the maker's SDK, else 0
#   CAMARM_SERVO_SDK_CHOICE_DIR   the include directory of camarm/servo_sdk_choice.hpp
#   CAMARM_SERVO_SDK_PC_*         what camarm-servobus.pc adds for the SDK
# and the global properties CAMARM_SERVO_SDK_USED (for the configure summary) and
# CAMARM_SERVO_SDK_PREFIX (the maker's SDK's install prefix, for the installed package's test).
include_guard(GLOBAL)
include(CamarmScriptSteps)

set(CAMARM_SERVO_SDK AUTO CACHE STRING "Servo SDK: AUTO (the maker's SDK when found, else built-in), MAKER or BUILTIN")
set_property(CACHE CAMARM_SERVO_SDK PROPERTY STRINGS AUTO MAKER BUILTIN)
set(CAMARM_SERVO_SDK_STANDIN "" CACHE STRING
  "For this tree's maker-* presets only: HEADERS or PACKAGE builds the tree's stand-in for the servo maker's SDK (a test double) during the configure, installs it into <build>/sdk-standin-<style>/prefix as the maker's SDK installs in that style, and finds the maker's SDK there first; empty: off")
set_property(CACHE CAMARM_SERVO_SDK_STANDIN PROPERTY STRINGS "" HEADERS PACKAGE)

string(TOUPPER "${CAMARM_SERVO_SDK}" _camarm_sdk_choice)
if(NOT _camarm_sdk_choice MATCHES "^(AUTO|MAKER|BUILTIN)$")
  message(FATAL_ERROR "CAMARM_SERVO_SDK must be AUTO, MAKER or BUILTIN, not '${CAMARM_SERVO_SDK}'")
endif()
string(TOUPPER "${CAMARM_SERVO_SDK_STANDIN}" _camarm_sdk_standin)
if(NOT _camarm_sdk_standin MATCHES "^(|HEADERS|PACKAGE)$")
  message(FATAL_ERROR "CAMARM_SERVO_SDK_STANDIN must be HEADERS, PACKAGE or empty, not '${CAMARM_SERVO_SDK_STANDIN}'")
endif()
if(_camarm_sdk_standin AND _camarm_sdk_choice STREQUAL "BUILTIN")
  message(FATAL_ERROR "CAMARM_SERVO_SDK_STANDIN=${CAMARM_SERVO_SDK_STANDIN} stands in for the maker's SDK, "
    "which CAMARM_SERVO_SDK=BUILTIN does not use: use MAKER or AUTO, or leave CAMARM_SERVO_SDK_STANDIN empty")
endif()

# The stand-in, built and installed now, because the search below needs it installed. The configure runs
# again when a file it is built from changes, so the installed copy never lags behind the tree.
function(_camarm_install_sdk_standin_now style prefix_var)
  string(TOLOWER "${style}" _dir)
  set(_dir "${PROJECT_BINARY_DIR}/sdk-standin-${_dir}")
  message(STATUS "Building the stand-in for the maker's servo SDK (${style} install) in ${_dir}")
  camarm_install_sdk_standin(${style} "${_dir}/build" "${_dir}/prefix"
    -G "${CMAKE_GENERATOR}" "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}" "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
    "-DCAMARM_SANITIZE=${CAMARM_SANITIZE}")
  file(GLOB_RECURSE _inputs LIST_DIRECTORIES false
    "${PROJECT_SOURCE_DIR}/servo/tests/sdk_standin/*" "${PROJECT_SOURCE_DIR}/servo/wire/CMakeLists.txt"
    "${PROJECT_SOURCE_DIR}/servo/wire/include/*" "${PROJECT_SOURCE_DIR}/servo/wire/src/*"
    "${PROJECT_SOURCE_DIR}/cmake/CamarmCompileSettings.cmake")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_inputs})
  set(${prefix_var} "${_dir}/prefix" PARENT_SCOPE)
endfunction()

# Cached search results of an earlier configure count only while they still exist, so that an SDK that
# was removed is no longer used (and one installed since is found); with the stand-in, only results
# inside its prefix count.
function(_camarm_forget_servo_sdk_searches standin_prefix)
  foreach(_var dynamixel_sdk_DIR CAMARM_MAKER_SDK_INCLUDE_DIR CAMARM_MAKER_SDK_LIBRARY)
    set(_value "${${_var}}")
    if(NOT _value)
      continue()
    endif()
    # What must still be there for the result to count.
    if(_var STREQUAL "dynamixel_sdk_DIR")
      file(GLOB _left "${_value}/dynamixel_sdkConfig.cmake" "${_value}/dynamixel_sdk-config.cmake")
    elseif(_var STREQUAL "CAMARM_MAKER_SDK_INCLUDE_DIR")
      file(GLOB _left "${_value}/dynamixel_sdk/dynamixel_sdk.h")
    else()
      file(GLOB _left "${_value}")
    endif()
    string(FIND "${_value}/" "${standin_prefix}/" _at)
    if(NOT _left OR (standin_prefix AND NOT _at EQUAL 0))
      unset(${_var} CACHE)
    endif()
  endforeach()
endfunction()

# _camarm_find_maker_sdk(<standin prefix> <style var> <where var> <target var>): PACKAGE, HEADERS or ""
# (not found), the directory it was found in, and the target to link: dynamixel_sdk::dynamixel_sdk, or
# camarm::maker_servo_sdk made here from the Makefile install with both include styles
# (<dynamixel_sdk/x.h> and "x.h"), as the package config makes it again for a consumer.
function(_camarm_find_maker_sdk standin_prefix style_var where_var target_var)
  set(${style_var} "" PARENT_SCOPE)
  set(${where_var} "" PARENT_SCOPE)
  set(${target_var} "" PARENT_SCOPE)
  # The stand-in, when asked for, is the only place looked at: an SDK installed on this machine must not
  # take its place.
  set(_only_standin "")
  if(standin_prefix)
    set(_only_standin PATHS "${standin_prefix}" NO_DEFAULT_PATH)
  endif()
  find_package(dynamixel_sdk CONFIG QUIET ${_only_standin})
  if(dynamixel_sdk_FOUND AND TARGET dynamixel_sdk::dynamixel_sdk)
    # Visible to the tests at the top of the tree too.
    get_target_property(_global dynamixel_sdk::dynamixel_sdk IMPORTED_GLOBAL)
    if(NOT _global)
      set_target_properties(dynamixel_sdk::dynamixel_sdk PROPERTIES IMPORTED_GLOBAL TRUE)
    endif()
    set(${style_var} PACKAGE PARENT_SCOPE)
    set(${where_var} "${dynamixel_sdk_DIR}" PARENT_SCOPE)
    set(${target_var} dynamixel_sdk::dynamixel_sdk PARENT_SCOPE)
    return()
  endif()
  find_path(CAMARM_MAKER_SDK_INCLUDE_DIR NAMES dynamixel_sdk/dynamixel_sdk.h PATH_SUFFIXES include ${_only_standin})
  find_library(CAMARM_MAKER_SDK_LIBRARY NAMES dxl_x64_cpp dxl_cpp PATH_SUFFIXES lib ${_only_standin})
  if(NOT CAMARM_MAKER_SDK_INCLUDE_DIR OR NOT CAMARM_MAKER_SDK_LIBRARY)
    return()
  endif()
  if(NOT TARGET camarm::maker_servo_sdk)
    # The Makefile install's library has no SONAME: linked by its path, a program would record that path
    # (relative to the build directory) as what it needs, so it is linked by name (-L<dir> -l<name>).
    if(CAMARM_MAKER_SDK_LIBRARY MATCHES "\\.so$")
      add_library(camarm::maker_servo_sdk SHARED IMPORTED GLOBAL)
      set_target_properties(camarm::maker_servo_sdk PROPERTIES IMPORTED_NO_SONAME TRUE)
    else()
      add_library(camarm::maker_servo_sdk UNKNOWN IMPORTED GLOBAL)
    endif()
    set_target_properties(camarm::maker_servo_sdk PROPERTIES
      IMPORTED_LOCATION "${CAMARM_MAKER_SDK_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${CAMARM_MAKER_SDK_INCLUDE_DIR};${CAMARM_MAKER_SDK_INCLUDE_DIR}/dynamixel_sdk")
  endif()
  get_filename_component(_prefix "${CAMARM_MAKER_SDK_INCLUDE_DIR}" DIRECTORY)
  set(${style_var} HEADERS PARENT_SCOPE)
  set(${where_var} "${_prefix}" PARENT_SCOPE)
  set(${target_var} camarm::maker_servo_sdk PARENT_SCOPE)
endfunction()

# What the installed package config needs to find the same SDK again: camarmServoSdk.cmake, which knows
# the style, and for the maker's SDK camarmServoSdkHint.cmake with its place relative to the install
# prefix, written at install time (the prefix is known only then). The consumer's own CMAKE_PREFIX_PATH
# is searched before the hint.
function(_camarm_record_servo_sdk_for_package style where)
  set(CAMARM_SERVO_SDK_STYLE "${style}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/camarmServoSdk.cmake.in" "${PROJECT_BINARY_DIR}/camarmServoSdk.cmake"
    @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/camarmServoSdk.cmake" DESTINATION "${CAMARM_INSTALL_CMAKEDIR}"
    COMPONENT development)
  camarm_add_package_dependency(ServoBus "include(\"\${CMAKE_CURRENT_LIST_DIR}/camarmServoSdk.cmake\")")
  if(NOT style)
    return()
  endif()
  set(_hint "${PROJECT_BINARY_DIR}/CMakeFiles/camarmServoSdkHint.cmake")
  string(CONFIGURE [[
file(RELATIVE_PATH _relative "${CMAKE_INSTALL_PREFIX}" "@where@")
file(WRITE "@_hint@"
  "# Where the servo SDK was when camarm was installed, relative to the install prefix.\n"
  "set(_camarm_servo_sdk_hint \"${_relative}\")\n")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/@CAMARM_INSTALL_CMAKEDIR@" TYPE FILE FILES "@_hint@")
message(STATUS "Servo SDK hint: <prefix>/${_relative}")
]] _code @ONLY)
  install(CODE "${_code}" COMPONENT development)
endfunction()

# --- The decision ----------------------------------------------------------------------------------
set(_camarm_standin_prefix "")
if(_camarm_sdk_standin)
  _camarm_install_sdk_standin_now(${_camarm_sdk_standin} _camarm_standin_prefix)
endif()
_camarm_forget_servo_sdk_searches("${_camarm_standin_prefix}")
set(_camarm_sdk_style "")
set(_camarm_sdk_where "")
set(_camarm_sdk_target "")
if(NOT _camarm_sdk_choice STREQUAL "BUILTIN")
  _camarm_find_maker_sdk("${_camarm_standin_prefix}" _camarm_sdk_style _camarm_sdk_where _camarm_sdk_target)
  if(_camarm_sdk_choice STREQUAL "MAKER" AND NOT _camarm_sdk_style)
    message(FATAL_ERROR "CAMARM_SERVO_SDK=MAKER but the maker's servo SDK was found in neither install "
      "style (CMake package dynamixel_sdk, or dynamixel_sdk/dynamixel_sdk.h with libdxl_x64_cpp). "
      "Set CMAKE_PREFIX_PATH to its install prefix, or use CAMARM_SERVO_SDK=BUILTIN.")
  endif()
endif()

if(_camarm_sdk_style)
  set(CAMARM_SERVO_SDK_MAKER 1)
  set(_camarm_sdk_used "maker's SDK, ${_camarm_sdk_style} style, found at ${_camarm_sdk_where}")
  if(_camarm_sdk_standin)
    string(APPEND _camarm_sdk_used " (the tree's stand-in, CAMARM_SERVO_SDK_STANDIN=${_camarm_sdk_standin};"
      " CAMARM_SERVO_SDK=${CAMARM_SERVO_SDK})")
  else()
    string(APPEND _camarm_sdk_used " (CAMARM_SERVO_SDK=${CAMARM_SERVO_SDK})")
  endif()
elseif(_camarm_sdk_choice STREQUAL "BUILTIN")
  set(CAMARM_SERVO_SDK_MAKER 0)
  set(_camarm_sdk_used "built-in layer (CAMARM_SERVO_SDK=${CAMARM_SERVO_SDK})")
else()
  set(CAMARM_SERVO_SDK_MAKER 0)
  set(_camarm_sdk_used "built-in layer (the maker's SDK was not found; CAMARM_SERVO_SDK=${CAMARM_SERVO_SDK})")
endif()
message(STATUS "Servo SDK: ${_camarm_sdk_used}")
set_property(GLOBAL PROPERTY CAMARM_SERVO_SDK_USED "${_camarm_sdk_used}")

# The header that records the choice for ServoBus.hpp and camarm/servo_sdk.hpp (rewritten only when it
# changes, so that a configure does not make everything that includes it compile again).
set(CAMARM_SERVO_SDK_CHOICE_DIR "${CMAKE_CURRENT_BINARY_DIR}/servo_sdk_choice")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/servo_sdk_choice.hpp"
  "// SPDX-License-Identifier: Apache-2.0\n"
  "// Written by the build: which servo SDK this installation of camarm was built with.\n"
  "#ifndef CAMARM_SERVO_SDK_CHOICE_HPP\n#define CAMARM_SERVO_SDK_CHOICE_HPP\n\n"
  "#define CAMARM_SERVO_SDK_MAKER ${CAMARM_SERVO_SDK_MAKER}\n\n"
  "#endif  // CAMARM_SERVO_SDK_CHOICE_HPP\n")
configure_file("${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/servo_sdk_choice.hpp"
  "${CAMARM_SERVO_SDK_CHOICE_DIR}/camarm/servo_sdk_choice.hpp" COPYONLY)
camarm_install_headers(camarm "${CAMARM_SERVO_SDK_CHOICE_DIR}/camarm/servo_sdk_choice.hpp")

# camarm::servo_sdk, installed with ServoBus, which links it.
add_library(camarm_servo_sdk INTERFACE)
add_library(camarm::servo_sdk ALIAS camarm_servo_sdk)
set_target_properties(camarm_servo_sdk PROPERTIES EXPORT_NAME servo_sdk)
target_include_directories(camarm_servo_sdk INTERFACE
  $<BUILD_INTERFACE:${CAMARM_SERVO_SDK_CHOICE_DIR}>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/servo/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
if(_camarm_sdk_style)
  # Linked by name: the installed package config makes the same target again (camarmServoSdk.cmake.in).
  target_link_libraries(camarm_servo_sdk INTERFACE ${_camarm_sdk_target} rt)
else()
  target_link_libraries(camarm_servo_sdk INTERFACE camarm::builtin_sdk)
endif()
camarm_install_library(camarm_servo_sdk ServoBus)
if(NOT _camarm_sdk_style)
  # The built-in layer goes along with ServoBus, and the codec with the layer.
  camarm_install_library(camarm_builtin_sdk ServoBus)
  camarm_install_library(camarm_wire ServoBus)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/servo/builtin_sdk/include/camarm/builtin_sdk"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/camarm" COMPONENT development)
elseif(BUILD_SHARED_LIBS)
  # ServoSim and ServoTool frame packets with the codec whichever SDK ServoBus is on.
  install(TARGETS camarm_wire LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
endif()
_camarm_record_servo_sdk_for_package("${_camarm_sdk_style}" "${_camarm_sdk_where}")

# For the installed package's test: the maker's SDK's install prefix.
set(_camarm_sdk_prefix "")
if(_camarm_sdk_style STREQUAL "PACKAGE")
  get_filename_component(_camarm_sdk_prefix "${_camarm_sdk_where}/../../.." ABSOLUTE)
elseif(_camarm_sdk_style)
  set(_camarm_sdk_prefix "${_camarm_sdk_where}")
endif()
set_property(GLOBAL PROPERTY CAMARM_SERVO_SDK_PREFIX "${_camarm_sdk_prefix}")

# The maker's SDK's library file: the Makefile install's, or the package target's for its first
# configuration.
function(_camarm_maker_sdk_library target file_var)
  get_target_property(_file ${target} IMPORTED_LOCATION)
  if(NOT _file)
    get_target_property(_configs ${target} IMPORTED_CONFIGURATIONS)
    list(GET _configs 0 _config)
    get_target_property(_file ${target} IMPORTED_LOCATION_${_config})
  endif()
  set(${file_var} "${_file}" PARENT_SCOPE)
endfunction()

# Whether the loader finds libraries in `dir` without being told: the toolchain's own library
# directories and those of the loader's configuration.
function(_camarm_loader_searches dir result_var)
  set(_dirs ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES} /lib /usr/lib)
  file(GLOB _confs /etc/ld.so.conf /etc/ld.so.conf.d/*.conf)
  foreach(_conf IN LISTS _confs)
    file(STRINGS "${_conf}" _lines REGEX "^/")
    list(APPEND _dirs ${_lines})
  endforeach()
  set(_found FALSE)
  foreach(_known IN LISTS _dirs)
    get_filename_component(_known "${_known}" REALPATH)
    if(_known STREQUAL dir)
      set(_found TRUE)
    endif()
  endforeach()
  set(${result_var} ${_found} PARENT_SCOPE)
endfunction()

# Installed programs and libraries that link the maker's SDK find it where it is installed: an install
# RPATH to its library directory when the loader would not look there (a prefix under /opt or /tmp).
set(_camarm_sdk_libdir "")
set(_camarm_sdk_libname "")
if(_camarm_sdk_style)
  _camarm_maker_sdk_library(${_camarm_sdk_target} _camarm_sdk_file)
  get_filename_component(_camarm_sdk_libdir "${_camarm_sdk_file}" DIRECTORY)
  get_filename_component(_camarm_sdk_libdir "${_camarm_sdk_libdir}" REALPATH)
  get_filename_component(_camarm_sdk_libname "${_camarm_sdk_file}" NAME)
  string(REGEX REPLACE "^lib([^.]*)\\..*$" "\\1" _camarm_sdk_libname "${_camarm_sdk_libname}")
  _camarm_loader_searches("${_camarm_sdk_libdir}" _camarm_sdk_searched)
  if(NOT _camarm_sdk_searched)
    list(APPEND CMAKE_INSTALL_RPATH "${_camarm_sdk_libdir}")
  endif()
endif()

# For camarm-servobus.pc: the maker's SDK by its own place (it has no pkg-config file of its own), or
# the built-in layer, which programs call through camarm/servo_sdk.hpp too.
if(_camarm_sdk_style)
  get_target_property(_camarm_sdk_includes ${_camarm_sdk_target} INTERFACE_INCLUDE_DIRECTORIES)
  list(TRANSFORM _camarm_sdk_includes PREPEND "-I")
  set(CAMARM_SERVO_SDK_PC_CFLAGS "${_camarm_sdk_includes}")
  # By name, so that a program records the library's SONAME, or its name where it has none; with a run
  # path where the loader would not look.
  set(CAMARM_SERVO_SDK_PC_LIBS "-L${_camarm_sdk_libdir}" "-l${_camarm_sdk_libname}" -lrt)
  if(NOT _camarm_sdk_searched)
    list(APPEND CAMARM_SERVO_SDK_PC_LIBS "-Wl,-rpath,${_camarm_sdk_libdir}")
  endif()
  set(CAMARM_SERVO_SDK_PC_SDK_LIBS "")
  set(CAMARM_SERVO_SDK_PC_PRIVATE_LIBS "")
else()
  set(CAMARM_SERVO_SDK_PC_CFLAGS "")
  set(CAMARM_SERVO_SDK_PC_LIBS "")
  set(CAMARM_SERVO_SDK_PC_SDK_LIBS camarm_builtin_sdk)
  set(CAMARM_SERVO_SDK_PC_PRIVATE_LIBS camarm_wire)
endif()
