# Shared helpers for Tavlin's CMake files.

# tavlin_test(NAME SOURCES a.cpp b.cpp LIBS lib... [LABELS unit|gst|net|gui|browser] [TIMEOUT s] [ENV A=B])
# One GoogleTest executable, registered with CTest as one test per TEST().
function(tavlin_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(TAVLIN_TESTS)
    add_executable(${name} ${T_SOURCES})
  else()
    # Still defined, so CMake files may add to it, but never built.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  endif()
  target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE TAVLIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             TAVLIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT TAVLIN_TESTS)
    return()
  endif()
  # gtest_discover_tests splits list values of PROPERTIES: one label and
  # one ENV entry reach the tests; sanitizer settings are compiled in
  # (cmake/sanitizer_defaults.cpp) for that reason.
  list(GET T_LABELS 0 label)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${label}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
endfunction()

# tavlin_embed(TARGET FUNCTION BASE_DIR FILES...)
# Embeds files into TARGET at build time. FUNCTION is a qualified C++ function
# name (ns::name) that returns std::span<const tavlin::EmbeddedFile>; each file is
# named by its path relative to BASE_DIR. Declare the function yourself:
#   namespace ns { std::span<const tavlin::EmbeddedFile> name(); }
function(tavlin_embed target function base_dir)
  set(files ${ARGN})
  string(MAKE_C_IDENTIFIER "${function}" ident)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${ident}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND tavlin_embed_tool ${out} ${function} ${base_dir} ${files}
    DEPENDS tavlin_embed_tool ${files}
    COMMENT "Embedding ${function}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
