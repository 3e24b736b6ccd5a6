tavlin_bench(mixer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_bench.cpp LIBS tavlin_studio_core)
