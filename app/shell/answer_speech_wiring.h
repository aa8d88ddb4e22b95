#pragma once

#include "features/read_aloud/answer_speech_service.h"

// The read-aloud service's view of the App: the live session's four flags and the interface
// language of the user repository, both found in the registry when asked.
AnswerSpeechService::Environment answerSpeechEnvironment();
