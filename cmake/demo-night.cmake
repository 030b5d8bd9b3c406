# Runs one night of prandel in the demo BBS directory, making the directory
# first when it is not there: 250 users at level 10, last night's winner at
# 20, and a few users at levels of their own. The file has the DOS spelling.
if(NOT EXISTS "${DEMO_DIR}/USERS.BBS")
  file(MAKE_DIRECTORY "${DEMO_DIR}")
  execute_process(
    COMMAND "${MAKE_USERS}" "${DEMO_DIR}/USERS.BBS" 254 10 0=100 3=5 12=30 47=20
    RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "could not make the demo user file")
  endif()
endif()
execute_process(COMMAND "${PRANDEL}" 10 20 WORKING_DIRECTORY "${DEMO_DIR}" RESULT_VARIABLE status)
message(STATUS "prandel exit status: ${status}; the demo BBS is ${DEMO_DIR}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the night did not complete")
endif()
