# Tests of vector drawing and the surfer module (included by tests/compositor/CMakeLists.txt).
vorpa_add_gtest(vector_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vector_test.cpp ${CMAKE_CURRENT_LIST_DIR}/golden.cpp
  LIBS vorpa_compositor)
target_compile_definitions(vector_test PRIVATE VORPA_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
# The surfer module's frame with an interpreter of its own (touches and held keys from the test).
vorpa_add_gtest(surfer_tick_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/surfer_tick_test.cpp
  LIBS vorpa_surfer vorpa_pyhelp)
vorpa_add_gtest(surfer_window_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/surfer_window_test.cpp
  LIBS vorpa_surfer vorpa_pyhelp PkgConfig::SDL2)
