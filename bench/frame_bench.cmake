pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
tavlin_bench(frame_bench SOURCES frame_bench.cpp LIBS tavlin_media_frame PkgConfig::PIXMAN)
