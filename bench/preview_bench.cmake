tavlin_bench(preview_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_bench.cpp LIBS tavlin_social_core)
