# Fonts and text: the built-in fonts (baked by tools/font_bake), "SFN1"
# loading, layout, labels, the text grid, text input and text area.
target_sources(vorpa_compositor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/font.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/label.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textgrid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textedit.cpp)
target_link_libraries(vorpa_compositor PUBLIC vorpa_font_data)
