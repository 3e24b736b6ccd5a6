# The template reader and writers, compiled into the fuzzer so libFuzzer sees
# their coverage. Corpus: fuzz/corpus/template_reader.
set(_template ${CMAKE_SOURCE_DIR}/libs/media/src/template)
tavlin_fuzz(template_reader_fuzz
  SOURCES template_reader.cpp ${_template}/template_json.cpp ${_template}/template_fields.cpp
  LIBS tavlin_core)
target_include_directories(template_reader_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/libs/media/include ${_template})
