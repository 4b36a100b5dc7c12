# Writes a manual page from a program's own --help text, so the two cannot
# drift. Run as: cmake -DPROGRAM=... -DNAME=... -DSUMMARY=... -DVERSION=...
#   -DOUT=... -P ManPage.cmake
# The help text's lines "слово:" at the left margin open sections, named in
# the page by the table below; a program whose help lists "команды:" gets a
# subsection per command, from "PROGRAM <command> --help".
cmake_minimum_required(VERSION 3.25)

function(roff_escape text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  # A line starting with a dot or an apostrophe would be a request.
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(run_help out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help
    OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed (${status}): ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Verbatim block: the help text keeps its own layout.
function(verbatim text out)
  roff_escape("${text}" escaped)
  set(${out} ".nf\n${escaped}\n.fi\n" PARENT_SCOPE)
endfunction()

# The help is in Russian like the station; the page keeps the section names
# that man, whatis and lintian look for.
function(man_heading word out)
  set(table "параметры=OPTIONS" "команды=COMMANDS" "коды выхода=EXIT STATUS" "файлы=FILES"
            "description=DESCRIPTION" "SYNOPSIS=SYNOPSIS")
  foreach(entry IN LISTS table)
    string(FIND "${entry}" "=" split)
    string(SUBSTRING "${entry}" 0 ${split} key)
    math(EXPR start "${split} + 1")
    string(SUBSTRING "${entry}" ${start} -1 value)
    if(word STREQUAL key)
      set(${out} "${value}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "the help of ${PROGRAM} has a section \"${word}:\" that ManPage.cmake does not know")
endfunction()

run_help(help)
string(REGEX REPLACE "\n+$" "" help "${help}")
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

set(page ".TH ${NAME} 1 \"\" \"korvela ${VERSION}\" \"User Commands\"\n")
roff_escape("${NAME}" name_escaped)
roff_escape("${SUMMARY}" summary_escaped)
string(APPEND page ".SH NAME\n${name_escaped} \\- ${summary_escaped}\n")

set(section "SYNOPSIS")
set(block "")
set(command_names "")
macro(flush_block)
  string(REGEX REPLACE "^\n+|\n+$" "" block "${block}")
  if(NOT block STREQUAL "")
    man_heading("${section}" heading)
    verbatim("${block}" body)
    string(APPEND page ".SH ${heading}\n${body}")
  endif()
  if(section STREQUAL "команды")
    foreach(command IN LISTS command_names)
      run_help(usage ${command})
      verbatim("${usage}" usage_body)
      string(APPEND page ".SS ${command}\n${usage_body}")
    endforeach()
  endif()
  set(block "")
endmacro()

foreach(line IN LISTS lines)
  # A heading is a line of its own at the margin, ending in a colon.
  if(line MATCHES "^([^ :-][^:]*):$")
    set(heading_word "${CMAKE_MATCH_1}")
    flush_block()
    set(section "${heading_word}")
  else()
    if(section STREQUAL "команды" AND line MATCHES "^  ([a-z][a-z-]*) ")
      list(APPEND command_names "${CMAKE_MATCH_1}")
    endif()
    if(section STREQUAL "SYNOPSIS" AND line STREQUAL "")
      flush_block()
      set(section "description")
    else()
      string(APPEND block "${line}\n")
    endif()
  endif()
endforeach()
flush_block()

file(WRITE "${OUT}" "${page}")
