# Tests of settings, remote configuration, cloud endpoint routing, platform gates and telemetry.
rozi_add_test(NAME app_utils_settings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_ai_route_test.cpp
  LIBS rozi_config Qt6::Test)
