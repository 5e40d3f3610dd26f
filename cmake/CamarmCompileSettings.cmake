# SPDX-License-Identifier: Apache-2.0
# Compile settings of every target of the project (the options themselves are in the top CMakeLists.txt).
# Also included by the builds that compile parts of the tree on their own (the stand-in for the maker's
# servo SDK, the fuzzer), so that the directories they add find camarm_warnings.
include_guard(GLOBAL)

if(CAMARM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# camarm_warnings(<target>): the project's warning set, private to the target.
function(camarm_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
endfunction()
