tavlin_bench(output_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/output_bench.cpp LIBS tavlin_media_output tavlin_test_support)
