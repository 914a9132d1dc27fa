# Tests of motion and input (included by tests/compositor/CMakeLists.txt).
vorpa_add_gtest(motion_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tween_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filmstrip_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tick_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/scroll_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/touch_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/input_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/hitbox_test.cpp
  LIBS vorpa_compositor)

# The desktop event pump and host hooks, under SDL's dummy video driver.
vorpa_add_gtest(events_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_test.cpp LIBS vorpa_desktop)

# The repaint property's operations of motion and input.
target_sources(compositor_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/repaint_motion_ops.cpp)
