tavlin_fuzz(json_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_fuzz.cpp LIBS tavlin_core)
