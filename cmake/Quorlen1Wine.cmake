# q1_wine_test(NAME COMMAND cmd... [TIMEOUT s] [LABELS l...] [ENVIRONMENT v=x...] [X86_64_ONLY])
# A test of the Windows programs under Wine, once per architecture: NAME runs
# the x86_64 build (QUORLEN1_WIN64), NAME.i686 the i686 build (QUORLEN1_WIN32),
# each in a Wine prefix of its own architecture. Both carry the label wine and
# their architecture's (x86_64, i686); they report themselves skipped (77) when
# their build is not named. @ARCH@ in ENVIRONMENT becomes win64 or win32 (a
# folder of its own for each architecture's artifacts).
set(QUORLEN1_WINE_ARCHES "win64;win32" CACHE STRING
    "The Windows architectures the Wine tests run (win64, win32)")

function(q1_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 q "X86_64_ONLY" "TIMEOUT" "COMMAND;LABELS;ENVIRONMENT")
  if(NOT q_COMMAND)
    message(FATAL_ERROR "q1_wine_test(${name}): no COMMAND")
  endif()
  if(NOT q_TIMEOUT)
    set(q_TIMEOUT 600)
  endif()
  foreach(arch IN LISTS QUORLEN1_WINE_ARCHES)
    if(arch STREQUAL "win64")
      set(test ${name})
      set(machine x86_64)
    elseif(arch STREQUAL "win32")
      if(q_X86_64_ONLY)
        continue()
      endif()
      set(test ${name}.i686)
      set(machine i686)
    else()
      message(FATAL_ERROR "QUORLEN1_WINE_ARCHES: '${arch}' is not win64 or win32")
    endif()
    string(REPLACE "@ARCH@" ${arch} env "${q_ENVIRONMENT}")
    add_test(NAME ${test} COMMAND ${q_COMMAND})
    set_tests_properties(${test} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT ${q_TIMEOUT}
      LABELS "wine;${machine};${q_LABELS}"
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;QUORLEN1_WINE_ARCH=${arch};${env}")
  endforeach()
endfunction()
