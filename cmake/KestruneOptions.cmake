find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# Every target of ours gets these; third-party headers come in as system headers.
function(kestrune_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

if(KESTRUNE_SANITIZE)
  set(_san "-fsanitize=${KESTRUNE_SANITIZE}" -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# Tests read reference data from the shared folder beside the project, never from the repository.
set(KESTRUNE_TESTDATA_DIR "${CMAKE_SOURCE_DIR}/../shared/testdata")
