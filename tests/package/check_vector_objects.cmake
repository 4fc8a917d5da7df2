# SPDX-License-Identifier: BSD-2-Clause
# The objects built with vector instruction sets define no code outside their own namespaces
# (zok::sse2, zok::avx2). A shared out-of-line copy of an inline function (a header's helper, a
# library template) emitted by such an object could be the one the linker keeps for plain code
# too, which would then run instructions the processor may lack. Run with cmake -P,
# -DNM=<nm> and -DOBJECTS=<the library's objects, separated by |>.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" objects "${OBJECTS}")
set(checked 0)
foreach(object IN LISTS objects)
  if(NOT object MATCHES "_(sse2|avx2)\\.cpp\\.o(bj)?$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} --defined-only ${object}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}: ${err}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${out}")
  foreach(line IN LISTS lines)
    # "<address> <type> <mangled name>": global (T) and weak (W) code must be the file's own
    # (in zok::sse2 or zok::avx2, "_ZN3zok4sse2..." once mangled, K marking a const member),
    # apart from the compiler's own program-counter thunks of 32-bit code (two instructions,
    # the same in every object).
    if(line MATCHES "^[0-9a-fA-F]+ ([TW]) (.+)$")
      set(name "${CMAKE_MATCH_2}")
      if(NOT name MATCHES "^_ZNK?3zok4(sse2|avx2)" AND NOT name MATCHES "^__x86\\.get_pc_thunk\\.")
        message(FATAL_ERROR "${object} defines shared code outside its namespace: ${name}")
      endif()
    endif()
  endforeach()
endforeach()
message(STATUS "vector objects checked: ${checked}")
