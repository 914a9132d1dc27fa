# Vector drawing into images, and the surfer Python module on top of the engine.
target_sources(vorpa_compositor PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vector.cpp)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/bindings)
