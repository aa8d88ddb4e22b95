#include "shell/answer_speech_wiring.h"

#include "features/accounts/authentication_repository.h"
#include "features/accounts/user_repository.h"
#include "features/live_session/session_controller.h"

#include <QPointer>

AnswerSpeechService::Environment answerSpeechEnvironment(SessionController *sessionController, UserRepository *userRepository,
                                                         AuthenticationRepository *authRepository) {
    const QPointer<SessionController> session(sessionController);
    const QPointer<UserRepository> users(userRepository);
    const QPointer<AuthenticationRepository> auth(authRepository);
    AnswerSpeechService::Environment env;
    env.sessionFlags = [session]() -> std::vector<bool> {
        if (!session) return {};
        return {session->isInitializing(), session->isActive(), session->isPaused(), session->isResuming()};
    };
    env.watchSession = [session](QObject *context, std::function<void()> changed) -> QMetaObject::Connection {
        if (!session) return {};
        return QObject::connect(session, &SessionController::stateChanged, context, std::move(changed));
    };
    env.language = [users]() -> std::optional<QString> {
        if (!users) return std::nullopt;
        return users->currentLanguage();
    };
    env.watchLanguage = [users](QObject *context, std::function<void()> changed) -> QMetaObject::Connection {
        if (!users) return {};
        return QObject::connect(users, &UserRepository::currentLanguageChanged, context, [changed](const QString &) { changed(); });
    };
    env.watchAccount = [auth](QObject *context, std::function<void()> changed) -> QMetaObject::Connection {
        if (!auth) return {};
        return QObject::connect(auth, &AuthenticationRepository::firebaseUserChanged, context, std::move(changed));
    };
    return env;
}
