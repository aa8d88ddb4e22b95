# rozi_ui: theme and palette, reading scale, toasts and the leading-edge throttle.
add_library(rozi_ui STATIC
  theme_palette.h theme_palette.cpp
  theme_service.h theme_service.cpp
  reading_scale_service.h reading_scale_service.cpp
  toast_service.h toast_service.cpp
  leading_edge_throttle.h
  user_data_resettable.h
)
target_include_directories(rozi_ui PUBLIC ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(rozi_ui PUBLIC rozi_core rozi_registry Qt6::Core Qt6::Gui QCoro6::Core)
