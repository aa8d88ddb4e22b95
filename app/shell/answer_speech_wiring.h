#pragma once

#include "features/read_aloud/answer_speech_service.h"

class AuthenticationRepository;
class SessionController;
class UserRepository;

// The read-aloud service's view of the App: the live session's four flags, the interface language
// of the user repository and the account changes, over the services start-up made; one gone reads
// as absent.
AnswerSpeechService::Environment answerSpeechEnvironment(SessionController *session, UserRepository *users, AuthenticationRepository *auth);
