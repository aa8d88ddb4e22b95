/*
 * Connects the prompt translations to the language, session type, prompt library and language
 * model they work from. Two paths meet here: promptTranslationSources feeds the controller that
 * makes translations, while heldPromptTranslations and followPromptTranslations let readers look
 * up what it holds and hear of changes. The second path goes through the process-wide holder,
 * whose pointers start null and are filled by name(), so its readers can be set up first. Both
 * take the language from signedInInterfaceLanguage, so translations are stored and looked up under
 * the same code.
 */
#include "shell/prompt_translation_wiring.h"

#include "features/accounts/user_repository.h"
#include "core/ai/llm_request.h"
#include "features/assistant/llm_service.h"
#include "l10n/language_tables.h"
#include "shell/dashboard_controller.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"

#include <QPointer>

// Copies three fields of each imported session type, in list order. ordered_json keeps keys in the
// order they were inserted, so the text built from this map does not shift between runs.
nlohmann::ordered_json builtInTranslationLibrary() {
    nlohmann::ordered_json types = nlohmann::ordered_json::array();
    for (const MeetingType &t : importedPrompts())
        types.push_back({{"meetingType", t.meetingType.toStdString()},
                         {"meetingTypeName", t.meetingTypeName.toStdString()},
                         {"meetingTypeDescription", t.meetingTypeDescription.toStdString()}});
    return {{"meetingTypes", std::move(types)}};
}

namespace {

QCoro::Task<nlohmann::ordered_json> library() { co_return builtInTranslationLibrary(); }

// Makes a service for each request and sends one system and one user message without streaming.
// The shared pointer stays in the coroutine frame, which keeps the service alive until the reply
// has arrived.
QCoro::Task<QString> translate(QString intent, PromptTranslationController::ModelRequest r) {
    QCoro::Task<std::shared_ptr<LLMService>> creating = LLMService::create();
    const std::shared_ptr<LLMService> llm = co_await std::move(creating);
    Request request;
    request.maxTokens = r.maxTokens;
    request.stream = false;
    request.messages = {{QStringLiteral("system"), r.system}, {QStringLiteral("user"), r.user}};
    QCoro::Task<QString> sending = llm->sendRequestNoStream(intent, std::move(request));
    co_return co_await std::move(sending);
}

}  // namespace

// "en" while nobody is signed in: the repository then holds the system's language, which is no
// user's choice yet.
QString signedInInterfaceLanguage(const UserRepository *users) {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    // The tests run left to right: the app must exist before its account is asked, and a stored
    // language counts only when the uid is not empty. With a repository holding "de" and nobody
    // signed in, the result is still "en".
    if (!app || app->auth().currentUid().isEmpty() || !users) return QStringLiteral("en");
    return users->currentLanguage();
}

QString signedInInterfaceLanguage() { return signedInInterfaceLanguage(HeldPromptTranslationSources::app().users()); }

HeldPromptTranslationSources &HeldPromptTranslationSources::app() {
    static HeldPromptTranslationSources sources;
    return sources;
}

PromptTranslationController *HeldPromptTranslationSources::translations() const { return translations_.data(); }
UserRepository *HeldPromptTranslationSources::users() const { return users_.data(); }

void HeldPromptTranslationSources::name(PromptTranslationController *translations, UserRepository *users) {
    // Both pointers are set before the signal, because followers read them back through the
    // accessors while it is being emitted. A call replaces both, so passing null for one clears
    // it.
    translations_ = translations;
    users_ = users;
    emit named();
}

namespace {

// The App's side of the translations: the user repository's language, the dashboard's session
// type, the built-in library, the language model and the language table.
class AppPromptTranslationSources final : public PromptTranslationController::Sources {
public:
    AppPromptTranslationSources(UserRepository *users, DashboardController *dashboard) : profile_(users), choice_(dashboard) {}

    QString currentLanguage() override { return signedInInterfaceLanguage(profile_.data()); }
    void watchLanguage(QObject *receiver, std::function<void(QString)> handler) override {
        if (UserRepository *users = profile_.data())
            QObject::connect(users, &UserRepository::currentLanguageChanged, receiver,
                             [profile = profile_, handler = std::move(handler)](const QString &) {
                                 // The signal's own argument is ignored and the language worked
                                 // out again, so the handler gets "en" rather than the
                                 // repository's value while nobody is signed in. The lambda holds
                                 // a guarded pointer, which reads as null once the repository is
                                 // gone.
                                 handler(signedInInterfaceLanguage(profile.data()));
                             });
    }
    // Without a dashboard this gives a default-constructed session type, so callers must expect
    // one with no content.
    MeetingType currentMeetingType() override { return choice_ ? choice_->currentMeetingType() : MeetingType{}; }
    void watchMeetingType(QObject *receiver, std::function<void(MeetingType)> handler) override {
        DashboardController *board = choice_.data();
        if (!board) return;
        QObject::connect(board, &DashboardController::currentMeetingTypeChanged, receiver,
                         [board = QPointer(board), handler = std::move(handler)] {
                             if (board) handler(board->currentMeetingType());
                         });
    }
    // The leading :: picks the free function. Without it the name would resolve to this member,
    // which would call itself without end; translate below needs it for the same reason.
    QCoro::Task<nlohmann::ordered_json> library() override { return ::library(); }
    QCoro::Task<QString> translate(QString intent, PromptTranslationController::ModelRequest request) override {
        return ::translate(std::move(intent), std::move(request));
    }
    QString englishName(QString code) override { return language_tables::englishName(code); }

private:
    const QPointer<UserRepository> profile_;
    const QPointer<DashboardController> choice_;
};

}  // namespace

std::shared_ptr<PromptTranslationController::Sources> promptTranslationSources(UserRepository *userRepository, DashboardController *dashboard) {
    return std::make_shared<AppPromptTranslationSources>(userRepository, dashboard);
}

PromptTranslationLookup::Source heldPromptTranslations() {
    PromptTranslationLookup::Source source;
    source.language = [] { return signedInInterfaceLanguage(); };
    // No controller yields nullopt, while a controller's answer is passed on as it is, so a reader
    // can tell "nothing to ask" from a list. The holder is consulted at each call, which lets this
    // source be built before the controller is named.
    source.prompts = [](const QString &typeId, const QString &language) -> std::optional<QList<PromptTranslation>> {
        const PromptTranslationController *translations = HeldPromptTranslationSources::app().translations();
        if (!translations) return std::nullopt;
        return translations->getTranslationsForMeetingType(typeId, language);
    };
    source.goals = [](const QString &typeId, const QString &language) -> std::optional<QList<GoalTranslation>> {
        const PromptTranslationController *translations = HeldPromptTranslationSources::app().translations();
        if (!translations) return std::nullopt;
        return translations->getGoalTranslationsForMeetingType(typeId, language);
    };
    return source;
}

namespace {

// Joins each of the two services once, when it is first named.
class TranslationFollower final : public QObject {
public:
    TranslationFollower(QObject *receiver, std::function<void()> changed) : QObject(receiver), changed_(std::move(changed)) {
        // Connecting covers services named later, and the direct join() after it covers those
        // already named. Having the follower as context ends the connection when the follower is
        // destroyed.
        connect(&HeldPromptTranslationSources::app(), &HeldPromptTranslationSources::named, this, [this] { join(); });
        join();
    }

private:
    void join() {
        PromptTranslationController *translations = HeldPromptTranslationSources::app().translations();
        // named() can fire repeatedly, so a service already joined is skipped. If the controller
        // is named first and the repository in a second call that repeats the same controller,
        // that call connects only the repository, and each change still runs the callback once.
        if (translations && translations != translations_) {
            translations_ = translations;
            connect(translations, &PromptTranslationController::translationVersionChanged, this, [this] { changed_(); });
        }
        UserRepository *users = HeldPromptTranslationSources::app().users();
        if (users && users != users_) {
            users_ = users;
            connect(users, &UserRepository::currentLanguageChanged, this, [this] { changed_(); });
        }
    }

    std::function<void()> changed_;
    QPointer<PromptTranslationController> translations_;
    QPointer<UserRepository> users_;
};

}  // namespace

void followPromptTranslations(QObject *receiver, std::function<void()> changed) {
    // The receiver becomes the follower's QObject parent and deletes it, so nobody has to keep the
    // pointer. With no receiver there would be no owner, hence nothing is created.
    if (receiver && changed) new TranslationFollower(receiver, std::move(changed));
}
