# Shared CMake helpers.

# vorpa_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable registered with CTest; each TEST becomes one CTest case.
function(vorpa_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
endfunction()

# vorpa_native_module(<library target>)
# Links a native Python module's library into the executable. The module's init
# function must also appear in the registration table in port/native_modules.cpp.
function(vorpa_native_module target)
  set_property(GLOBAL APPEND PROPERTY VORPA_NATIVE_LIBS ${target})
endfunction()
