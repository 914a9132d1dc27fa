# Widgets: the common parts, the generated faces, the eleven controls, and
# the built-in widget art (baked by tools/widget_bake).
target_sources(vorpa_compositor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/widget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face.cpp
  ${CMAKE_CURRENT_LIST_DIR}/button.cpp
  ${CMAKE_CURRENT_LIST_DIR}/knob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dropdown.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tabs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/colorpicker.cpp)
# The faces' pixels must not depend on fused multiply-adds.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/face.cpp PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
target_link_libraries(vorpa_compositor PUBLIC vorpa_widget_art)
