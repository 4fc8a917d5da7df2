# SPDX-License-Identifier: BSD-2-Clause
# The shared library exports exactly the two entry points. Run with cmake -P and
# -DNM=<nm> -DLIBRARY=<libzok.so>.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${err}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(symbols "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"
  if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ ]+)$")
    message(FATAL_ERROR "unexpected nm line: ${line}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL "T")
    message(FATAL_ERROR "exported symbol ${CMAKE_MATCH_2} is not code (type ${CMAKE_MATCH_1})")
  endif()
  list(APPEND symbols ${CMAKE_MATCH_2})
endforeach()
list(SORT symbols)
if(NOT symbols STREQUAL "zok_decode;zok_encode")
  message(FATAL_ERROR "libzok exports [${symbols}], expected exactly [zok_decode;zok_encode]")
endif()
message(STATUS "exports: ${symbols}")
