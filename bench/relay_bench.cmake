# The call relay (the real program) beside a bare Beast WebSocket echo server.
tavlin_bench(relay_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_bench.cpp LIBS tavlin_callserver tavlin_test_support)
target_compile_definitions(relay_bench PRIVATE TAVLIN_RELAY_BIN="$<TARGET_FILE:tavlin-call-relay>")
add_dependencies(relay_bench tavlin-call-relay)
