# Lists the undefined symbols of the driver library and fails on any that
# belongs to the C++ runtime or standard library.
execute_process(COMMAND ${NM} -C --undefined-only ${LIB}
                OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]*(std::|__cxa_|__gxx_|operator new|operator delete|typeinfo|__dynamic_cast|_Unwind_)[^\n]*" hits "${undefined}")
if(hits)
  string(REPLACE ";" "\n" hits "${hits}")
  message(FATAL_ERROR "driver references the C++ standard library:\n${hits}")
endif()
