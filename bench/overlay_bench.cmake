tavlin_bench(overlay_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/overlay_bench.cpp LIBS tavlin_social_core tavlin_test_support)
