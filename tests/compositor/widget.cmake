# Tests of the widgets (included by tests/compositor/CMakeLists.txt).
vorpa_add_gtest(widget_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/widget_sheet_test.cpp ${CMAKE_CURRENT_LIST_DIR}/widget_simple_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/widget_rotary_test.cpp ${CMAKE_CURRENT_LIST_DIR}/widget_linear_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/widget_choice_test.cpp ${CMAKE_CURRENT_LIST_DIR}/widget_picker_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/widget_touch_test.cpp ${CMAKE_CURRENT_LIST_DIR}/golden.cpp
  LIBS vorpa_compositor)
target_compile_definitions(widget_test PRIVATE VORPA_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
