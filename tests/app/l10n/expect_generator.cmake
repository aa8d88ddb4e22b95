# Runs the catalogue generator on one fixture directory and checks its verdict.
#   -DGENERATOR=... -DPYTHON=... -DFIXTURE=dir -DEXPECT=fail|pass -DMESSAGE=regex -DOUT=dir
file(GLOB _sources ${FIXTURE}/*.json)
list(SORT _sources)
# en.json first
list(FILTER _sources EXCLUDE REGEX "/en\\.json$")
list(PREPEND _sources ${FIXTURE}/en.json)
execute_process(COMMAND ${PYTHON} ${GENERATOR} --out ${OUT} ${_sources}
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(EXPECT STREQUAL "fail")
  if(rc EQUAL 0)
    message(FATAL_ERROR "generator accepted ${FIXTURE}")
  endif()
  if(NOT err MATCHES "${MESSAGE}")
    message(FATAL_ERROR "generator failed for another reason: ${err}")
  endif()
else()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "generator rejected ${FIXTURE}: ${err}")
  endif()
endif()
