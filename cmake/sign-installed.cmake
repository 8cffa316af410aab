# Signs the installed tool ad hoc with the hardened runtime, unless its
# signature carries the runtime flag already (a Developer ID signature of a
# release does). On Apple silicon the linker has signed it ad hoc without
# the flag, so codesign must replace that signature (--force). Without the
# hardened runtime, other processes of the user who runs the tool could reach
# into the run, and the tool refuses to ask for rights.
#
#   cmake -DTOOL=PATH -P cmake/sign-installed.cmake
if(NOT TOOL)
  message(FATAL_ERROR "sign-installed: TOOL names no file")
endif()
execute_process(COMMAND /usr/bin/codesign -d --verbose=2 "${TOOL}"
  OUTPUT_QUIET ERROR_VARIABLE described RESULT_VARIABLE status)
if(status EQUAL 0 AND described MATCHES "flags=0x[0-9a-fA-F]+\\([^)]*runtime")
  message(STATUS "Signed with the hardened runtime: ${TOOL}")
  return()
endif()
execute_process(COMMAND /usr/bin/codesign --force --sign - --options runtime "${TOOL}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "codesign could not sign ${TOOL} with the hardened runtime")
endif()
message(STATUS "Signed ad hoc with the hardened runtime: ${TOOL}")
