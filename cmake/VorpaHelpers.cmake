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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy" LABELS "${labels}")
endfunction()

# vorpa_native_module(<library target>)
# Links a native Python module's library into the executable. The module's init
# function must also appear in the registration table in port/native_modules.cpp.
function(vorpa_native_module target)
  set_property(GLOBAL APPEND PROPERTY VORPA_NATIVE_LIBS ${target})
endfunction()

# vorpa_add_fuzz(<name> SOURCES <files...> LIBS <targets...> [CORPUS <dir>])
# A libFuzzer target (clang only, VORPA_FUZZ=ON), run by `make test-fuzz` for a
# bounded time with its corpus from tests/fuzz/corpus/<name>.
function(vorpa_add_fuzz name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
