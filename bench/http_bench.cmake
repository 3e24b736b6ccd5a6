tavlin_bench(http_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp LIBS tavlin_net tavlin_test_support)
