# Tests of the .glb loader and the mesh rasterizer (included by tests/compositor/CMakeLists.txt).
vorpa_add_gtest(mesh_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/glb_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mesh_render_test.cpp
  LIBS vorpa_compositor)
