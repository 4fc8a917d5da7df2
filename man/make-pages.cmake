# SPDX-License-Identifier: BSD-2-Clause
# Writes zok.1 and one zok-COMMAND.1 per command into OUTPUT_DIR with help2man. The commands
# and their one-line summaries are read from 'zok --help', each page's text from
# 'zok COMMAND --help'. Run by man/CMakeLists.txt with ZOK, HELP2MAN, VERSION, SOURCE_DIR and
# OUTPUT_DIR set.
file(REMOVE_RECURSE ${OUTPUT_DIR})
file(MAKE_DIRECTORY ${OUTPUT_DIR})
execute_process(COMMAND ${ZOK} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "'${ZOK} --help' failed")
endif()

# help2man names a page after the program it runs, so each command gets a two-line wrapper
# named zok-COMMAND that runs 'zok COMMAND'.
set(wrappers ${OUTPUT_DIR}/../wrappers)
file(MAKE_DIRECTORY ${wrappers})
string(REPLACE "\n" ";" lines "${help}")
set(see_also "")
set(commands "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([a-z]+) +(.+)$")
    list(APPEND commands ${CMAKE_MATCH_1})
    set(summary_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT commands)
  message(FATAL_ERROR "'zok --help' lists no commands")
endif()
foreach(command IN LISTS commands)
  string(APPEND see_also ".BR zok-${command} (1),\n")
endforeach()
string(APPEND see_also ".BR zok (1)\n")

# The pages' dates: the version's, not the build's, so that every build makes the same pages.
set(ENV{SOURCE_DATE_EPOCH} 1798156800)  # 2026-12-25

file(READ ${SOURCE_DIR}/zok.h2m main_include)
file(WRITE ${wrappers}/zok.h2m "${main_include}\n[SEE ALSO]\n${see_also}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --version-string=${VERSION}
          "--name=an intra-frame 4:2:2 video codec" --include=${wrappers}/zok.h2m
          --output=${OUTPUT_DIR}/zok.1 ${ZOK}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on zok")
endif()

file(READ ${SOURCE_DIR}/zok-command.h2m command_include)
file(WRITE ${wrappers}/zok-command.h2m "${command_include}\n[SEE ALSO]\n${see_also}")
foreach(command IN LISTS commands)
  set(wrapper ${wrappers}/zok-${command})
  file(WRITE ${wrapper}.in "#!/bin/sh\nexec '${ZOK}' ${command} \"$@\"\n")
  file(COPY_FILE ${wrapper}.in ${wrapper})
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  execute_process(
    COMMAND ${HELP2MAN} --no-info --version-string=${VERSION} "--name=${summary_${command}}"
            --include=${wrappers}/zok-command.h2m --output=${OUTPUT_DIR}/zok-${command}.1
            ${wrapper}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed on zok ${command}")
  endif()
endforeach()
