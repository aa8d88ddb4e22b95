# The capture plug-in bridge: serves the channel "zuveziroz" by loading libzuveziroz.
if(TARGET zuveziroz)
  add_library(rozi_zuveziroz_bridge STATIC
    ${CMAKE_CURRENT_LIST_DIR}/zuveziroz_bridge.h
    ${CMAKE_CURRENT_LIST_DIR}/zuveziroz_bridge.cpp
    ${PROJECT_SOURCE_DIR}/zuveziroz/channel_value.cpp
  )
  target_include_directories(rozi_zuveziroz_bridge PUBLIC ${CMAKE_CURRENT_LIST_DIR}
    PRIVATE ${PROJECT_SOURCE_DIR}/zuveziroz)
  target_link_libraries(rozi_zuveziroz_bridge PUBLIC RoziApp Qt6::Core)
  target_compile_definitions(rozi_zuveziroz_bridge PRIVATE ROZI_ZUVEZIROZ_BUILD_PATH="$<TARGET_FILE:zuveziroz>")
  add_dependencies(rozi_zuveziroz_bridge zuveziroz)
  # Linked whole so that its start-up registration is kept.
  target_link_libraries(rozi PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,rozi_zuveziroz_bridge>)
endif()
