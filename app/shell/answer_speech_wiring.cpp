#include "shell/answer_speech_wiring.h"

#include "features/accounts/authentication_repository.h"
#include "features/accounts/user_repository.h"
#include "features/live_session/session_controller.h"
#include "runtime/service_registry.h"

AnswerSpeechService::Environment answerSpeechEnvironment() {
    AnswerSpeechService::Environment env;
    env.sessionFlags = []() -> std::vector<bool> {
        auto *session = registry().find<SessionController>();
        if (!session) return {};
        return {session->isInitializing(), session->isActive(), session->isPaused(), session->isResuming()};
    };
    env.watchSession = [](QObject *context, std::function<void()> changed) -> QMetaObject::Connection {
        auto *session = registry().find<SessionController>();
        if (!session) return {};
        return QObject::connect(session, &SessionController::stateChanged, context, std::move(changed));
    };
    env.language = []() -> std::optional<QString> {
        auto *users = registry().find<UserRepository>();
        if (!users) return std::nullopt;
        return users->currentLanguage();
    };
    env.watchLanguage = [](QObject *context, std::function<void()> changed) -> QMetaObject::Connection {
        auto *users = registry().find<UserRepository>();
        if (!users) return {};
        return QObject::connect(users, &UserRepository::currentLanguageChanged, context, [changed](const QString &) { changed(); });
    };
    env.watchAccount = [](QObject *context, std::function<void()> changed) -> QMetaObject::Connection {
        auto *auth = registry().find<AuthenticationRepository>();
        if (!auth) return {};
        return QObject::connect(auth, &AuthenticationRepository::firebaseUserChanged, context, std::move(changed));
    };
    return env;
}
