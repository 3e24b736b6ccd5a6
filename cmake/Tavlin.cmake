# Shared helpers for Tavlin's CMake files: every target is declared through
# tavlin_library(), tavlin_app(), tavlin_test(), tavlin_page_test() (and
# tavlin_bench() in bench/, tavlin_fuzz() in fuzz/); tavlin_embed() adds
# embedded files to one of them.

# tavlin_library(NAME SOURCES a.cpp... [INCLUDE dir...] [PRIVATE_INCLUDE dir...]
#                [PUBLIC lib...] [PRIVATE lib...] [DEFINES A=B...]
#                [PRIVATE_DEFINES A=B...] [AUTOMOC] [EXCLUDE_FROM_ALL])
# One static library. INCLUDE (default: the folder's include/, where there is
# one) is its public header folder; PRIVATE_INCLUDE folders only its own
# sources see. DEFINES are public compile definitions, PRIVATE_DEFINES its
# sources' own. AUTOMOC runs Qt's moc on its sources. Without SOURCES, a
# library that only gathers others (INCLUDE, PUBLIC and DEFINES).
function(tavlin_library name)
  cmake_parse_arguments(L "EXCLUDE_FROM_ALL;AUTOMOC" ""
    "SOURCES;INCLUDE;PRIVATE_INCLUDE;PUBLIC;PRIVATE;DEFINES;PRIVATE_DEFINES" ${ARGN})
  if(NOT L_SOURCES)
    add_library(${name} INTERFACE)
    if(NOT L_INCLUDE AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
      set(L_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    endif()
    target_include_directories(${name} INTERFACE ${L_INCLUDE})
    target_link_libraries(${name} INTERFACE ${L_PUBLIC})
    if(L_DEFINES)
      target_compile_definitions(${name} INTERFACE ${L_DEFINES})
    endif()
    return()
  endif()
  if(L_EXCLUDE_FROM_ALL)
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${L_SOURCES})
  else()
    add_library(${name} STATIC ${L_SOURCES})
  endif()
  if(NOT L_INCLUDE AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set(L_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  if(L_INCLUDE)
    target_include_directories(${name} PUBLIC ${L_INCLUDE})
  endif()
  if(L_PRIVATE_INCLUDE)
    target_include_directories(${name} PRIVATE ${L_PRIVATE_INCLUDE})
  endif()
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  if(L_DEFINES)
    target_compile_definitions(${name} PUBLIC ${L_DEFINES})
  endif()
  if(L_PRIVATE_DEFINES)
    target_compile_definitions(${name} PRIVATE ${L_PRIVATE_DEFINES})
  endif()
  if(L_AUTOMOC)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# tavlin_app(NAME SOURCES main.cpp... LIBS lib... [PRIVATE_INCLUDE dir...] [DEFINES A=B...]
#            [TEST_ONLY])
# One program. DEFINES are its own compile definitions. TEST_ONLY: a program
# that tests run (a driver, a screenshot maker), built only with the tests.
function(tavlin_app name)
  cmake_parse_arguments(A "TEST_ONLY" "" "SOURCES;LIBS;PRIVATE_INCLUDE;DEFINES" ${ARGN})
  if(A_TEST_ONLY AND NOT TAVLIN_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(A_PRIVATE_INCLUDE)
    target_include_directories(${name} PRIVATE ${A_PRIVATE_INCLUDE})
  endif()
  if(A_DEFINES)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  endif()
  if(A_TEST_ONLY)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
    target_compile_definitions(${name} PRIVATE TAVLIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                               TAVLIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endif()
endfunction()

# tavlin_page_test(NAME SCRIPT test.mjs PROGRAM target [TIMEOUT s])
# Pages in headless chromium (playwright-core from package.json, run by
# node): the script gets the path of PROGRAM, the server it talks to. Label
# browser; leak checks off (chromium's helpers are not ours).
function(tavlin_page_test name)
  cmake_parse_arguments(P "" "SCRIPT;PROGRAM;TIMEOUT" "" ${ARGN})
  if(NOT TAVLIN_TESTS)
    return()
  endif()
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 180)
  endif()
  find_program(TAVLIN_NODE node)
  if(NOT TAVLIN_NODE)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${TAVLIN_NODE} ${P_SCRIPT} $<TARGET_FILE:${P_PROGRAM}>)
  set_tests_properties(${name} PROPERTIES LABELS browser TIMEOUT ${P_TIMEOUT}
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endfunction()

# tavlin_test(NAME SOURCES a.cpp b.cpp LIBS lib... [LABELS unit|gst|net|gui|browser] [TIMEOUT s] [ENV A=B]
#             [INCLUDE dir...] [DEFINES A=B...] [DEPENDS target...] [AUTOMOC] [PRIVATE_NETWORK])
# One GoogleTest executable, registered with CTest as one test per TEST().
# INCLUDE folders and DEFINES are the test's own; DEPENDS names programs the
# test runs (built first; pass their paths with DEFINES and
# $<TARGET_FILE:...>); AUTOMOC runs Qt's moc on the test sources.
# PRIVATE_NETWORK: the whole executable is one CTest test, run in a network
# namespace of its own with only loopback up (for fixed ports), as NAME.
function(tavlin_test name)
  cmake_parse_arguments(T "AUTOMOC;PRIVATE_NETWORK" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;INCLUDE;DEFINES;DEPENDS"
    ${ARGN})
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
                                             TAVLIN_BINARY_DIR="${CMAKE_BINARY_DIR}" ${T_DEFINES})
  if(T_INCLUDE)
    target_include_directories(${name} PRIVATE ${T_INCLUDE})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(T_AUTOMOC)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  if(NOT TAVLIN_TESTS)
    return()
  endif()
  # gtest_discover_tests splits list values of PROPERTIES: one label and
  # one ENV entry reach the tests; sanitizer settings are compiled in
  # (cmake/sanitizer_defaults.cpp) for that reason.
  list(GET T_LABELS 0 label)
  if(T_PRIVATE_NETWORK)
    add_test(NAME ${name} COMMAND unshare -rn sh -c "ip link set lo up && exec \"$0\"" $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${label}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
    return()
  endif()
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

# tavlin_xvfb_test(NAME PROGRAM target [ARGS a...] [SCREEN WxHxD] [TIMEOUT s] [SHOTS dir])
# Runs PROGRAM (a test program or a screenshot program) on a private X
# server: xvfb-run -a with one screen of SCREEN (default 1280x1024x24),
# QT_QPA_PLATFORM=xcb, label gui. SHOTS is passed as TAVLIN_SHOT_DIR, the
# folder where the program leaves its PNGs. xvfb-run -a picks a free display
# number racily, so Xvfb tests share one RESOURCE_LOCK and never overlap.
# Leak checks are off and string checks relaxed: Xlib keeps per-display
# buffers that are never freed, and libxkbcommon-x11 reads strings that are
# not NUL-terminated.
function(tavlin_xvfb_test name)
  cmake_parse_arguments(X "" "PROGRAM;SCREEN;TIMEOUT;SHOTS" "ARGS" ${ARGN})
  if(NOT TAVLIN_TESTS OR NOT TARGET ${X_PROGRAM})
    return()
  endif()
  if(NOT X_SCREEN)
    set(X_SCREEN 1280x1024x24)
  endif()
  if(NOT X_TIMEOUT)
    set(X_TIMEOUT 180)
  endif()
  set(env "QT_QPA_PLATFORM=xcb" "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=0")
  if(X_SHOTS)
    list(APPEND env "TAVLIN_SHOT_DIR=${X_SHOTS}")
  endif()
  add_test(NAME ${name}
    COMMAND xvfb-run -a -s "-screen 0 ${X_SCREEN}" $<TARGET_FILE:${X_PROGRAM}> ${X_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT ${X_TIMEOUT} RESOURCE_LOCK xvfb
    ENVIRONMENT "${env}")
endfunction()
