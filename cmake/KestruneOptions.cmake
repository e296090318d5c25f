find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# Every target of ours gets these; third-party headers come in as system headers.
function(kestrune_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  # GCC 12 at -O3 inlines std::string's operator+ far enough to warn of overlapping copies that
  # cannot happen (its bug 105329); the warning would stop every Release build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
endfunction()

if(KESTRUNE_SANITIZE)
  set(_san "-fsanitize=${KESTRUNE_SANITIZE}" -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# Tests read reference data from the shared folder beside the project, never from the repository.
set(KESTRUNE_TESTDATA_DIR "${CMAKE_SOURCE_DIR}/../shared/testdata")
