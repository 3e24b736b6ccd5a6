# Call's mixer: one tick with eight guests on fake peers, and its
# mix-minus kernel beside a plain sum.
tavlin_bench(call_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_bench.cpp LIBS tavlin_call_core)
target_include_directories(call_bench PRIVATE ${CMAKE_SOURCE_DIR}/apps/call/core/tests)
