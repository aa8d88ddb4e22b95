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
#include "../support/probed_run.h"
#include "../support/session_store_seed.h"
#include "demo_account.h"
#include "fake_cloud.h"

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
#include "support/bench_result.h"

namespace {

constexpr int kSessions = 2'000;
constexpr double kTargetRatio = 1.75;
const QString kPassword = QStringLiteral("session-details-open-bench");

// The long session, after the seeded ones: newest, 180 minutes, 6,000 turns, a 6 KB recap, 30 KB of
// notes, 40 to-dos.
void addLongSession(bench::SeedContext &seed) {
    std::mt19937 &rng = seed.rng;
    const std::vector<std::string> &vocabulary = seed.vocabulary;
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
    SQLite::Statement big(seed.db, "INSERT INTO sessions(user_id, date, duration, title, transcript, recap, meeting_minutes, user_todos, "
                                   "session_type, device_id) VALUES (?, ?, 180, 'Quarterly planning review', ?, ?, ?, ?, 'business_meetings', "
                                   "'bench-device')");
    big.bind(1, seed.uid);
    big.bind(2, seed.end.toString(Qt::ISODateWithMs).toStdString());
    big.bind(3, transcript);
    big.bind(4, recap);
    big.bind(5, notes);
    big.bind(6, todos);
    big.exec();
}

constexpr const char *kAnchorPage = R"(
import QtQuick
Rectangle {
    anchors.fill: parent
    required property string recap
    Text { anchors.fill: parent; anchors.margins: 24; text: parent.recap; textFormat: Text.MarkdownText; wrapMode: Text.Wrap }
}
)";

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
        bench::waitForNextFrame(&window);
        return true;
    }

    // One SELECT * of the long session's row, then the page with its recap, to its first frame.
    double run() {
        const double start = bench::nowMs();
        SQLite::Statement q(*db, "SELECT * FROM sessions WHERE id = (SELECT id FROM sessions WHERE duration = 180 AND title = "
                                 "'Quarterly planning review')");
        if (!q.executeStep()) return -1;
        QString recap;
        for (int c = 0; c < q.getColumnCount(); ++c)
            if (std::string(q.getColumnName(c)) == "recap") recap = QString::fromStdString(q.getColumn(c).getString());
        std::unique_ptr<QObject> object(page->createWithInitialProperties({{QStringLiteral("recap"), recap}}));
        auto *item = qobject_cast<QQuickItem *>(object.get());
        item->setParentItem(window.contentItem());
        bench::waitForNextFrame(&window);
        const double took = bench::nowMs() - start;
        object.reset();
        bench::settle(100);
        return took;
    }
};

struct AppRun {
    double open = 0, settings = 0;
    QSize window;
    QString shownAfterOpen, shownAfterSettings;
};

std::optional<AppRun> runApp(const QString &exe, const QString &databaseDirectory, const QString &origin, const QString &account) {
    QTemporaryDir home;
    std::optional<QProcessEnvironment> env = bench::seededAppEnvironment(home, databaseDirectory, origin, account);
    if (!env) return std::nullopt;
    env->insert("ROZI_SESSION_DETAILS_PROBE", QString::number(kSessions + 1));
    QProcess process;
    process.setProcessEnvironment(*env);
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
    if (!bench::writeSeededSessionDatabase(databases, uid, kSessions, addLongSession)) {
        std::fprintf(stderr, "cannot write the session database\n");
        return 1;
    }
    QProcess cloud;
    QString account;
    const QString origin = bench::startDevelopmentCloud(cloud, QStringLiteral(CLOUD_EXECUTABLE), state, &account);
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
    const double anchorMs = bench::median(anchors), open = bench::median(opens), settingsMs = bench::median(settingsSwitches);
    std::printf("%d sessions and the long one; what the overlay showed in the last run:\n  %s\n  %s\n", kSessions,
                qPrintable(last->shownAfterOpen.left(200)), qPrintable(last->shownAfterSettings.left(200)));
    std::printf("medians of %d interleaved runs after a warm-up:\n", runs);
    std::printf("  anchor: SELECT * of the row + a page with its recap to its first frame %7.1f ms\n", anchorMs);
    std::printf("  open:   selection to the Details tab's first frame with the recap    %7.1f ms = %.2f x anchor (target <= %.2f x: %s)\n",
                open, open / anchorMs, kTargetRatio, open <= kTargetRatio * anchorMs ? "met" : "missed");
    bench::report({"session_details_open", open, anchorMs, "ms", kTargetRatio});
    std::printf("  settings: switch to the Settings tab to the next frame               %7.1f ms\n", settingsMs);
    return 0;
}
