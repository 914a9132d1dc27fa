# Meshes: the JSON tokenizer, the .glb loader and the software rasterizer.
# Built without fused multiply-adds so pictures match on every machine.
set(mesh_sources ${CMAKE_CURRENT_LIST_DIR}/json.cpp ${CMAKE_CURRENT_LIST_DIR}/glb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mesh_render.cpp)
target_sources(vorpa_compositor PRIVATE ${mesh_sources})
set_source_files_properties(${mesh_sources} PROPERTIES COMPILE_OPTIONS
  "-ffp-contract=off;$<$<NOT:$<CONFIG:Debug>>:-O3>")
