# Shared controls: C++ behaviour in the static library rozi_components (tested without a window),
# QML components in the Rozi module.
add_library(rozi_components STATIC
  ${CMAKE_CURRENT_LIST_DIR}/auto_save_manager.h ${CMAKE_CURRENT_LIST_DIR}/auto_save_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/async_progress_controller.h ${CMAKE_CURRENT_LIST_DIR}/async_progress_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_service.h ${CMAKE_CURRENT_LIST_DIR}/layout_service.cpp
)
target_include_directories(rozi_components PUBLIC ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(rozi_components PUBLIC rozi_core rozi_l10n Qt6::Core Qt6::Gui QCoro6::Core)

target_link_libraries(RoziApp PUBLIC rozi_components)
