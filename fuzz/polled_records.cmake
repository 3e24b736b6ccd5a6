# The records that polling inputs read from other programs (the on-air
# comment and the live title) and the screenshot base64 decoder. Corpus:
# fuzz/corpus/polled_records.
tavlin_fuzz(polled_records_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/polled_records_fuzz.cpp LIBS tavlin_media_input)
