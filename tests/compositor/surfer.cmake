# Tests of vector drawing (included by tests/compositor/CMakeLists.txt).
vorpa_add_gtest(vector_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vector_test.cpp ${CMAKE_CURRENT_LIST_DIR}/golden.cpp
  LIBS vorpa_compositor)
target_compile_definitions(vector_test PRIVATE VORPA_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
