tavlin_fuzz(http2_session_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/http2_session_fuzz.cpp LIBS tavlin_net)
