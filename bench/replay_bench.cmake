pkg_check_modules(REPLAY_BENCH_DEPS REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 libturbojpeg)
tavlin_bench(replay_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/replay_bench.cpp
  LIBS tavlin_replay_core tavlin_test_support PkgConfig::REPLAY_BENCH_DEPS)
