# SPDX-License-Identifier: Apache-2.0
# Steps that the test scripts (run with cmake -P) and the configure share: a command that must succeed,
# and the stand-in for the maker's servo SDK built and installed in one of that SDK's install styles.
include_guard(GLOBAL)
set(_camarm_script_steps_dir "${CMAKE_CURRENT_LIST_DIR}")

# run_step(<command> [<argument>...]): runs the command and stops with its output when it fails; else
# leaves its output (standard output and standard error together) in step_output.
function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "step failed (${status}): ${ARGN}\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# camarm_install_sdk_standin(<HEADERS|PACKAGE> <build dir> <prefix> [<cmake option>...]): configures
# servo/tests/sdk_standin in <build dir> with the options, builds it and installs it into <prefix> the
# way the maker's SDK installs in that style (give each style a directory of its own: the two styles'
# files must not meet in one prefix). The build is incremental. It may run inside a configure that a make
# started, so the inner build is kept away from that make's job server.
function(camarm_install_sdk_standin style build prefix)
  get_filename_component(_source "${_camarm_script_steps_dir}/../servo/tests/sdk_standin" ABSOLUTE)
  set(_jobs "")
  if(DEFINED ENV{CAMARM_JOBS})
    set(_jobs "$ENV{CAMARM_JOBS}")
  endif()
  set(_env ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL)
  run_step(${_env} ${CMAKE_COMMAND} -S "${_source}" -B "${build}" "-DCAMARM_SDK_STANDIN_STYLE=${style}" ${ARGN})
  run_step(${_env} ${CMAKE_COMMAND} --build "${build}" --parallel ${_jobs})
  run_step(${CMAKE_COMMAND} --install "${build}" --prefix "${prefix}")
endfunction()
