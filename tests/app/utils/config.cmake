# Tests of settings, remote configuration, cloud endpoint routing, platform gates and telemetry.
rozi_add_test(NAME app_utils_settings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_ai_route_test.cpp
  LIBS rozi_config Qt6::Test)
rozi_add_test(NAME app_utils_firebase_config_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/firebase_config_test.cpp
  LIBS rozi_config)
rozi_add_test(NAME app_utils_platform_init_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_init_test.cpp
  LIBS rozi_config Qt6::Test)
if(TARGET rozi_remote_config AND TARGET rozi_fake_remote_config)
  rozi_add_test(NAME firebase_remote_config_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_config_client_test.cpp
    LIBS rozi_remote_config rozi_fake_remote_config Qt6::Test)
endif()
if(TARGET rozi_fake_remote_config)
  rozi_add_test(NAME app_utils_remote_config_service_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_config_service_test.cpp
    LIBS rozi_config rozi_fake_remote_config Qt6::Test)
endif()
if(TARGET rozi_fake_crash_reports)
  rozi_add_test(NAME app_utils_startup_telemetry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_telemetry_test.cpp
    LIBS rozi_config rozi_fake_crash_reports)
endif()
