# Tests of the .glb loader and the mesh rasterizer (included by tests/compositor/CMakeLists.txt).
vorpa_add_gtest(mesh_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/glb_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mesh_render_test.cpp
  LIBS vorpa_compositor)
# The loader against tinygltf on the generated meshes and the real binary files
# (tests/py/test_surfer_mesh.py adds the packed glTF-Asset-Generator files).
if(TARGET glb_vs_tinygltf)
  file(GLOB glb_peer_files ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/glb_load_fuzz/*.glb
       /usr/share/assimp/models/glTF2/*-glTF-Binary/*.glb)
  add_test(NAME glb_vs_tinygltf COMMAND glb_vs_tinygltf ${glb_peer_files})
  set_tests_properties(glb_vs_tinygltf PROPERTIES LABELS unit)
endif()
# The rasterizer's coverage against Mesa's softpipe, headless.
if(TARGET raster_vs_osmesa)
  add_test(NAME raster_vs_osmesa COMMAND raster_vs_osmesa --seed 1 --rounds 50)
  # NOTE: Mesa keeps a few hundred bytes of its context for good; not ours to report.
  set_tests_properties(raster_vs_osmesa PROPERTIES LABELS unit
    ENVIRONMENT "GALLIUM_DRIVER=softpipe;ASAN_OPTIONS=detect_leaks=0")
endif()
