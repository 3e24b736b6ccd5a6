tavlin_bench(social_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/social_bench.cpp LIBS tavlin_social_core)
