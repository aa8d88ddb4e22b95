/*
 * Adapts UserRepository to the account source that LocalizationManager reads the language from.
 * The callbacks share a QPointer to the repository, so they may outlive it and then report no
 * language.
 */
#include "features/accounts/user_language_source.h"

#include "runtime/task_helpers.h"
#include "features/accounts/user_repository.h"

#include <QPointer>

namespace {

// The pointer is taken by value, so the coroutine frame owns its copy instead of referring to the
// lambda that called it.
QCoro::Task<bool> hasLanguage(QPointer<UserRepository> repo) { co_return repo && !repo->currentLanguage().isEmpty(); }

QCoro::Task<QString> languageOf(QPointer<UserRepository> repo) { co_return repo ? repo->currentLanguage() : QString(); }

}  // namespace

LocaleAccountSource userLanguageSource(UserRepository *repository) {
    QPointer<UserRepository> repo(repository);
    LocaleAccountSource source;
    // No accounts in this build yet: nobody counts as signed in, so the device language applies
    // first and every later change of the repository's language follows.
    source.hasUserLanguagePreference = [repo] { return hasLanguage(repo); };
    source.userLanguage = [repo] { return languageOf(repo); };
    source.subscribeLanguage = [repo](QObject *context, std::function<void(const QString &)> apply) {
        // With the repository gone, an empty connection is returned and apply is not called.
        if (!repo) return QMetaObject::Connection();
        // Using context as the receiver makes Qt drop the connection when that object is
        // destroyed.
        return QObject::connect(repo.data(), &UserRepository::currentLanguageChanged, context,
                                [apply = std::move(apply)](const QString &code) { apply(code); });
    };
    return source;
}

void followUserLanguage(LocalizationManager *manager, UserRepository *repository) {
    // Without both objects nothing is started, and the manager stays uninitialized by this call.
    if (!manager || !repository) return;
    fireAndForget(manager->initialize(userLanguageSource(repository)),
                  QStringLiteral("[LocalizationManager] Following the user's language failed"));
}
