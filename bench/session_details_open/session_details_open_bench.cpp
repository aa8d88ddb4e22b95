// The session details overlay of the `rozi` executable over a store of 2,000 sessions and one
// 3-hour session (6,000 stored turns, a 6 KB recap, 30 KB of detailed notes, 40 to-dos) of the
// signed-in development account (fixed seed, cloud sync off), offscreen, each run in a fresh home
// holding a copy of the same database file (ROZI_SESSION_DETAILS_PROBE, see
// host/session_details_probe.h):
//   open:     from setting the store's selected session to the long session's list projection to the
//             first frame of the overlay's Details tab with its recap;
//   settings: from the switch to the Settings tab to the next frame (reported, no target).
// Anchor, in this process in the same run, in a shown window of the App's size: one SQLiteCpp
// SELECT * of that row and a bare QML page with one Text of its recap, to its first frame.
// A warm-up, then N interleaved runs (10 by default); medians. Target: open <= 1.75 x the anchor.
// Usage: session_details_open_bench [runs] [rozi executable]
#include "demo_account.h"
#include "fake_cloud.h"

#include "features/history/session_history_controller.h"
#include "runtime/preferences_store.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSessions = 2'000;
constexpr double kTargetRatio = 1.75;
const QString kPassword = QStringLiteral("session-details-open-bench");

double nowMs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() /
           1000.0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

class BenchAccount final : public SessionHistoryAccount {
public:
    explicit BenchAccount(QString uid) : uid_(std::move(uid)) {}
    QString currentUid() const override { return uid_; }
    firebase::Firestore *regionalDatabase() override { return nullptr; }
    bool regionalDatabaseReadyFor(const QString &) const override { return false; }

private:
    QString uid_;
};

class SyncOff final : public SessionHistoryCloudSyncSwitch {
public:
    bool isRegistered() const override { return true; }
    bool isEnabled() const override { return false; }
    bool isConfirmingRememberedOrgPolicy() const override { return false; }
    QCoro::Task<void> loadCloudSyncPreference() override { co_return; }
};

class NoEdits final : public SessionHistoryKeptBackEdits {
public:
    QCoro::Task<void> record(firebase::Firestore *, QString, QString, SyncOffSessionField, std::optional<QString>) override { co_return; }
    QCoro::Task<void> recordTranscript(QString, QString, bool, std::optional<int>) override { co_return; }
    std::set<SyncOffSessionField> pendingFields(const QString &, const QString &) const override { return {}; }
};

// The store's own database at the current schema, with the sessions of `uid` (fixed seed).
bool writeDatabase(const QString &directory, const QString &uid) {
    QTemporaryDir scratch;
    PreferencesStore prefs(scratch.filePath(QStringLiteral("prefs.json")));
    PreferencesStore::setInstance(&prefs);
    {
        SessionHistoryController::Options options;
        options.cloud = {std::make_shared<BenchAccount>(uid), std::make_shared<SyncOff>(), std::make_shared<NoEdits>()};
        options.databaseDirectory = directory;
        SessionHistoryController store(std::move(options));
        QCoro::waitFor(store.initDatabase());
        if (!store.isDatabaseReady()) {
            PreferencesStore::setInstance(nullptr);
            return false;
        }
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
        for (int i = 0; i < kSessions; ++i) {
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
        // The long session: newest, 180 minutes, 6,000 turns, a 6 KB recap, 30 KB of notes, 40 to-dos.
        std::string transcript, recap = "## Overview\n", notes = "# Quarterly planning review\n";
        for (int turn = 0; turn < 6'000; ++turn)
            transcript += "Speaker " + std::to_string(1 + turn % 4) + ": " + vocabulary[rng() % vocabulary.size()] + " " +
                          vocabulary[rng() % vocabulary.size()] + " " + vocabulary[rng() % vocabulary.size()] + ".\n";
        while (recap.size() < 6'000) recap += "- " + vocabulary[rng() % vocabulary.size()] + " " + vocabulary[rng() % vocabulary.size()] + " decided.\n";
        while (notes.size() < 30'000) notes += "## " + vocabulary[rng() % vocabulary.size()] + "\n- " + vocabulary[rng() % vocabulary.size()] + " and " + vocabulary[rng() % vocabulary.size()] + "\n";
        std::string todos = "[";
        for (int t = 0; t < 40; ++t)
            todos += std::string(t ? "," : "") + R"({"id":"t)" + std::to_string(t) + R"(","text":"Follow up on )" + vocabulary[rng() % vocabulary.size()] +
                     R"(","completed":false,"is_exported":false})";
        todos += "]";
        SQLite::Statement big(db, "INSERT INTO sessions(user_id, date, duration, title, transcript, recap, meeting_minutes, user_todos, "
                                  "session_type, device_id) VALUES (?, ?, 180, 'Quarterly planning review', ?, ?, ?, ?, 'business_meetings', "
                                  "'bench-device')");
        big.bind(1, uid.toStdString());
        big.bind(2, end.toString(Qt::ISODateWithMs).toStdString());
        big.bind(3, transcript);
        big.bind(4, recap);
        big.bind(5, notes);
        big.bind(6, todos);
        big.exec();
        tx.commit();
    }
    PreferencesStore::setInstance(nullptr);
    return true;
}

constexpr const char *kAnchorPage = R"(
import QtQuick
Rectangle {
    anchors.fill: parent
    required property string recap
    Text { anchors.fill: parent; anchors.margins: 24; text: parent.recap; textFormat: Text.MarkdownText; wrapMode: Text.Wrap }
}
)";

// Waits for the first frame swapped after now.
void waitForNextFrame(QQuickWindow *window) {
    bool swapped = false;
    const auto c = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; });
    window->update();
    while (!swapped) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QObject::disconnect(c);
}

void settle(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    while (timer.isActive()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

struct Anchor {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQmlComponent> page;
    std::unique_ptr<SQLite::Database> db;

    bool start(const QString &databaseFile, QSize size) {
        db = std::make_unique<SQLite::Database>(databaseFile.toStdString(), SQLite::OPEN_READONLY);
        page = std::make_unique<QQmlComponent>(&engine);
        page->setData(kAnchorPage, QUrl(QStringLiteral("qrc:/anchor_page.qml")));
        if (!page->isReady()) {
            std::fprintf(stderr, "the anchor page does not load: %s\n", page->errorString().toUtf8().constData());
            return false;
        }
        window.resize(size);
        window.show();
        waitForNextFrame(&window);
        return true;
    }

    // One SELECT * of the long session's row, then the page with its recap, to its first frame.
    double run() {
        const double start = nowMs();
        SQLite::Statement q(*db, "SELECT * FROM sessions WHERE id = (SELECT id FROM sessions WHERE duration = 180 AND title = "
                                 "'Quarterly planning review')");
        if (!q.executeStep()) return -1;
        QString recap;
        for (int c = 0; c < q.getColumnCount(); ++c)
            if (std::string(q.getColumnName(c)) == "recap") recap = QString::fromStdString(q.getColumn(c).getString());
        std::unique_ptr<QObject> object(page->createWithInitialProperties({{QStringLiteral("recap"), recap}}));
        auto *item = qobject_cast<QQuickItem *>(object.get());
        item->setParentItem(window.contentItem());
        waitForNextFrame(&window);
        const double took = nowMs() - start;
        object.reset();
        settle(100);
        return took;
    }
};

struct AppRun {
    double open = 0, settings = 0;
    QSize window;
    QString shownAfterOpen, shownAfterSettings;
};

QString startCloud(QProcess &cloud, const QString &state, QString *account) {
    cloud.start(QStringLiteral(CLOUD_EXECUTABLE), {"--port", "0", "--state", state, "--demo-account"});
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

std::optional<AppRun> runApp(const QString &exe, const QString &databaseDirectory, const QString &origin, const QString &account) {
    QTemporaryDir home;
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
    env.insert("ROZI_SESSION_DETAILS_PROBE", QString::number(kSessions + 1));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(exe, {});
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished();
        std::fprintf(stderr, "rozi did not finish within 120 s\n");
        return std::nullopt;
    }
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QRegularExpression why("ROZI_PROBE_INFO session details probe: [^\\n]*");
        std::fprintf(stderr, "rozi ended with %d: %s\n", process.exitCode(), why.match(err).captured(0).toUtf8().constData());
        return std::nullopt;
    }
    std::map<QString, double> probes;
    const QRegularExpression re("ROZI_PROBE (\\w+) ([0-9.]+)");
    for (auto it = re.globalMatch(err); it.hasNext();) {
        const auto m = it.next();
        probes[m.captured(1)] = m.captured(2).toDouble();
    }
    for (const char *name : {"select", "details_frame", "settings_set", "settings_frame"})
        if (!probes.count(name)) return std::nullopt;
    AppRun run;
    run.open = probes["details_frame"] - probes["select"];
    run.settings = probes["settings_frame"] - probes["settings_set"];
    run.window = QSize(1920, 1200);
    const QRegularExpression shown("ROZI_PROBE_INFO overlay=[^\\n]*");
    auto it = shown.globalMatch(err);
    if (it.hasNext()) run.shownAfterOpen = it.next().captured(0);
    if (it.hasNext()) run.shownAfterSettings = it.next().captured(0);
    return run;
}

}  // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    const QString rozi = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(ROZI_EXECUTABLE);

    // The demo account, whose uid the development cloud keeps from the state file.
    QTemporaryDir work;
    const QString state = work.filePath("state.json");
    QString uid;
    {
        firebase::fake::FakeCloud cloud(QStringLiteral("rozi-dev"));
        uid = prepareDemoAccount(cloud, kPassword);
        if (!cloud.saveState(state)) {
            std::fprintf(stderr, "cannot write the cloud state\n");
            return 1;
        }
    }
    const QString databases = work.filePath("databases");
    if (!writeDatabase(databases, uid)) {
        std::fprintf(stderr, "cannot write the session database\n");
        return 1;
    }
    QProcess cloud;
    QString account;
    const QString origin = startCloud(cloud, state, &account);
    if (origin.isEmpty()) {
        std::fprintf(stderr, "the development cloud did not announce its demo account\n");
        return 1;
    }

    const std::optional<AppRun> warm = runApp(rozi, databases, origin, account);
    if (!warm) {
        std::fprintf(stderr, "the warm-up run of rozi did not report the session details\n");
        return 1;
    }
    Anchor anchor;
    if (!anchor.start(databases + "/rozi_sessions.db", warm->window)) return 1;
    anchor.run();

    std::vector<double> anchors, opens, settingsSwitches;
    std::optional<AppRun> last;
    for (int i = 0; i < runs; ++i) {
        const double a = anchor.run();
        const std::optional<AppRun> r = runApp(rozi, databases, origin, account);
        if (!r || a < 0) {
            std::fprintf(stderr, "run %d: rozi did not report the session details\n", i + 1);
            return 1;
        }
        std::printf("run %2d: anchor %6.1f ms | open %6.1f ms, settings %6.1f ms\n", i + 1, a, r->open, r->settings);
        std::fflush(stdout);
        anchors.push_back(a);
        opens.push_back(r->open);
        settingsSwitches.push_back(r->settings);
        last = r;
    }
    cloud.kill();
    cloud.waitForFinished();
    const double anchorMs = median(anchors), open = median(opens), settingsMs = median(settingsSwitches);
    std::printf("%d sessions and the long one; what the overlay showed in the last run:\n  %s\n  %s\n", kSessions,
                qPrintable(last->shownAfterOpen.left(200)), qPrintable(last->shownAfterSettings.left(200)));
    std::printf("medians of %d interleaved runs after a warm-up:\n", runs);
    std::printf("  anchor: SELECT * of the row + a page with its recap to its first frame %7.1f ms\n", anchorMs);
    std::printf("  open:   selection to the Details tab's first frame with the recap    %7.1f ms = %.2f x anchor (target <= %.2f x: %s)\n",
                open, open / anchorMs, kTargetRatio, open <= kTargetRatio * anchorMs ? "met" : "missed");
    std::printf("  settings: switch to the Settings tab to the next frame               %7.1f ms\n", settingsMs);
    return 0;
}
