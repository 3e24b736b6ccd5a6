# The signalling message reader and the hub, compiled into the fuzzer so that
# libFuzzer sees their coverage.
set(_callserver ${CMAKE_SOURCE_DIR}/libs/callserver)
tavlin_fuzz(callserver_messages_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/callserver_messages_fuzz.cpp ${_callserver}/src/messages.cpp
          ${_callserver}/src/hub.cpp ${_callserver}/src/text.cpp
  LIBS tavlin_core)
target_include_directories(callserver_messages_fuzz PRIVATE ${_callserver}/include)
