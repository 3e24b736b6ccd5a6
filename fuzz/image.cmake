# The picture decoders (stb_image's included).
tavlin_fuzz(image_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_fuzz.cpp LIBS tavlin_media_frame)
