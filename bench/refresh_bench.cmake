if(TARGET tavlin_studio_app)
  tavlin_bench(refresh_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/refresh_bench.cpp LIBS tavlin_studio_app)
endif()
