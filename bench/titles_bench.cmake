pkg_check_modules(TITLES_BENCH_SPNG REQUIRED IMPORTED_TARGET spng)
tavlin_bench(titles_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/titles_bench.cpp
             LIBS tavlin_titles_core tavlin_test_support PkgConfig::TITLES_BENCH_SPNG)
