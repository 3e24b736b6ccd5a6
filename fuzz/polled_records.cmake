# The records that polling inputs read from other programs (the on-air
# comment and the live title) and the screenshot base64 decoder, compiled
# into the fuzzer so libFuzzer sees their coverage. Corpus:
# fuzz/corpus/polled_records.
set(_input ${CMAKE_SOURCE_DIR}/libs/media/src/input)
set(_template ${CMAKE_SOURCE_DIR}/libs/media/src/template)
tavlin_fuzz(polled_records_fuzz
  SOURCES polled_records_fuzz.cpp ${_input}/title_records.cpp ${_input}/base64.cpp
          ${_template}/template_json.cpp ${_template}/template_fields.cpp
  LIBS tavlin_core)
target_include_directories(polled_records_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/libs/media/include ${_template})
