# The decoders are compiled into the fuzzer itself (not linked from
# tavlin_media_frame) so that libFuzzer sees their coverage, stb_image's
# included.
find_package(TBB REQUIRED)
pkg_check_modules(FUZZ_IMAGES REQUIRED IMPORTED_TARGET spng libturbojpeg libwebp)
set(_frame ${CMAKE_SOURCE_DIR}/libs/media/src/frame)
tavlin_fuzz(image_fuzz
  SOURCES image_fuzz.cpp ${_frame}/image.cpp ${_frame}/frame.cpp ${_frame}/blend.cpp
  LIBS tavlin_core TBB::tbb PkgConfig::FUZZ_IMAGES)
target_include_directories(image_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/libs/media/include)
