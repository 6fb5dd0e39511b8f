# Runs PROGRAM --help in an empty folder WORK: it must print its usage on
# standard output, end with status 0 and leave WORK empty.
#   cmake -DPROGRAM=... -DWORK=... -P HelpCheck.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${PROGRAM}" --help WORKING_DIRECTORY "${WORK}" TIMEOUT 20
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help: status ${status}\n${out}${err}")
endif()
if(NOT out MATCHES "usage|benchmark_filter")
  message(FATAL_ERROR "${PROGRAM} --help printed no usage:\n${out}${err}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true "${WORK}/*")
if(left)
  message(FATAL_ERROR "${PROGRAM} --help left files behind: ${left}")
endif()
file(REMOVE_RECURSE "${WORK}")
