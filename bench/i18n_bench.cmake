tavlin_bench(i18n_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/i18n_bench.cpp LIBS tavlin_i18n)
