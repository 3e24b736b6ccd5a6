tavlin_bench(template_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/template_bench.cpp LIBS tavlin_media_template)
