# Included by src/engine/CMakeLists.txt: the location-service session over DTX.
add_library(morvane_locsim STATIC ${CMAKE_CURRENT_LIST_DIR}/locsim.cpp)
target_link_libraries(morvane_locsim PUBLIC morvane_dtx)
