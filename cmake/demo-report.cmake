# After a demo night: where the demo BBS is, and the night's line in its log.
file(STRINGS "${DEMO_DIR}/veskaro.log" lines)
list(GET lines -1 last)
string(STRIP "${last}" last)
message(NOTICE "\nThe demo BBS directory is ${DEMO_DIR}\nLast line of its draw log veskaro.log:\n  ${last}\nRun the demo again for another night.")
