# Tests of the core runtime (rozi_core).
rozi_add_test(NAME app_utils_preferences_store_test SOURCES preferences_store_test.cpp LIBS rozi_core Qt6::Test)
rozi_add_test(NAME app_utils_concurrency_test SOURCES concurrency_test.cpp LIBS rozi_core Qt6::Test)
rozi_add_test(NAME app_utils_channels_test SOURCES channels_test.cpp LIBS rozi_core Qt6::Test)
rozi_add_test(NAME app_utils_json_variant_test SOURCES json_variant_test.cpp LIBS rozi_core)
rozi_add_test(NAME app_utils_secure_storage_test SOURCES secure_storage_test.cpp LIBS rozi_core)
rozi_add_test(NAME app_utils_logger_test SOURCES logger_test.cpp LIBS rozi_core)
rozi_add_test(NAME app_utils_sentry_event_filter_test SOURCES sentry_event_filter_test.cpp LIBS rozi_core)
rozi_add_test(NAME app_utils_crash_reporting_test SOURCES crash_reporting_test.cpp LIBS rozi_core rozi_fake_crash_reports)
