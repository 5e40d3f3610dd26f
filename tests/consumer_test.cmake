# Installs the build into a fresh prefix, then configures, builds and runs a small program that finds
# the package with find_package(camarm) and links its libraries.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "step failed (${status}): ${ARGN}\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

if(NOT CONFIG)
  set(CONFIG RelWithDebInfo)
endif()
run_step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --config "${CONFIG}")
run_step(${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${WORK_DIR}/build" "-DCMAKE_PREFIX_PATH=${prefix}"
  "-DWITH_SERVO=${WITH_SERVO}" -DCMAKE_BUILD_TYPE=${CONFIG})
run_step(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run_step("${WORK_DIR}/build/consumer" "${WORK_DIR}")
if(NOT step_output MATCHES "consumer: ok")
  message(FATAL_ERROR "unexpected consumer output:\n${step_output}")
endif()
message(STATUS "${step_output}")
