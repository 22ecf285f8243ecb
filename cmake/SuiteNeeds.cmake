# Suites that need programs outside the build (a virtual display, xdotool,
# sox, ...) are left out when one is missing. That must never go unnoticed:
# a run would pass with fewer tests and say nothing. So each suite names
# what it needs here, and every suite left out is
#   - warned about at configure time, naming the suite and what is missing,
#   - listed in <build>/left-out-suites.txt (one "suite: missing..." a line),
#     which scripts/test.sh reads back after the run.
# bash scripts/setup.sh installs every tool named here.
#
# quillon_suite_needs(<suite> <tool>... [TARGETS <target>...])
#   Looks for each tool on the PATH (and in /usr/libexec, where some desktop
#   helpers live) and checks that each target is part of the build. Sets
#   QUILLON_SUITE_OK to TRUE or FALSE in the caller's scope, and
#   QUILLON_TOOL_<TOOL> (the tool's path, as a cache entry) for each tool.
#
# quillon_write_left_out_suites()
#   Writes <build>/left-out-suites.txt; called once, at the end of the
#   top-level CMakeLists.txt.

set_property(GLOBAL PROPERTY QUILLON_LEFT_OUT_SUITES "")

function(quillon_suite_needs suite)
  cmake_parse_arguments(N "" "" "TARGETS" ${ARGN})
  set(missing)
  foreach(tool IN LISTS N_UNPARSED_ARGUMENTS)
    string(MAKE_C_IDENTIFIER "${tool}" id)
    string(TOUPPER "${id}" id)
    find_program(QUILLON_TOOL_${id} NAMES ${tool} PATHS /usr/libexec)
    if(NOT QUILLON_TOOL_${id})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  foreach(target IN LISTS N_TARGETS)
    if(NOT TARGET ${target})
      list(APPEND missing "target ${target}")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " text)
    message(WARNING "Suite ${suite} is left out: ${text} not found "
                    "(bash scripts/setup.sh installs what the suites need)")
    set_property(GLOBAL APPEND PROPERTY QUILLON_LEFT_OUT_SUITES "${suite}: ${text}")
    set(QUILLON_SUITE_OK FALSE PARENT_SCOPE)
  else()
    set(QUILLON_SUITE_OK TRUE PARENT_SCOPE)
  endif()
endfunction()

function(quillon_write_left_out_suites)
  get_property(left GLOBAL PROPERTY QUILLON_LEFT_OUT_SUITES)
  set(text "")
  foreach(line IN LISTS left)
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/left-out-suites.txt "${text}")
endfunction()
