#include "shell/dashboard_wiring.h"

#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_delegate.h"
#include "features/topics/topic_controller.h"

#include "features/history/session_history_controller.h"
#include "core/config/package_info.h"
#include "shell/picker_visibility_wiring.h"
#include "shell/shell_services.h"
#include "runtime/json_variant.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/settings/picker_visibility_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "runtime/logger.h"
#include "features/accounts/user_repository.h"
#include "features/meeting_types/ports.h"
#include "features/sessions/ports.h"
#include "features/live_session/session_controller.h"
#include "features/meeting_types/prompt_translation_controller.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "core/config/remote_config_service.h"

namespace {

QVariant plain(const firebase::Value &v) {
    switch (v.type()) {
    case firebase::ValueType::String: return v.toString();
    case firebase::ValueType::Boolean: return v.toBool();
    case firebase::ValueType::Integer: return QVariant::fromValue(v.toInteger());
    case firebase::ValueType::Double: return v.toDouble();
    default: return {};
    }
}

// users/{uid} through the user repository, which reads the account's regional database (an EU
// account's profile is not in the default one); the cloud app's default database only when no
// repository is registered.
QCoro::Task<std::optional<QVariantMap>> readUserDocument(QPointer<UserRepository> users, QString uid) {
    if (uid.isEmpty()) co_return std::nullopt;
    std::optional<firebase::DocumentSnapshot> snapshot;
    if (users) {
        QCoro::Task<firebase::DocumentSnapshot> reading = users->getUserDocument(uid);
        snapshot = co_await std::move(reading);
    } else {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) co_return std::nullopt;
        const firebase::DocumentReference ref = app->firestore().doc(QStringLiteral("users/") + uid);
        QCoro::Task<firebase::DocumentSnapshot> reading = ref.get();
        snapshot = co_await std::move(reading);
    }
    if (!snapshot->exists()) co_return std::nullopt;
    QVariantMap fields;
    for (const auto &[key, value] : snapshot->data()) {
        const QVariant v = plain(value);
        if (v.isValid()) fields.insert(key, v);
    }
    co_return fields;
}

QString signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

QCoro::Task<QString> storedText(QPointer<UserRepository> users, QString uid, QString field) {
    QCoro::Task<std::optional<QVariantMap>> reading = readUserDocument(users, uid);
    const std::optional<QVariantMap> doc = co_await std::move(reading);
    QString value = doc ? doc->value(field).toString() : QString();
    if (value.isEmpty()) value = QStringLiteral("en");
    if (value == QLatin1String("pt") && field == QLatin1String("preferredLanguage")) value = QStringLiteral("pt-BR");
    co_return value;
}

// The interface language through the user repository (cached for the account, "en" until the
// regional database is open for it).
QCoro::Task<QString> interfaceLanguage(QPointer<UserRepository> users, QString uid) {
    if (users) {
        QCoro::Task<QString> reading = users->getUserLanguage(uid);
        co_return co_await std::move(reading);
    }
    QCoro::Task<QString> reading = storedText(nullptr, uid, QStringLiteral("preferredLanguage"));
    co_return co_await std::move(reading);
}

// The paused session's row when it is the signed-in user's, made the store's current session.
// None only when the store answers that there is no such row of this user; any other failure
// (no store, nobody signed in, a failed read) throws, so the pause is kept.
QCoro::Task<std::optional<QVariantMap>> loadPausedSession(QPointer<SessionHistoryController> store, qint64 localId) {
    if (!store) throw std::runtime_error("the session history store is not registered");
    QCoro::Task<SessionMap> reading = store->getSession(localId);
    std::optional<SessionMap> row;
    try {
        row = co_await std::move(reading);
    } catch (const std::runtime_error &e) {
        if (std::string_view(e.what()) != "Session not found") throw;
    }
    if (!row) co_return std::nullopt;
    if (!store) throw std::runtime_error("the session history store went away");
    // The store reads its row without suspending, so the account it read for is still signed in.
    store->setCurrentSession(*row);
    co_return JsonVariant::toVariant(*row).toMap();
}

QCoro::Task<QString> packageVersion() {
    const PackageInfo info = co_await readPackageInfo();
    co_return info.version;
}

}  // namespace

QCoro::Task<QString> storedMeetingLanguage(QString uid) {
    QCoro::Task<QString> reading = storedText(nullptr, uid, QStringLiteral("preferredMeetingLanguage"));
    co_return co_await std::move(reading);
}

QCoro::Task<QString> signedInUserMeetingLanguage() { return signedInUserMeetingLanguage(ShellServicesHost::app().services().users.data()); }

QCoro::Task<QString> signedInUserMeetingLanguage(QPointer<UserRepository> users) {
    // The user repository keeps the account's meeting language once read (and every change made
    // through it), so a recording does not wait for the cloud at each start.
    if (users) {
        QCoro::Task<QString> reading = users->getCurrentUserMeetingLanguage();
        co_return co_await std::move(reading);
    }
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    const QString uid = app ? app->auth().currentUid() : QString();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("Attempted to get meeting language for non-logged in user"));
        co_return QStringLiteral("en");
    }
    try {
        QCoro::Task<QString> reading = storedMeetingLanguage(uid);
        co_return co_await std::move(reading);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not read the meeting language; using en"), e);
    }
    co_return QStringLiteral("en");
}

namespace {

// The dashboard over the signed-in account and the App's services.
class AppDashboardSources final : public DashboardController::DefaultSources {
public:
    explicit AppDashboardSources(std::shared_ptr<const DashboardServices> services) : services_(std::move(services)) {
        if (!services_) throw std::invalid_argument("the dashboard's sources need the App's services");
    }
    std::optional<Topic> listedTopic(qint64 localId) override {
        if (TopicController *topics = services_->topics.data())
            for (const Topic &t : topics->topics())
                if (t.id == localId) return t;
        return std::nullopt;
    }
    std::optional<Topic> listedTeamTopic(QString teamTopicId) override {
        SharedTopicController *team = services_->teamTopics.data();
        if (!team) return std::nullopt;
        const std::optional<SharedTopic> listed = team->topicById(teamTopicId);
        if (!listed) return std::nullopt;
        return SharedTopicDelegate(team, *listed).assignmentPresentation();
    }
    QString currentUid() override { return signedInUid(); }
    // The profile lives in the account's regional database: nothing is read before it is open for
    // this account (the authentication repository runs init() again then).
    bool regionalReady() override {
        const QString uid = signedInUid();
        return RegionalFirestoreService::isInitialized() && RegionalFirestoreService::initializedForUid() == uid;
    }
    QCoro::Task<QString> userLanguage(QString uid) override { return interfaceLanguage(services_->users, std::move(uid)); }
    QCoro::Task<std::optional<QVariantMap>> userDocument(QString uid) override { return readUserDocument(services_->users, std::move(uid)); }
    QCoro::Task<QString> meetingLanguage() override {
        if (signedInUid().isEmpty()) co_return QStringLiteral("en");
        QCoro::Task<QString> reading = signedInUserMeetingLanguage(services_->users);
        co_return co_await std::move(reading);
    }
    // The translated type list held by the prompt translation controller, and its update.
    QList<MeetingTypeTranslation> cachedTranslations(QString code) override {
        PromptTranslationController *translations = services_->translations.data();
        if (!translations) return QList<MeetingTypeTranslation>();
        return translations->getTranslationsForLanguage(code).value_or(QList<MeetingTypeTranslation>());
    }
    QCoro::Task<void> requestTranslations(QString code) override {
        QPointer<PromptTranslationController> translations = services_->translations;
        if (!translations) co_return;
        QCoro::Task<void> updating = translations->checkAndUpdateMeetingTypeTranslations(code);
        co_await std::move(updating);
    }
    QCoro::Task<std::optional<QVariantMap>> loadOwnSession(qint64 id) override { return loadPausedSession(services_->history, id); }
    QCoro::Task<QString> appVersion() override { return packageVersion(); }
    QCoro::Task<void> evaluateDesktopSpeechDefault() override {
        QPointer<DesktopSpeechDefaultService> service = services_->speechDefault;
        if (!service) co_return;
        auto evaluating = service->dashboardReady();
        co_await std::move(evaluating);
    }
    void savedDefaultSessionType(QString uid, QString type, QString customId) override {
        if (PickerVisibilityService *pickers = picker_visibility_wiring::pickerVisibility()) pickers->setSavedDefaultSessionType(uid, type, customId);
    }
    std::optional<QString> defaultCustomSessionTypeId() override {
        PickerVisibilityService *pickers = picker_visibility_wiring::pickerVisibility();
        return pickers ? pickers->savedDefaultCustomSessionTypeId() : std::nullopt;
    }
    QList<CustomSessionType> listedCustomSessionTypes() override { return meeting_types::listedCustomSessionTypes(); }
    QString versionUpdates() override { return remoteConfigService().getString(QStringLiteral("version_updates")); }
    // The quick start freezes the context selected for new sessions onto the session.
    QCoro::Task<void> startSession(SessionTypeSelection sessionType, QString) override {
        QPointer<SessionController> controller = services_->session;
        if (!controller) throw std::runtime_error("Exception: The live session controller is not ready.");
        SessionController::StartRequest request;
        request.setSessionTypeSelection(sessionType);
        if (request.sessionType && request.sessionType->isEmpty()) request.sessionType.reset();
        request.sessionContextSnapshot = sessions::sessionContextSnapshotFor(std::nullopt);
        QCoro::Task<void> starting = controller->startSession(std::move(request));
        co_await std::move(starting);
    }

private:
    const std::shared_ptr<const DashboardServices> services_;
};

}  // namespace

std::shared_ptr<DashboardController::Sources> dashboardSources(std::shared_ptr<const DashboardServices> services) {
    return std::make_shared<AppDashboardSources>(std::move(services));
}

namespace {

// The dashboard's current choice, followed while it lives.
class BoardPickerDefaults final : public PickerVisibilityService::DashboardDefaults {
public:
    explicit BoardPickerDefaults(DashboardController *board) : board_(board) {}
    QString meetingType() override { return board_ ? board_->currentMeetingType().meetingType : QString(); }
    std::optional<QString> meetingLanguage() override {
        if (!board_) return std::nullopt;
        return board_->currentMeetingLanguage();
    }

private:
    const QPointer<DashboardController> board_;
};

}  // namespace

void connectPickerDefaultsToDashboard(DashboardController *board) {
    PickerVisibilityService::setDashboardDefaults(std::make_shared<BoardPickerDefaults>(board));
}
