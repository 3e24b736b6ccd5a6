# The signalling message reader and the hub.
tavlin_fuzz(callserver_messages_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/callserver_messages_fuzz.cpp
  LIBS tavlin_callserver)
