# Motion and input: the frame tick, tweens, filmstrips, scroll views, touch
# routing, the input queues and hitboxes.
target_sources(vorpa_compositor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filmstrip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scroll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/touch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hitbox.cpp)
