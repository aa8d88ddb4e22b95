#pragma once

#include "core/prompts/prompt_translation_lookup.h"
#include "features/meeting_types/prompt_translation_controller.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class DashboardController;
class UserRepository;

// The prompt translation controller's view of the App: the interface language `users` holds, the
// current session type of `dashboard`, the built-in library and the language-model gateway. Either
// service may be absent (no language of a user, no session type).
std::shared_ptr<PromptTranslationController::Sources> promptTranslationSources(UserRepository *users, DashboardController *dashboard);

// What the held translations are read from in the running App: the prompt translation controller
// (made late in start-up) and the user repository, which start-up names here once it has made them;
// readers made earlier follow `named`. Either may be absent or gone.
class HeldPromptTranslationSources final : public QObject {
    Q_OBJECT
public:
    static HeldPromptTranslationSources &app();
    PromptTranslationController *translations() const;
    UserRepository *users() const;
    void name(PromptTranslationController *translations, UserRepository *users);

signals:
    void named();

private:
    QPointer<PromptTranslationController> translations_;
    QPointer<UserRepository> users_;
};

// The interface language of the signed-in user, which the translations are kept in: the one `users`
// holds, "en" while nobody is signed in or without `users`.
QString signedInInterfaceLanguage(const UserRepository *users);
// The same, of the user repository start-up named.
QString signedInInterfaceLanguage();

// The built-in library map the translation reads ({"meetingTypes": [{meetingType,
// meetingTypeName, meetingTypeDescription}, ...]}), in list order.
nlohmann::ordered_json builtInTranslationLibrary();

// The translations the named controller holds for the signed-in user's language; nothing is
// requested from here.
PromptTranslationLookup::Source heldPromptTranslations();

// Calls `changed` (while `receiver` lives) on a newly held translation and on a change of the
// interface language. The controller and the user repository are joined also when they are
// named later, as at start-up.
void followPromptTranslations(QObject *receiver, std::function<void()> changed);
