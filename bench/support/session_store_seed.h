// What the benchmarks of the App's session screens share: a session database of the signed-in
// development account written by the store itself at its current schema (fixed seed: three years of
// dates, titles of 3 to 12 words, 1 to 180 minutes, cloud sync off), the development cloud with its
// demo account, a fresh home for one run of the App over a copy of that database, and waiting for
// frames of a window.
#pragma once

#include "features/history/session_history_controller.h"
#include "support/session_history_neighbours_twin.h"
#include "runtime/preferences_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace bench {

class SeedAccount final : public SessionHistoryAccount {
public:
    explicit SeedAccount(QString uid) : uid_(std::move(uid)) {}
    QString currentUid() const override { return uid_; }
    firebase::Firestore *regionalDatabase() override { return nullptr; }
    bool regionalDatabaseReadyFor(const QString &) const override { return false; }

private:
    QString uid_;
};

class SeedSyncOff final : public SessionHistoryCloudSyncSwitch {
public:
    bool isRegistered() const override { return true; }
    bool isEnabled() const override { return false; }
    bool isConfirmingRememberedOrgPolicy() const override { return false; }
    QCoro::Task<void> loadCloudSyncPreference() override { co_return; }
};

class SeedNoEdits final : public SessionHistoryKeptBackEdits {
public:
    QCoro::Task<void> record(firebase::Firestore *, QString, QString, SyncOffSessionField, std::optional<QString>) override { co_return; }
    QCoro::Task<void> recordTranscript(QString, QString, bool, std::optional<int>) override { co_return; }
    std::set<SyncOffSessionField> pendingFields(const QString &, const QString &) const override { return {}; }
};

// What a benchmark adds to the seeded sessions, in the same transaction: the database, the seed's
// generator (after the sessions), its 600 words, the owner's uid and the newest date.
struct SeedContext {
    SQLite::Database &db;
    std::mt19937 &rng;
    const std::vector<std::string> &vocabulary;
    std::string uid;
    QDateTime end;
};
using SeedExtra = std::function<void(SeedContext &)>;

// Writes `sessions` sessions of `uid` into the store's own database in `directory`, then `extra`.
// False when the store cannot open its database.
inline bool writeSeededSessionDatabase(const QString &directory, const QString &uid, int sessions, const SeedExtra &extra = {}) {
    QTemporaryDir scratch;
    PreferencesStore prefs(scratch.filePath(QStringLiteral("prefs.json")));
    PreferencesStore::setInstance(&prefs);
    bool ready = false;
    {
        SessionHistoryController::Options options;
        options.cloud = {std::make_shared<SeedAccount>(uid), std::make_shared<SeedSyncOff>(), std::make_shared<SeedNoEdits>()};
        options.neighbours = SessionHistoryNeighboursTwin::make();
        options.databaseDirectory = directory;
        SessionHistoryController store(std::move(options));
        QCoro::waitFor(store.initDatabase());
        ready = store.isDatabaseReady();
        if (ready) {
            SQLite::Database &db = store.database();
            std::mt19937 rng(20261228);
            std::vector<std::string> vocabulary;
            for (int i = 0; i < 600; ++i) {
                std::string word;
                for (int j = 0, n = 3 + int(rng() % 7); j < n; ++j) word += char('a' + rng() % 26);
                vocabulary.push_back(std::move(word));
            }
            const QDateTime end = QDateTime::currentDateTimeUtc();
            const qint64 span = qint64(3) * 365 * 24 * 3600;
            SQLite::Transaction tx(db);
            SQLite::Statement insert(db, "INSERT INTO sessions(user_id, date, duration, title, transcript, session_type, device_id) "
                                         "VALUES (?, ?, ?, ?, ?, 'business_meetings', 'bench-device')");
            for (int i = 0; i < sessions; ++i) {
                std::string title;
                for (int w = 0, n = 3 + int(rng() % 10); w < n; ++w) {
                    if (w) title += ' ';
                    title += vocabulary[rng() % vocabulary.size()];
                }
                title[0] = char(title[0] - 'a' + 'A');
                const QDateTime date = end.addSecs(-qint64(rng() % std::uint32_t(span)));
                insert.reset();
                insert.bind(1, uid.toStdString());
                insert.bind(2, date.toString(Qt::ISODateWithMs).toStdString());
                insert.bind(3, 1 + int(rng() % 180));
                insert.bind(4, title);
                insert.bind(5, "Speaker 1: " + title + ".");
                insert.exec();
            }
            if (extra) {
                SeedContext context{db, rng, vocabulary, uid.toStdString(), end};
                extra(context);
            }
            tx.commit();
        }
    }
    PreferencesStore::setInstance(nullptr);
    return ready;
}

// Starts the development cloud `executable` over `state` with its demo account; its origin, and
// "email:password" in *account, or "" when it did not announce them.
inline QString startDevelopmentCloud(QProcess &cloud, const QString &executable, const QString &state, QString *account) {
    cloud.start(executable, {"--port", "0", "--state", state, "--demo-account"});
    if (!cloud.waitForStarted(10'000)) return {};
    QByteArray out;
    QRegularExpressionMatch m;
    const QRegularExpression announced("listening on (\\S+) project \\S+\\nrozi-cloud-dev demo account (\\S+) (\\S+)\\n");
    for (int i = 0; i < 100 && !m.hasMatch(); ++i) {
        cloud.waitForReadyRead(100);
        out += cloud.readAllStandardOutput();
        m = announced.match(QString::fromUtf8(out));
    }
    if (!m.hasMatch()) return {};
    *account = m.captured(2) + ":" + m.captured(3);
    return m.captured(1);
}

// The environment of one App run in `home`: one 1920 × 1200 offscreen screen, a copy of the
// databases in `databaseDirectory`, the development cloud and account, no start-up probe, cloud sync
// off; nothing when the copy fails.
inline std::optional<QProcessEnvironment> seededAppEnvironment(const QTemporaryDir &home, const QString &databaseDirectory,
                                                               const QString &origin, const QString &account) {
    QFile screens(home.filePath("screens.json"));
    if (!screens.open(QIODevice::WriteOnly)) return std::nullopt;
    screens.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1920, "height": 1200,
                                    "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screens.close();
    const QString databases = home.filePath(".local/share/Rozi/Rozi/databases");
    QDir().mkpath(databases);
    for (const QString &name : QDir(databaseDirectory).entryList(QDir::Files))
        if (!QFile::copy(databaseDirectory + "/" + name, databases + "/" + name)) return std::nullopt;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName());
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    env.insert("ROZI_CLOUD_DEV_ORIGIN", origin);
    env.insert("ROZI_DEV_ACCOUNT", account);
    env.remove("ROZI_STARTUP_PROBE");
    env.remove("ROZI_DEV_CLOUD_SYNC");
    return env;
}

// Waits for the first frame swapped after now.
inline void waitForNextFrame(QQuickWindow *window) {
    bool swapped = false;
    const auto c = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; });
    window->update();
    while (!swapped) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QObject::disconnect(c);
}

// Runs the event loop for `ms`.
inline void settle(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    while (timer.isActive()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

}  // namespace bench
