# Shared CMake helpers.

# vorpa_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable registered with CTest; each TEST becomes one CTest case.
# LABELS tsan puts its cases in the ThreadSanitizer run (make test-tsan).
function(vorpa_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  include(GoogleTest)
  set(labels unit ${T_LABELS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_LIST ${name}_TESTS)
  # NOTE: discovery splits list-valued PROPERTIES into wrong pairs (CMake 3.25),
  # so the labels and environment are set by a script run after the test list.
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES "
    "LABELS \"${labels}\" ENVIRONMENT \"SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# vorpa_native_module(<library target>)
# Links a native Python module's library into the executable. The module's init
# function must also appear in the registration table in port/native_modules.cpp.
function(vorpa_native_module target)
  set_property(GLOBAL APPEND PROPERTY VORPA_NATIVE_LIBS ${target})
endfunction()

# vorpa_add_fuzz(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target (clang only, VORPA_FUZZ=ON), run by `make test-fuzz` for a
# bounded time with its corpus from tests/fuzz/corpus/<name> (and the folders
# that tests/fuzz/corpus/<name>.seeds lists).
function(vorpa_add_fuzz name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
