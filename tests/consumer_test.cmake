# SPDX-License-Identifier: Apache-2.0
# Installs the build into a fresh prefix, then configures, builds and runs a small program that finds
# the package with find_package(camarm) and links its libraries. The exported files must hold no
# absolute path of this machine. When camarm was built with the maker's servo SDK (SERVO_SDK_PREFIX),
# the consumer finds it again with nothing but camarm's prefix on its path, and a copy of the SDK on the
# consumer's own prefix path wins over the place recorded at install time. Then the same program is built
# with nothing but the flags of the installed pkg-config files.
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/CamarmScriptSteps.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

# Configures, builds and runs the consumer in WORK_DIR/<name> with camarm's prefix on its path and
# `own_prefix` (may be empty) in the environment's CMAKE_PREFIX_PATH; leaves the configure output in
# configure_output.
function(build_consumer name own_prefix)
  set(build "${WORK_DIR}/${name}")
  run_step(${CMAKE_COMMAND} -E env "CMAKE_PREFIX_PATH=${own_prefix}"
    ${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${build}" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DWITH_SERVO=${WITH_SERVO}" -DCMAKE_BUILD_TYPE=${CONFIG})
  set(configure_output "${step_output}" PARENT_SCOPE)
  run_step(${CMAKE_COMMAND} --build "${build}")
  run_step("${build}/consumer" "${build}")
  if(NOT step_output MATCHES "consumer: ok")
    message(FATAL_ERROR "unexpected consumer output:\n${step_output}")
  endif()
endfunction()

if(NOT CONFIG)
  set(CONFIG RelWithDebInfo)
endif()
run_step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --config "${CONFIG}")

# The udev rule lands where udev reads it: <prefix>/lib/udev/rules.d for a prefix such as this one or
# /usr, /etc/udev/rules.d for /usr/local (an install there staged below DESTDIR, as a packager would).
if(WITH_SERVO AND NOT UDEV_RULES_DIR)
  set(rule 99-camarm-servo.rules)
  set(stage "${WORK_DIR}/stage")
  run_step(${CMAKE_COMMAND} -E env "DESTDIR=${stage}"
    ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr/local --config "${CONFIG}" --component runtime)
  foreach(place IN ITEMS "${prefix}/lib/udev/rules.d/${rule}" "${stage}/etc/udev/rules.d/${rule}")
    if(NOT EXISTS "${place}")
      message(FATAL_ERROR "the udev rule is not at ${place}")
    endif()
  endforeach()
  file(GLOB_RECURSE rules "${stage}/*.rules" "${prefix}/*.rules")
  list(LENGTH rules count)
  if(NOT count EQUAL 2)
    message(FATAL_ERROR "udev rules installed elsewhere as well: ${rules}")
  endif()
  message(STATUS "udev rule: <prefix>/lib/udev/rules.d, and /etc/udev/rules.d for the prefix /usr/local")
endif()

# (A pkg-config file names the maker's SDK by its place: that SDK has no pkg-config file to refer to.)
file(GLOB_RECURSE exported "${prefix}/*.cmake" "${prefix}/*.pc")
foreach(file IN LISTS exported)
  file(READ "${file}" text)
  set(sdk_prefix "${SERVO_SDK_PREFIX}")
  if(file MATCHES "[.]pc$" AND SERVO_SDK_PREFIX)
    string(REPLACE "${SERVO_SDK_PREFIX}" "" text "${text}")
    set(sdk_prefix "")
  endif()
  foreach(path IN ITEMS "${BUILD_DIR}" "${SOURCE_DIR}" "${sdk_prefix}" "${WORK_DIR}")
    if(path)
      string(FIND "${text}" "${path}" at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "${file} holds the absolute path ${path}")
      endif()
    endif()
  endforeach()
endforeach()

build_consumer(build "")

# The same program built with pkg-config alone, as a Makefile would.
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
set(modules camarm-paramstore)
set(defines "")
set(sdk_rpath "")
if(SERVO_SDK_PREFIX)
  # The maker's SDK sits in a scratch prefix here, outside the loader's search path.
  set(sdk_rpath "-Wl,-rpath,${SERVO_SDK_PREFIX}/lib")
endif()
if(WITH_SERVO)
  list(APPEND modules camarm-servobus)
  set(defines -DWITH_SERVO=1)
endif()
run_step(pkg-config --cflags --libs ${modules})
separate_arguments(flags UNIX_COMMAND "${step_output}")
run_step("${CXX}" ${defines} "${CONSUMER_SOURCE}/main.cpp" -o "${WORK_DIR}/pkg-config-consumer" ${flags}
  "-Wl,-rpath,${prefix}/${LIBDIR}" ${sdk_rpath})
file(MAKE_DIRECTORY "${WORK_DIR}/pkg-config-run")
run_step("${WORK_DIR}/pkg-config-consumer" "${WORK_DIR}/pkg-config-run")
if(NOT step_output MATCHES "consumer: ok")
  message(FATAL_ERROR "unexpected output of the pkg-config consumer:\n${step_output}")
endif()
message(STATUS "pkg-config consumer (${modules}): ok")
if(SERVO_SDK_PREFIX AND WITH_SERVO)
  if(NOT configure_output MATCHES "consumer servo SDK: ${SERVO_SDK_PREFIX}/")
    message(FATAL_ERROR "the servo SDK was not found where it was installed:\n${configure_output}")
  endif()
  file(COPY "${SERVO_SDK_PREFIX}/" DESTINATION "${WORK_DIR}/own-sdk")
  build_consumer(own-sdk-build "${WORK_DIR}/own-sdk")
  if(NOT configure_output MATCHES "consumer servo SDK: ${WORK_DIR}/own-sdk/")
    message(FATAL_ERROR "the consumer's own copy of the servo SDK did not win:\n${configure_output}")
  endif()
  message(STATUS "servo SDK found at its install place and, first, on the consumer's own prefix path")
endif()
message(STATUS "consumer: ok")
