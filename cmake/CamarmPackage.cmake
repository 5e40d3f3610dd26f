# SPDX-License-Identifier: Apache-2.0
# What a robot program outside this tree uses: the installed libraries, grouped in components
# (find_package(camarm REQUIRED COMPONENTS ServoBus)), their CMake package config, a pkg-config file
# per library, the programs with their man pages, and the Debian packages CPack makes of all that.
#
# Installed files go to two CPack components: `runtime` (programs, shared libraries, udev rule, man
# pages) and `development` (headers, static libraries and library links, CMake and pkg-config files).

set(CAMARM_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/camarm")
set(CAMARM_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# camarm_install_library(<target> <component>): an installed library of <component>: its users compile
# as C++17 (its headers need it), a shared build carries the SONAME of the major version, and it joins
# the component's export set.
function(camarm_install_library target component)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_compile_features(${target} INTERFACE cxx_std_17)
  else()
    target_compile_features(${target} PUBLIC cxx_std_17)
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  install(TARGETS ${target} EXPORT camarm${component}Targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  get_property(_components GLOBAL PROPERTY CAMARM_COMPONENTS)
  if(NOT component IN_LIST _components)
    set_property(GLOBAL APPEND PROPERTY CAMARM_COMPONENTS ${component})
  endif()
endfunction()

# camarm_install_headers(<destination below include/> <file>...): public headers.
function(camarm_install_headers destination)
  install(FILES ${ARGN} DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/${destination}" COMPONENT development)
endfunction()

# camarm_add_package_dependency(<component> <line>): a line the package config runs before it loads the
# component's targets (a find_dependency() or an include()).
function(camarm_add_package_dependency component line)
  set_property(GLOBAL APPEND PROPERTY CAMARM_PACKAGE_DEPENDENCIES_${component} "${line}")
endfunction()

# The -l flag of a library target.
function(_camarm_link_flag target out_var)
  get_target_property(_name ${target} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${target})
  endif()
  set(${out_var} "-l${_name}" PARENT_SCOPE)
endfunction()

# camarm_pkg_config(<name> DESCRIPTION <text> LIBS <target>... [PRIVATE_LIBS <target>...]
#                   [REQUIRES <module>...] [PRIVATE_REQUIRES <module>...] [EXTRA_LIBS <flag>...]
#                   [EXTRA_CFLAGS <flag>...])
# Writes <name>.pc. A static build has no shared library to carry its own dependencies, so the private
# libraries and modules then go to Libs and Requires: `pkg-config --libs` alone links the program.
# EXTRA_* may hold generator expressions. The prefix is found from the file's own place, so the files
# stay right wherever the package is installed or unpacked.
function(camarm_pkg_config name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "LIBS;PRIVATE_LIBS;REQUIRES;PRIVATE_REQUIRES;EXTRA_LIBS;EXTRA_CFLAGS" ${ARGN})
  set(_libs "")
  foreach(target IN LISTS ARG_LIBS)
    _camarm_link_flag(${target} _flag)
    string(APPEND _libs " ${_flag}")
  endforeach()
  set(_private_libs "")
  foreach(target IN LISTS ARG_PRIVATE_LIBS)
    _camarm_link_flag(${target} _flag)
    string(APPEND _private_libs " ${_flag}")
  endforeach()
  list(JOIN ARG_EXTRA_LIBS " " _extra_libs)
  list(JOIN ARG_EXTRA_CFLAGS " " _extra_cflags)
  set(_requires ${ARG_REQUIRES})
  set(_private_requires ${ARG_PRIVATE_REQUIRES})
  if(NOT BUILD_SHARED_LIBS)
    string(APPEND _libs "${_private_libs}")
    set(_private_libs "")
    list(APPEND _requires ${_private_requires})
    set(_private_requires "")
  endif()
  list(JOIN _requires " " _requires)
  list(JOIN _private_requires " " _private_requires)
  file(RELATIVE_PATH _up "/prefix/${CAMARM_INSTALL_PKGCONFIGDIR}" "/prefix")
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(_file "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc")
  file(GENERATE OUTPUT "${_file}" CONTENT "prefix=\${pcfiledir}/${_up}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${name}
Description: ${ARG_DESCRIPTION}
Version: ${PROJECT_VERSION}
Requires: ${_requires}
Requires.private: ${_private_requires}
Cflags: -I\${includedir} ${_extra_cflags}
Libs: -L\${libdir}${_libs} ${_extra_libs}
Libs.private:${_private_libs}
")
  install(FILES "${_file}" DESTINATION "${CAMARM_INSTALL_PKGCONFIGDIR}" COMPONENT development)
endfunction()

# The package config, its version file, and per component the dependency lines and the targets.
function(camarm_install_package)
  get_property(CAMARM_COMPONENTS GLOBAL PROPERTY CAMARM_COMPONENTS)
  foreach(component IN LISTS CAMARM_COMPONENTS)
    get_property(_lines GLOBAL PROPERTY CAMARM_PACKAGE_DEPENDENCIES_${component})
    string(REPLACE ";" "\n" _lines "${_lines}")
    set(_file "${PROJECT_BINARY_DIR}/camarm${component}Dependencies.cmake")
    file(WRITE "${_file}" "# What camarm::${component} needs before its targets are loaded.\n${_lines}\n")
    install(FILES "${_file}" DESTINATION "${CAMARM_INSTALL_CMAKEDIR}" COMPONENT development)
    install(EXPORT camarm${component}Targets NAMESPACE camarm:: DESTINATION "${CAMARM_INSTALL_CMAKEDIR}"
      COMPONENT development)
  endforeach()
  configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/camarmConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/camarmConfig.cmake" INSTALL_DESTINATION "${CAMARM_INSTALL_CMAKEDIR}")
  write_basic_package_version_file("${PROJECT_BINARY_DIR}/camarmConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
  install(FILES "${PROJECT_BINARY_DIR}/camarmConfig.cmake" "${PROJECT_BINARY_DIR}/camarmConfigVersion.cmake"
    DESTINATION "${CAMARM_INSTALL_CMAKEDIR}" COMPONENT development)
endfunction()

# What this configuration builds, at the end of every configure.
function(camarm_print_summary)
  set(_parts params)
  if(CAMARM_BUILD_VISION)
    list(APPEND _parts vision)
  endif()
  if(CAMARM_BUILD_SERVO)
    list(APPEND _parts servo)
  endif()
  list(JOIN _parts ", " _parts)
  get_property(_sdk GLOBAL PROPERTY CAMARM_SERVO_SDK_USED)
  if(NOT CAMARM_BUILD_SERVO)
    set(_sdk "none (servo part not built)")
  endif()
  set(_libraries "static, position-independent")
  if(BUILD_SHARED_LIBS)
    set(_libraries "shared, SONAME version ${PROJECT_VERSION_MAJOR}")
  endif()
  set(_sanitizers off)
  if(CAMARM_SANITIZE)
    set(_sanitizers "AddressSanitizer + UndefinedBehaviorSanitizer")
  endif()
  set(_pipeline vector)
  if(CAMARM_SCALAR_PIPELINE)
    set(_pipeline "scalar (CAMARM_SCALAR_PIPELINE)")
  endif()
  set(_man off)
  if(CAMARM_MAN_PAGES AND CAMARM_HELP2MAN)
    set(_man "from -h output (${CAMARM_HELP2MAN})")
  elseif(CAMARM_MAN_PAGES)
    set(_man "off (help2man not found)")
  endif()
  if(CAMARM_UDEV_RULES_DIR)
    set(_udev "${CAMARM_UDEV_RULES_DIR} (CAMARM_UDEV_RULES_DIR)")
  else()
    set(_udev "/etc/udev/rules.d when installed to /usr/local, else <prefix>/lib/udev/rules.d")
  endif()
  foreach(flag CAMARM_BUILD_TESTS CAMARM_BUILD_BENCHMARKS)
    set(_${flag} off)
    if(${flag})
      set(_${flag} on)
    endif()
  endforeach()
  message(STATUS "camarm ${PROJECT_VERSION} configuration:")
  message(STATUS "  parts:          ${_parts}")
  message(STATUS "  servo SDK:      ${_sdk}")
  message(STATUS "  libraries:      ${_libraries}")
  message(STATUS "  build type:     ${CMAKE_BUILD_TYPE}")
  message(STATUS "  sanitizers:     ${_sanitizers}")
  message(STATUS "  mask pipeline:  ${_pipeline}")
  message(STATUS "  tests:          ${_CAMARM_BUILD_TESTS}")
  message(STATUS "  benchmarks:     ${_CAMARM_BUILD_BENCHMARKS}")
  message(STATUS "  man pages:      ${_man}")
  get_property(_python GLOBAL PROPERTY CAMARM_PYTHON_SUMMARY)
  message(STATUS "  python module:  ${_python}")
  if(CAMARM_BUILD_SERVO)
    message(STATUS "  udev rule:      ${_udev}")
  endif()
  message(STATUS "  install prefix: ${CMAKE_INSTALL_PREFIX}")
endfunction()

# Debian packages (cpack -G DEB in a build configured with the `package` preset): `camarm` holds the
# programs, the shared libraries, the udev rule and the man pages, with the run-time libraries it links
# found by dpkg-shlibdeps; `camarm-dev` holds what a program needs to build against camarm;
# `python3-camarm`, when the build made the Python module, the package camarm for Debian's python3.
function(camarm_configure_cpack)
  set(CPACK_PACKAGE_NAME camarm)
  set(CPACK_PACKAGE_VENDOR "camarm developers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
  set(CPACK_COMPONENTS_ALL runtime development)
  get_property(_python GLOBAL PROPERTY CAMARM_PYTHON_BUILT)
  if(_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-camarm)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    # The compiled core is built for one minor version of the interpreter.
    get_property(_python_version GLOBAL PROPERTY CAMARM_PYTHON_VERSION)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= ${_python_version}), python3 (<< ${_python_version}.99), python3-numpy")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-opencv")
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "Python module of the camarm robot tools\n import camarm: the parameter files (camarm.params), the colour mask pipeline\n on numpy frames (camarm.vision), ServoBus and the servo scan (camarm.servo) and\n the simulated servo chain (camarm.sim).")
  endif()
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "camarm developers <camarm@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # camarm's own shared libraries are in the runtime package itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${PROJECT_BINARY_DIR}/params;${PROJECT_BINARY_DIR}/servo;${PROJECT_BINARY_DIR}/servo/builtin_sdk;${PROJECT_BINARY_DIR}/servo/wire")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME camarm)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "Vision and servo tools of a camera-guided three-joint robot\n HsvTune, HueTrail and CamCalib (colour thresholds, tracking, camera calibration),\n StereoCalib and DisparityTune (stereo rig calibration, block-matcher settings), Follow\n (the camera-guided loop),\n ServoTool and ServoSim (servo bench tool and simulated servo chain), servo_example\n and the udev rule for the servo line's serial adapter.")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME camarm-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libopencv-dev, zlib1g-dev")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "Libraries and headers of the camarm robot tools\n ParamStore (parameter files) and ServoBus (three servos on one serial line), with\n their CMake package config (find_package(camarm)) and pkg-config files.")
  include(CPack)
endfunction()
