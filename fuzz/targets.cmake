# The fuzz targets, one per parser of outside input. Each NAME has its seed corpus in corpus/NAME
# and, where its format has keywords, a dictionary in dict/NAME.dict (and libFuzzer flags of its
# own in options/NAME.options). Included by CMakeLists.txt (libFuzzer) and replay/CMakeLists.txt.
if(ROZI_WITH_APP)
  rozi_fuzz_target(cloud_rest SOURCES cloud_rest_fuzz.cpp LIBS rozi_firebase)
  rozi_fuzz_target(cloud_dev_request SOURCES cloud_dev_request_fuzz.cpp LIBS rozi_fake_firebase)
  rozi_fuzz_target(remote_config SOURCES remote_config_fuzz.cpp LIBS rozi_remote_config Qt6::Network)
  rozi_fuzz_target(preferences_file SOURCES preferences_file_fuzz.cpp LIBS rozi_runtime)
  rozi_fuzz_target(transcript_json SOURCES transcript_json_fuzz.cpp LIBS rozi_models rozi_transcript)
  rozi_fuzz_target(cleanup_preview SOURCES cleanup_preview_fuzz.cpp LIBS rozi_transcript)
  rozi_fuzz_target(hand_over SOURCES hand_over_fuzz.cpp LIBS rozi_single_instance)
  rozi_fuzz_target(message_format SOURCES message_format_fuzz.cpp LIBS rozi_l10n)
  rozi_fuzz_target(whisper_model SOURCES whisper_model_fuzz.cpp LIBS rozi_whisper_host)
  rozi_fuzz_target(streaming_payload SOURCES streaming_payload_fuzz.cpp LIBS rozi_speech)
endif()
if(ROZI_WITH_HELPER)
  rozi_fuzz_target(helper_frames SOURCES helper_frames_fuzz.cpp LIBS rozi_local_ai_helper_protocol)
endif()
if(ROZI_WITH_ZUVEZIROZ)
  rozi_fuzz_target(channel_value SOURCES channel_value_fuzz.cpp ${PROJECT_SOURCE_DIR}/zuveziroz/channel_value.cpp
                   INCLUDES ${PROJECT_SOURCE_DIR}/zuveziroz)
endif()
