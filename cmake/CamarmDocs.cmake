# SPDX-License-Identifier: Apache-2.0
# What a user gets beside each installed program: a man page and a bash completion script; and the
# manuals of docs/ in the documentation directory.
#
# A program's man page is made at build time by help2man: NAME, SYNOPSIS and OPTIONS from the program's
# own -h output (so they cannot drift from it), DESCRIPTION, EXIT STATUS, FILES, EXAMPLES and SEE ALSO
# from docs/man/<Program>.h2m. Its completion script is completions/<Program>.bash. Both are installed
# with the program in the `runtime` component.

find_program(CAMARM_HELP2MAN help2man)
mark_as_advanced(CAMARM_HELP2MAN)

# bash-completion loads a command's completion from this directory below any prefix of XDG_DATA_DIRS
# (/usr/local/share and /usr/share by default) the first time the command is completed.
set(CAMARM_INSTALL_BASH_COMPLETIONDIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")

# camarm_install_program(<target> <one-line description>): an installed program with its completion
# script and, when help2man is there, its man page. The programs are listed in the global property
# CAMARM_PROGRAMS (for the documentation tests), those with a man page in CAMARM_MAN_PAGES_MADE.
function(camarm_install_program target description)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  set_property(GLOBAL APPEND PROPERTY CAMARM_PROGRAMS ${target})

  # A program without them would install silently incomplete; say so when it is added.
  set(_completion "${PROJECT_SOURCE_DIR}/completions/${target}.bash")
  set(_include "${PROJECT_SOURCE_DIR}/docs/man/${target}.h2m")
  foreach(_file IN ITEMS "${_completion}" "${_include}")
    if(NOT EXISTS "${_file}")
      message(FATAL_ERROR "camarm_install_program(${target}): ${_file} is missing; every installed program has "
        "a completion script and a man page include (see CONTRIBUTING.md)")
    endif()
  endforeach()
  install(FILES "${_completion}" DESTINATION "${CAMARM_INSTALL_BASH_COMPLETIONDIR}" RENAME ${target}
    COMPONENT runtime)

  if(NOT CAMARM_MAN_PAGES OR NOT CAMARM_HELP2MAN)
    return()
  endif()
  set(_page "${PROJECT_BINARY_DIR}/man/${target}.1")
  # The pages name the manuals where they are installed.
  set(CAMARM_DOCDIR "${CMAKE_INSTALL_FULL_DOCDIR}")
  set(_configured_include "${PROJECT_BINARY_DIR}/man/${target}.h2m")
  configure_file("${_include}" "${_configured_include}" @ONLY)
  # A sanitizer build's leak check must not turn the help text into a failed build step.
  add_custom_command(OUTPUT "${_page}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/man"
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 --unset=DISPLAY
      "${CAMARM_HELP2MAN}" --no-info --no-discard-stderr --help-option=-h
      "--version-string=${PROJECT_VERSION}" "--name=${description}" --section=1
      "--include=${_configured_include}" --output "${_page}" "$<TARGET_FILE:${target}>"
    DEPENDS ${target} "${_configured_include}"
    COMMENT "Man page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS "${_page}")
  install(FILES "${_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT runtime)
  set_property(GLOBAL APPEND PROPERTY CAMARM_MAN_PAGES_MADE ${target})
endfunction()

# The front page, the change log and the manuals, with the same relative links as in the repository.
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT runtime)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs" COMPONENT runtime
  FILES_MATCHING PATTERN "*.md" PATTERN "man" EXCLUDE)
