# Transcript model and text processing: turns and their stored forms, coalescing, normalising,
# write sizes, live segment sync, display text, the turn editor and clean-up helpers.
add_library(rozi_transcript STATIC
  ../models/transcript_turn.h ../models/transcript_turn.cpp
  ../models/transcript_speaker_labels.h
  ../models/transcript_turn_edit.h ../models/transcript_turn_edit.cpp
  transcript_text_util.h
  transcript_turn_coalescer.h transcript_turn_coalescer.cpp
  transcript_normalizer.h transcript_normalizer.cpp
  transcript_write_guard.h transcript_write_guard.cpp
  live_transcript_segment_sync.h live_transcript_segment_sync.cpp
  transcript_display.h transcript_display.cpp
  transcript_recovery.h transcript_recovery.cpp
  reference_transcript_window.h reference_transcript_window.cpp
  transcript_json_extract.h transcript_json_extract.cpp
  transcript_cleanup_batches.h transcript_cleanup_batches.cpp
  session_transcript_service.h session_transcript_service.cpp
  transcript_word_boundaries.h transcript_word_boundaries.cpp
  transcript_label_preservation.h transcript_label_preservation.cpp
  transcript_cleanup_preview_decoder.h transcript_cleanup_preview_decoder.cpp
  name_accuracy_directive.h name_accuracy_directive.cpp
)
target_include_directories(rozi_transcript PUBLIC ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(rozi_transcript PUBLIC rozi_core Qt6::Core Qt6::Gui nlohmann_json::nlohmann_json)
