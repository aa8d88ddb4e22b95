#pragma once

// The "Weekly sync" meeting finished through the App's own post-session chain: the session row of
// the App's session history store on the loopback cloud (cloud sync on), the session controller's
// post-processing with the App's recap and notes services through the language-model gateway, and
// the cloud proxy's stream route answering the recap (in three chunks) and the notes with the
// answers of seeded_meeting.h. Needs the cloud started; leaves the session document in the cloud
// and, in the cloud function's place, its entry in the user's session list.
#include "support/seeded_meeting.h"

#include "fake_stream.h"

#include "core/config/deployment_config.h"
#include "core/config/settings.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/firebase_proxy_service.h"
#include "features/assistant/llm_service.h"
#include "features/history/session_history_cloud_access.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/session_controller_app_services.h"
#include "features/live_session/session_tracker.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <memory>
#include <optional>

namespace rozi::test {

namespace weekly_sync_detail {

// Spins the event loop until `task` ends or `limit` passes; true when it ended without an error.
template <typename T>
bool runTo(QCoro::Task<T> task, QString *error, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto done = std::make_shared<bool>(false);
    auto failure = std::make_shared<QString>();
    auto drive = [](QCoro::Task<T> t, std::shared_ptr<bool> d, std::shared_ptr<QString> f) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            *f = QString::fromUtf8(e.what());
            if (f->isEmpty()) *f = QStringLiteral("failed");
        }
        *d = true;
    };
    QCoro::Task<void> driving = drive(std::move(task), done, failure);
    const QDeadlineTimer deadline(limit);
    while (!*done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!*done) {
        if (error) *error = QStringLiteral("timed out");
        return false;
    }
    if (!failure->isEmpty()) {
        if (error) *error = *failure;
        return false;
    }
    return true;
}

inline QCoro::Task<void> nothing() { co_return; }
inline QCoro::Task<void> nothingFor(QString, bool) { co_return; }

class Account final : public SessionHistoryAccount {
public:
    explicit Account(firebase::FirebaseApp *app) : app_(app) {}
    QString currentUid() const override { return app_->auth().currentUid(); }
    firebase::Firestore *regionalDatabase() override { return &app_->firestore(); }
    bool regionalDatabaseReadyFor(const QString &uid) const override { return uid == currentUid(); }

private:
    firebase::FirebaseApp *app_;
};

class SyncOn final : public SessionHistoryCloudSyncSwitch {
public:
    bool isRegistered() const override { return true; }
    bool isEnabled() const override { return true; }
    bool isConfirmingRememberedOrgPolicy() const override { return false; }
    QCoro::Task<void> loadCloudSyncPreference() override { co_return; }
    std::optional<bool> loadedCloudSyncPreference() const override { return true; }
};

class NothingKeptBack final : public SessionHistoryKeptBackEdits {
public:
    QCoro::Task<void> record(firebase::Firestore *, QString, QString, SyncOffSessionField, std::optional<QString>) override { co_return; }
    QCoro::Task<void> recordTranscript(QString, QString, bool, std::optional<int>) override { co_return; }
    std::set<SyncOffSessionField> pendingFields(const QString &, const QString &) const override { return {}; }
};

class Device final : public SessionDeviceIdentity {
public:
    QCoro::Task<QString> getDeviceId() override { co_return QStringLiteral("seeded-device"); }
    QCoro::Task<QString> getDeviceType() override { co_return QStringLiteral("Demo's computer"); }
    std::optional<QString> cachedDeviceId() const override { return QStringLiteral("seeded-device"); }
};

inline QByteArray deltaChunk(const QString &text) {
    nlohmann::json chunk = {{"choices", nlohmann::json::array({{{"delta", {{"content", text.toStdString()}}}}})}};
    return QByteArray::fromStdString(chunk.dump());
}

}  // namespace weekly_sync_detail

// Records the meeting for the user `email` (password `password`) of the started `cloud`; its files
// go under `workDirectory`. Answers the meeting as it is in the cloud, or none with `error` set.
inline std::optional<SeededMeeting> recordWeeklySync(firebase::fake::FakeCloud &cloud, const QString &email, const QString &password,
                                                     const QString &workDirectory, QString *error, const SeededMeetingHook &hook = {}) {
    using namespace weekly_sync_detail;
    PreferencesStore prefs(workDirectory + QStringLiteral("/prefs.json"));
    PreferencesStore::setInstance(&prefs);
    InMemorySecureStorage keychain;
    firebase::FirebaseApp app(cloud.clientOptions(workDirectory + QStringLiteral("/cloud-cache")));
    app.auth().setSecureStorage(&keychain);
    struct Restore {
        ~Restore() {
            registry().removeAll();
            Settings::instance().setAiProcessingProbe({});
            FirebaseProxyServiceBase::setEnvironment({});
            DeploymentConfig::resetToBuiltIn();
            PreferencesStore::setInstance(nullptr);
        }
    } restore;
    if (!runTo(app.auth().signInWithEmailAndPassword(email, password), error)) return std::nullopt;
    const QString uid = app.auth().currentUid();

    // The gateway: the cloud proxy on the loopback cloud, cloud AI processing accepted.
    const QString proxyPath = QStringLiteral("/us-central1/proxyPortkeyHttp");
    DeploymentConfig config = DeploymentConfig::builtIn();
    config.httpFunctionsDefault[QStringLiteral("proxyPortkeyHttp")] = cloud.origin().toString() + proxyPath;
    DeploymentConfig::setCurrent(config);
    ProxyEnvironment proxy;
    proxy.app = [&app] { return &app; };
    proxy.signedInUid = [&app]() -> std::optional<QString> {
        const auto user = app.auth().currentUser();
        return user ? std::optional<QString>(user->uid) : std::nullopt;
    };
    proxy.idToken = [&app]() -> QCoro::Task<QString> { return app.auth().getIdToken(); };
    proxy.storageRegionForUid = [uid](const QString &u) -> std::optional<DataProtectionRegion> {
        return u == uid ? std::optional(DataProtectionRegion::Us) : std::nullopt;
    };
    FirebaseProxyServiceBase::setEnvironment(proxy);
    auto *ai = registry().put(std::make_unique<AiProcessingController>(&nothing, &nothingFor));
    ai->setPreferencesStore(&prefs);
    Settings::instance().setAiProcessingProbe([]() -> std::optional<AiProcessingState> {
        auto *c = registry().find<AiProcessingController>();
        if (!c) return std::nullopt;
        return AiProcessingState{c->isAuthorized(), c->mode()};
    });
    if (!runTo(ai->acceptPermission(AiPermissionRecord{true, uid}), error)) return std::nullopt;

    // The model: the recap in three chunks, then the notes.
    int requests = 0;
    cloud.setStreamRoute(proxyPath, [&requests](firebase::fake::StreamedExchange &e) {
        const QByteArray answer = ++requests == 1 ? QByteArray(kWeeklySyncRecapAnswer) : QByteArray(kWeeklySyncMinutesAnswer);
        const qsizetype third = answer.size() / 3;
        e.event(deltaChunk(QString::fromUtf8(answer.left(third))));
        e.event(deltaChunk(QString::fromUtf8(answer.mid(third, third))));
        e.event(deltaChunk(QString::fromUtf8(answer.mid(2 * third))));
        e.event("[DONE]");
    });

    // The session store, the cloud session document, the recap and notes services and the
    // controller, as the App wires them.
    auto account = std::make_shared<Account>(&app);
    auto syncOn = std::make_shared<SyncOn>();
    auto keptBack = std::make_shared<NothingKeptBack>();
    SessionHistoryController::Options options;
    options.cloud = {account, syncOn, keptBack};
    options.databaseDirectory = workDirectory + QStringLiteral("/databases");
    SessionHistoryController history(std::move(options));
    if (!runTo(history.initDatabase(), error)) return std::nullopt;
    SessionTrackerEnvironment trackerEnvironment;
    trackerEnvironment.account = account;
    trackerEnvironment.cloudSync = syncOn;
    trackerEnvironment.keptBackEdits = keptBack;
    trackerEnvironment.device = std::make_shared<Device>();
    trackerEnvironment.appVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("1.0.0+1"); };
    trackerEnvironment.mayUpload = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
    trackerEnvironment.localDatabase = [&history] { return &history.database(); };
    ::SessionTracker tracker(std::move(trackerEnvironment));
    MeetingSummaryService summary;
    MeetingMinutesService minutes;
    auto summaryAdapter = live_session::meetingSummaryAdapter(summary);
    auto minutesAdapter = live_session::meetingMinutesAdapter(minutes);
    auto store = live_session::historyStoreAdapter(history);
    auto cloudSession = live_session::sessionTrackerAdapter(tracker);
    live_session::Services services;
    services.sessionTracker = [&cloudSession] { return cloudSession.get(); };
    services.sessionStore = [&store] { return store.get(); };
    services.meetingSummary = [&summaryAdapter] { return summaryAdapter.get(); };
    services.meetingMinutes = [&minutesAdapter] { return minutesAdapter.get(); };
    services.autoMinutesEnabled = []() -> QCoro::Task<bool> { co_return true; };
    services.currentUid = [uid] { return uid; };
    services.cloudSyncEnabled = [] { return true; };
    SessionController controller(std::move(services));

    // The session's start, as the live session makes it: its cloud document, then its row.
    tracker.prepareSessionId(true);
    const QString cloudId = tracker.getSessionId();
    ::SessionTracker::StartInputs start;
    start.sessionType = QStringLiteral("business_meetings");
    start.transcriptSource = QStringLiteral("microphone");
    if (!runTo(tracker.startSession(start), error)) return std::nullopt;
    live_session::NewSessionRecord record;
    record.firestoreId = cloudId;
    record.sessionType = QStringLiteral("business_meetings");
    record.transcriptSource = QStringLiteral("microphone");
    record.uploadAdmission = true;
    if (!runTo(store->startNewSession(record), error)) return std::nullopt;
    if (!history.currentSession()) {
        if (error) *error = QStringLiteral("the session row was not made");
        return std::nullopt;
    }
    const qint64 localId = (*history.currentSession())["id"].get<qint64>();
    SessionHistoryController::SessionUpdate transcript;
    transcript.transcript = QString::fromUtf8(kWeeklySyncTranscript);
    transcript.duration = 25;
    transcript.rethrowOnError = true;
    if (!runTo(history.updateSession(QVariant(localId), transcript), error)) return std::nullopt;
    if (!runTo(tracker.endSession(), error)) return std::nullopt;

    SessionController::PostSessionInput input;
    input.sessionId = localId;
    input.firestoreId = record.firestoreId;
    input.processingId = record.firestoreId;
    input.transcript = QString::fromUtf8(kWeeklySyncTranscript);
    input.duration = 25;
    input.date = QDateTime::currentDateTime().addDays(-1);
    input.sessionType = record.sessionType;
    if (!runTo(controller.performPostSessionProcessing(input), error)) return std::nullopt;
    const QDeadlineTimer chain(std::chrono::seconds(60));
    while (controller.backgroundChainsInFlight() > 0 && !chain.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!runTo(app.firestore().waitForPendingWrites(), error)) return std::nullopt;

    // In the cloud function's place: the session's entry in the user's list.
    const QString root = QStringLiteral("users/") + uid;
    std::optional<firebase::Map> document = cloud.document(QStringLiteral("(default)"), root + QStringLiteral("/sessions/") + record.firestoreId);
    if (!document || !document->contains(u"recap")) {
        if (error) *error = QStringLiteral("the session document holds no recap");
        return std::nullopt;
    }
    SeededMeeting meeting;
    meeting.sessionId = record.firestoreId;
    meeting.document = *document;
    for (const char16_t *key : {u"userId", u"title", u"startTime", u"endTime", u"duration", u"sessionType", u"cloudSyncEnabled",
                                u"hasTranscript", u"updatedAt"}) {
        if (const firebase::Value *v = document->find(key)) meeting.listEntry.set(QString::fromUtf16(key), *v);
    }
    if (!meeting.listEntry.contains(u"startTime"))
        meeting.listEntry.set(QStringLiteral("startTime"), firebase::Value(firebase::Timestamp::fromDateTime(input.date)));
    cloud.putDocument(QStringLiteral("(default)"), root + QStringLiteral("/sessionList/") + meeting.sessionId, meeting.listEntry);
    if (hook) hook(cloud, QStringLiteral("(default)"), uid, meeting);
    return meeting;
}

}  // namespace rozi::test
