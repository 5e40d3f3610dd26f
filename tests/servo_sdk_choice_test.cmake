# SPDX-License-Identifier: Apache-2.0
# The servo SDK choice is made afresh on every configure. With the maker's SDK (the stand-in, installed
# in each of its styles) on the prefix path, AUTO takes it and BUILTIN does not; once that install is
# gone, the same build directory goes back to the built-in layer under AUTO, and MAKER fails. On the
# maker's SDK, the installed project's programs start wherever that SDK is installed.
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/CamarmScriptSteps.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")

# The configure's line about the SDK must match <pattern> and name the setting once.
function(expect_choice output pattern)
  string(REGEX MATCH "Servo SDK: [^\n]*" line "${output}")
  if(NOT line MATCHES "${pattern}")
    message(FATAL_ERROR "expected a configure line matching '${pattern}', got '${line}'")
  endif()
  string(REGEX MATCHALL "CAMARM_SERVO_SDK=" settings "${line}")
  list(LENGTH settings count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "the configure line names CAMARM_SERVO_SDK ${count} times: '${line}'")
  endif()
  message(STATUS "${line}")
endfunction()

# The project installed on the maker's SDK (which lies outside the loader's search path here): the
# installed ServoTool starts without LD_LIBRARY_PATH, needs the SDK's library by name (its SONAME, or its
# file name where it has none; never a path) and looks for it in the SDK's library directory.
function(expect_installed_program_starts style build sdk_libdir)
  set(prefix "${WORK_DIR}/install-${style}")
  set(jobs "")
  if(DEFINED ENV{CAMARM_JOBS})
    set(jobs "$ENV{CAMARM_JOBS}")
  endif()
  run_step(${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
    ${CMAKE_COMMAND} --build "${build}" --parallel ${jobs})
  run_step(${CMAKE_COMMAND} --install "${build}" --prefix "${prefix}")
  run_step(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${prefix}/bin/ServoTool" --version)
  if(NOT step_output MATCHES "^ServoTool ")
    message(FATAL_ERROR "the installed ServoTool --version printed '${step_output}'")
  endif()
  run_step(readelf -d "${prefix}/bin/ServoTool")
  set(needed libdxl_x64_cpp.so)
  if(style STREQUAL "PACKAGE")
    set(needed libdxl_cpp.so.2)
  endif()
  string(REGEX MATCHALL "NEEDED\\)[^\n]*\\[[^]]*dxl[^]]*\\]" sdk_needed "${step_output}")
  if(NOT sdk_needed MATCHES "\\[${needed}\\]$")
    message(FATAL_ERROR "the installed ServoTool needs '${sdk_needed}', expected [${needed}]:\n${step_output}")
  endif()
  string(FIND "${step_output}" "${sdk_libdir}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the installed ServoTool has no run path to ${sdk_libdir}:\n${step_output}")
  endif()
  message(STATUS "installed on the ${style} install: ServoTool starts, needs ${needed}")
endfunction()

set(project_options -DCAMARM_BUILD_TESTS=OFF -DCAMARM_BUILD_VISION=OFF -DCAMARM_BUILD_BENCHMARKS=OFF
  -DCAMARM_MAN_PAGES=OFF)
foreach(style HEADERS PACKAGE)
  set(sdk "${WORK_DIR}/sdk-${style}")
  camarm_install_sdk_standin(${style} "${sdk}/build" "${sdk}/prefix")
  set(build "${WORK_DIR}/project-${style}")

  # <value of CAMARM_SERVO_SDK>|<SDK installed: yes/no>|<configure line expected> (a "." for a ";", which
  # would split the case)
  set(cases
    "AUTO|yes|maker's SDK, ${style} style, found at ${sdk}/prefix.* \\(CAMARM_SERVO_SDK=AUTO\\)"
    "BUILTIN|yes|built-in layer \\(CAMARM_SERVO_SDK=BUILTIN\\)"
    "AUTO|no|built-in layer \\(the maker's SDK was not found. CAMARM_SERVO_SDK=AUTO\\)")
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 choice)
    list(GET case 1 installed)
    list(GET case 2 expected)
    if(installed STREQUAL "no")
      file(REMOVE_RECURSE "${sdk}/prefix")
    endif()
    run_step(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" ${project_options} -DCAMARM_SERVO_SDK=${choice}
      "-DCMAKE_PREFIX_PATH=${sdk}/prefix")
    expect_choice("${step_output}" "${expected}")
    if(choice STREQUAL "AUTO" AND installed STREQUAL "yes")
      expect_installed_program_starts(${style} "${build}" "${sdk}/prefix/lib")
    endif()
  endforeach()

  # MAKER without the SDK: the configure stops and says how to point it at one.
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -DCAMARM_SERVO_SDK=MAKER
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0 OR NOT out MATCHES "CAMARM_SERVO_SDK=MAKER but the maker's servo SDK was found in neither")
    message(FATAL_ERROR "CAMARM_SERVO_SDK=MAKER without the SDK configured (${status}):\n${out}")
  endif()
  message(STATUS "CAMARM_SERVO_SDK=MAKER without the SDK: the configure fails")
endforeach()
