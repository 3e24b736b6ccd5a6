pkg_check_modules(REMOTE_BENCH_TJ REQUIRED IMPORTED_TARGET libturbojpeg)
tavlin_bench(remote_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/remote_bench.cpp
  LIBS tavlin_studio_control tavlin_test_support PkgConfig::REMOTE_BENCH_TJ)
