# Settings, remote configuration, cloud endpoint routing, platform gates and start-up telemetry.
add_library(rozi_config STATIC
  ${CMAKE_CURRENT_LIST_DIR}/data_protection_region.h
  ${CMAKE_CURRENT_LIST_DIR}/deployment_config.h ${CMAKE_CURRENT_LIST_DIR}/deployment_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firebase_config.h ${CMAKE_CURRENT_LIST_DIR}/firebase_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_init.h ${CMAKE_CURRENT_LIST_DIR}/platform_init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_desktop_window.h ${CMAKE_CURRENT_LIST_DIR}/qt_desktop_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/custom_model_entry.h ${CMAKE_CURRENT_LIST_DIR}/custom_model_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_enums.h
  ${CMAKE_CURRENT_LIST_DIR}/settings.h ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_config_service.h ${CMAKE_CURRENT_LIST_DIR}/remote_config_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_health_telemetry.h ${CMAKE_CURRENT_LIST_DIR}/startup_health_telemetry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/full_file_memory_telemetry.h ${CMAKE_CURRENT_LIST_DIR}/full_file_memory_telemetry.cpp
)
qt_add_resources(rozi_config rozi_deployment
  PREFIX /rozi
  BASE ${CMAKE_CURRENT_LIST_DIR}
  FILES ${CMAKE_CURRENT_LIST_DIR}/deployment.json
)
target_link_libraries(rozi_config PUBLIC rozi_core rozi_remote_config Qt6::Core Qt6::Gui Qt6::Network QCoro6::Core QCoro6::Network
  nlohmann_json::nlohmann_json)
