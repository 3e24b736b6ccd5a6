tavlin_bench(input_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_bench.cpp LIBS tavlin_media_input tavlin_test_support)
