tavlin_fuzz(json_fuzz SOURCES json_fuzz.cpp LIBS tavlin_core)
