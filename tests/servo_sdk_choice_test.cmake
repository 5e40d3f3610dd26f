# SPDX-License-Identifier: Apache-2.0
# CAMARM_SERVO_SDK=AUTO is decided afresh on every configure: with the maker's SDK (its stand-in,
# installed in each style) on the prefix path the project takes it, and once that install is gone the
# same build directory goes back to the built-in layer.
file(REMOVE_RECURSE "${WORK_DIR}")

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "step failed (${status}): ${ARGN}\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_choice pattern)
  string(REGEX MATCH "Servo SDK: [^\n]*" line "${step_output}")
  if(NOT line MATCHES "${pattern}")
    message(FATAL_ERROR "expected a configure line matching '${pattern}', got '${line}'")
  endif()
  message(STATUS "${line}")
endfunction()

set(project_options -DCAMARM_BUILD_TESTS=OFF -DCAMARM_BUILD_VISION=OFF -DCAMARM_BUILD_BENCHMARKS=OFF)
foreach(style HEADERS PACKAGE)
  set(sdk "${WORK_DIR}/sdk-${style}")
  run_step(${CMAKE_COMMAND} -S "${SOURCE_DIR}/servo/tests/sdk_standin" -B "${sdk}/build" -DDXL_STANDIN_STYLE=${style})
  run_step(${CMAKE_COMMAND} --build "${sdk}/build")
  run_step(${CMAKE_COMMAND} --install "${sdk}/build" --prefix "${sdk}/prefix")

  set(build "${WORK_DIR}/project-${style}")
  run_step(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" ${project_options} -DCAMARM_SERVO_SDK=AUTO
    "-DCMAKE_PREFIX_PATH=${sdk}/prefix")
  expect_choice("maker's SDK, ${style} style, found at ${sdk}/prefix")
  file(REMOVE_RECURSE "${sdk}/prefix")
  run_step(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}")
  expect_choice("built-in layer \\(the maker's SDK was not found\\)")
endforeach()
