# The template reader and writers. Corpus: fuzz/corpus/template_reader.
tavlin_fuzz(template_reader_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/template_reader.cpp LIBS tavlin_media_template)
