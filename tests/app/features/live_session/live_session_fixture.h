#pragma once

// Devices of one user against a loopback cloud on virtual time, with scripted twins of the
// account, the cloud-sync switch, the kept-back edits and this installation's identity.
#include "features/live_session/active_session_controller.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "features/live_session/session_tracker.h"
#include "core/session/session_health_telemetry.h"

#include "support/active_session_surroundings_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/scripted_live_session.h"
#include "support/session_tracker_environment_twin.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace rozi::test {

class TwinAccount final : public SessionHistoryAccount {
public:
    firebase::FirebaseApp *app = nullptr;
    bool regionalReady = true;
    QString currentUid() const override { return app ? app->auth().currentUid() : QString(); }
    firebase::Firestore *regionalDatabase() override { return app ? &app->firestore() : nullptr; }
    bool regionalDatabaseReadyFor(const QString &uid) const override { return regionalReady && uid == currentUid(); }
};

class TwinCloudSync final : public SessionHistoryCloudSyncSwitch {
public:
    bool enabled = true;
    bool isRegistered() const override { return true; }
    bool isEnabled() const override { return enabled; }
    bool isConfirmingRememberedOrgPolicy() const override { return false; }
    QCoro::Task<void> loadCloudSyncPreference() override { co_return; }
};

class TwinKeptBackEdits final : public SessionHistoryKeptBackEdits {
public:
    struct Record {
        QString uid, cloudId;
        SyncOffSessionField field;
        bool withRegionalDatabase;
    };
    std::vector<Record> records;
    QCoro::Task<void> record(firebase::Firestore *db, QString uid, QString cloudId, SyncOffSessionField field,
                             std::optional<QString>) override {
        records.push_back({uid, cloudId, field, db != nullptr});
        co_return;
    }
    QCoro::Task<void> recordTranscript(QString, QString, bool, std::optional<int>) override { co_return; }
    std::set<SyncOffSessionField> pendingFields(const QString &, const QString &) const override { return {}; }
};

class TwinDevice final : public SessionDeviceIdentity {
public:
    QString id;
    QString label;
    bool asked = false;
    explicit TwinDevice(QString i, QString l) : id(std::move(i)), label(std::move(l)) {}
    QCoro::Task<QString> getDeviceId() override {
        asked = true;
        co_return QString(id);  // a copy: returning the member itself would move it out
    }
    QCoro::Task<QString> getDeviceType() override { co_return QString(label); }
    std::optional<QString> cachedDeviceId() const override { return asked ? std::optional<QString>(id) : std::nullopt; }
};

// Health reports as the crash-report side would get them.
struct RecordingHealthSink final : SessionHealthTelemetrySink {
    struct Sent {
        QString form;  // "breadcrumb", "event", "log"
        QString message;
        Json data;
        CrashLevel level;
    };
    std::vector<Sent> sent;
    void addBreadcrumb(const QString &m, const Json &d, CrashLevel l) override { sent.push_back({"breadcrumb", m, d, l}); }
    void captureMessage(const QString &m, const Json &d, CrashLevel l) override { sent.push_back({"event", m, d, l}); }
    void logMessage(const QString &m, const Json &d, CrashLevel l) override { sent.push_back({"log", m, d, l}); }
    int count(const QString &form) const {
        int n = 0;
        for (const auto &s : sent) n += s.form == form;
        return n;
    }
};

// One signed-in device of the user.
struct Device {
    std::unique_ptr<firebase::FirebaseApp> app;
    InMemorySecureStorage storage;
    std::shared_ptr<TwinAccount> account = std::make_shared<TwinAccount>();
    std::shared_ptr<TwinCloudSync> cloudSync = std::make_shared<TwinCloudSync>();
    std::shared_ptr<TwinKeptBackEdits> keptBack = std::make_shared<TwinKeptBackEdits>();
    std::shared_ptr<TwinDevice> device;
    std::shared_ptr<ScriptedLiveSession> liveSession = std::make_shared<ScriptedLiveSession>();
    std::vector<QString> mayUploadAsked;
    bool mayUploadAnswer = false;
    SQLite::Database *localDatabase = nullptr;
    std::unique_ptr<SessionTracker> tracker;

    Device(firebase::fake::FakeCloud &cloud, const QString &cacheDir, const QString &installationId, const QString &label)
        : device(std::make_shared<TwinDevice>(installationId, label)) {
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(cacheDir));
        app->auth().setSecureStorage(&storage);
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        account->app = app.get();
        rozi::test::SessionTrackerEnvironmentTwin::Script env;
        env.account = account;
        env.cloudSync = cloudSync;
        env.keptBackEdits = keptBack;
        env.device = device;
        env.appVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("1.2.3+45"); };
        env.mayUpload = [this](QString, QString id) -> QCoro::Task<bool> {
            mayUploadAsked.push_back(id);
            co_return mayUploadAnswer;
        };
        env.localDatabase = [this] { return localDatabase; };
        tracker = std::make_unique<SessionTracker>(std::move(env));
    }
    rozi::test::ActiveSessionSurroundingsTwin::Script guardEnvironment() {
        rozi::test::ActiveSessionSurroundingsTwin::Script env;
        env.account = account;
        env.cloudSync = cloudSync;
        env.device = device;
        env.liveSession = liveSession;
        return env;
    }
    QString uid() const { return account->currentUid(); }
};

struct LiveSessionCloud : ::testing::Test {
    ScopedVirtualClock clock;
    ScopedLogCapture logs;
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud;
    std::shared_ptr<RecordingHealthSink> health = std::make_shared<RecordingHealthSink>();
    QString uid;

    void SetUp() override {
        ASSERT_NE(cloud.start(), 0);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        cloud.putDocument("(default)", "users/" + uid, firebase::Map{{"email", firebase::Value("ada@example.com")}});
        SessionHealthTelemetry::setSink(health);
        SessionHealthTelemetry::beginSession();
    }
    void TearDown() override { SessionHealthTelemetry::setSink(nullptr); }

    std::vector<QPointer<firebase::FirebaseApp>> apps;

    std::unique_ptr<Device> device(const QString &name, const QString &label = QStringLiteral("Ada's MacBook")) {
        auto d = std::make_unique<Device>(cloud, dir.filePath(name), "install-" + name, label);
        apps.push_back(d->app.get());
        return d;
    }
    // Waits until every device's writes were answered, so virtual time never outruns the loopback.
    void settleWrites() {
        waitFor([&] {
            for (const auto &app : apps)
                if (app && app->firestore().pendingWriteCount() > 0) return false;
            return true;
        });
    }
    std::optional<firebase::Map> userDocument() { return cloud.document("(default)", "users/" + uid); }
    std::optional<firebase::Map> sessionDocument(const QString &id) {
        return cloud.document("(default)", "users/" + uid + "/sessions/" + id);
    }
    // Lets loopback answers arrive, and writes queued for now go out, without moving virtual time.
    bool waitFor(const std::function<bool()> &condition) {
        return spinUntil([&] {
            if (condition()) return true;
            clock->flush();
            return false;
        });
    }
    // Moves virtual time in one-second steps, letting the loopback answer between them.
    void advanceSeconds(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            settleWrites();
            clock->advance(std::chrono::seconds(1));
            for (int k = 0; k < 5; ++k) QCoreApplication::processEvents();
        }
    }
    QDateTime startOfTest() const { return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC); }
};

}  // namespace rozi::test
