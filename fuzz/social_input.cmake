tavlin_fuzz(social_input_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/social_input_fuzz.cpp LIBS tavlin_social_core)
