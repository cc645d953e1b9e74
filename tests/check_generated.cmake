# Runs a generator and checks that its output equals the committed file.
#   cmake -DGENERATOR=... -DEXPECTED=... [-DEMULATOR=...] -P check_generated.cmake
# EMULATOR runs a cross build's generator (a list: program and arguments).
execute_process(COMMAND ${EMULATOR} ${GENERATOR} OUTPUT_VARIABLE generated RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${GENERATOR} failed (${rc})")
endif()
file(READ ${EXPECTED} committed)
if(NOT generated STREQUAL committed)
    message(FATAL_ERROR "${EXPECTED} is not what ${GENERATOR} produces; regenerate it")
endif()
