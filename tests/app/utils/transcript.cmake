# Transcript model and text processing.
rozi_add_test(NAME app_utils_transcript_test
  SOURCES
    transcript_test_support.h
    transcript_turn_test.cpp
    transcript_text_test.cpp
    transcript_limits_test.cpp
    transcript_view_test.cpp
    transcript_cleanup_test.cpp
    transcript_edit_test.cpp
  LIBS rozi_transcript)

rozi_add_test(NAME app_utils_transcript_live_sync_test
  SOURCES transcript_live_sync_test.cpp
  LIBS rozi_transcript)
target_include_directories(app_utils_transcript_live_sync_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
