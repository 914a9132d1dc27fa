# Tests of fonts and text (included by tests/compositor/CMakeLists.txt).
vorpa_add_gtest(text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/font_test.cpp ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sfn1_test.cpp ${CMAKE_CURRENT_LIST_DIR}/font_sheet_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/textgrid_test.cpp ${CMAKE_CURRENT_LIST_DIR}/textedit_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/golden.cpp
  LIBS vorpa_compositor)
target_compile_definitions(text_test PRIVATE VORPA_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
# Its own program: nothing may prepare the fonts before it runs.
vorpa_add_gtest(font_prepare_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/font_prepare_test.cpp
  LIBS vorpa_compositor)
