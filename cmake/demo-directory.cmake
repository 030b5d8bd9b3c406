# Makes the demo BBS directory and its user file on the first demo night
# only, so that every further run holds another night: 250 users at level 10,
# last night's winner at 20, and a few users at levels of their own, in the
# DOS spelling USERS.BBS.
file(MAKE_DIRECTORY "${DEMO_DIR}")
if(NOT EXISTS "${DEMO_DIR}/USERS.BBS")
  execute_process(
    COMMAND "${MAKE_USERS}" "${DEMO_DIR}/USERS.BBS" 254 10 0=100 3=5 12=30 47=20
    RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "could not make the demo user file")
  endif()
endif()
