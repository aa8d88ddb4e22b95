#pragma once

#include "features/periphery/ports.h"

#include <optional>

#include <qcoro/qcorotask.h>

// The question the session list asks before deleting sessions that own a recording: keep the
// audio files or delete them too. Shown through the window's prompt view.
namespace session_list_delete_audio_question {

// The prompt kind the window's prompt view shows.
inline constexpr const char *kPromptKind = "deleteAudioFile";

// Asks through `prompts` (not owned; it outlives the question): true for "Delete Audio", false for
// "Keep Audio" or a dialog closed without a choice; none when no window can show it.
QCoro::Task<std::optional<bool>> ask(periphery::ModalPrompts *prompts);

}  // namespace session_list_delete_audio_question
