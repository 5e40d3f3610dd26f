# SPDX-License-Identifier: Apache-2.0
# Finding the servo maker's SDK, for the build and again for a consumer of the installed package.

# Cached search results of an earlier configure count only while they still exist, so that an SDK that
# was removed is no longer used (and one that was installed since is found).
function(camarm_forget_vanished_servo_sdk)
  if(DEFINED CACHE{dynamixel_sdk_DIR} AND dynamixel_sdk_DIR)
    file(GLOB _configs "${dynamixel_sdk_DIR}/dynamixel_sdkConfig.cmake" "${dynamixel_sdk_DIR}/dynamixel_sdk-config.cmake")
    if(NOT _configs)
      unset(dynamixel_sdk_DIR CACHE)
    endif()
  endif()
  if(CAMARM_MAKER_SDK_INCLUDE_DIR AND NOT EXISTS "${CAMARM_MAKER_SDK_INCLUDE_DIR}/dynamixel_sdk/dynamixel_sdk.h")
    unset(CAMARM_MAKER_SDK_INCLUDE_DIR CACHE)
  endif()
  if(CAMARM_MAKER_SDK_LIBRARY AND NOT EXISTS "${CAMARM_MAKER_SDK_LIBRARY}")
    unset(CAMARM_MAKER_SDK_LIBRARY CACHE)
  endif()
endfunction()

# camarm_find_maker_sdk(<style var> <where var>): PACKAGE, HEADERS or "" and the directory it was found
# in. Sets CAMARM_MAKER_SDK_TARGET in the caller to the target to link: dynamixel_sdk::dynamixel_sdk, or
# camarm::maker_servo_sdk made here from the headers-style install.
function(camarm_find_maker_sdk style_var where_var)
  set(${style_var} "" PARENT_SCOPE)
  set(${where_var} "" PARENT_SCOPE)
  find_package(dynamixel_sdk CONFIG QUIET)
  if(dynamixel_sdk_FOUND AND TARGET dynamixel_sdk::dynamixel_sdk)
    get_target_property(_imported_global dynamixel_sdk::dynamixel_sdk IMPORTED_GLOBAL)
    if(NOT _imported_global)
      set_target_properties(dynamixel_sdk::dynamixel_sdk PROPERTIES IMPORTED_GLOBAL TRUE)
    endif()
    set(CAMARM_MAKER_SDK_TARGET dynamixel_sdk::dynamixel_sdk PARENT_SCOPE)
    set(${style_var} PACKAGE PARENT_SCOPE)
    set(${where_var} "${dynamixel_sdk_DIR}" PARENT_SCOPE)
    return()
  endif()
  find_path(CAMARM_MAKER_SDK_INCLUDE_DIR NAMES dynamixel_sdk/dynamixel_sdk.h)
  find_library(CAMARM_MAKER_SDK_LIBRARY NAMES dxl_x64_cpp dxl_cpp)
  if(CAMARM_MAKER_SDK_INCLUDE_DIR AND CAMARM_MAKER_SDK_LIBRARY)
    camarm_make_maker_sdk_target("${CAMARM_MAKER_SDK_INCLUDE_DIR}" "${CAMARM_MAKER_SDK_LIBRARY}")
    set(CAMARM_MAKER_SDK_TARGET camarm::maker_servo_sdk PARENT_SCOPE)
    set(${style_var} HEADERS PARENT_SCOPE)
    get_filename_component(_prefix "${CAMARM_MAKER_SDK_INCLUDE_DIR}" DIRECTORY)
    set(${where_var} "${_prefix}" PARENT_SCOPE)
  endif()
endfunction()

# The headers-style install as a target, with both include styles (<dynamixel_sdk/x.h> and "x.h").
function(camarm_make_maker_sdk_target include_dir library)
  if(TARGET camarm::maker_servo_sdk)
    return()
  endif()
  add_library(camarm::maker_servo_sdk UNKNOWN IMPORTED GLOBAL)
  set_target_properties(camarm::maker_servo_sdk PROPERTIES
    IMPORTED_LOCATION "${library}"
    INTERFACE_INCLUDE_DIRECTORIES "${include_dir};${include_dir}/dynamixel_sdk")
endfunction()

# What the installed package config needs to find the same SDK again: a fragment that knows the style,
# and a hint to the SDK's place relative to the install prefix, written at install time (the prefix is
# known only then). The consumer's own CMAKE_PREFIX_PATH is searched before the hint.
function(camarm_record_servo_sdk_for_package style where)
  set(_cmakedir "${CMAKE_INSTALL_LIBDIR}/cmake/camarm")
  set(CAMARM_SERVO_SDK_STYLE "${style}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/camarmServoSdk.cmake.in"
    "${PROJECT_BINARY_DIR}/camarmServoSdk.cmake" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/camarmServoSdk.cmake" DESTINATION "${_cmakedir}" COMPONENT development)
  camarm_add_package_dependency(ServoBus "include(\"\${CMAKE_CURRENT_LIST_DIR}/camarmServoSdk.cmake\")")
  if(NOT style)
    return()
  endif()
  set(CAMARM_SERVO_SDK_WHERE "${where}")
  set(CAMARM_SERVO_SDK_CMAKEDIR "${_cmakedir}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/camarmServoSdkHint.install.cmake.in"
    "${PROJECT_BINARY_DIR}/camarmServoSdkHint.install.cmake" @ONLY)
  install(SCRIPT "${PROJECT_BINARY_DIR}/camarmServoSdkHint.install.cmake" COMPONENT development)
endfunction()
