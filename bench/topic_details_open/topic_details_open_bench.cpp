// The topic details screen of the `rozi` executable over a topic "Budget planning" of 500 sessions
// (2,000 to-dos with due phrases, 200 highlights, a valid stored overview) of the signed-in
// development account (fixed seed, cloud sync off), offscreen, each run in a fresh home holding a
// copy of the same database file (ROZI_TOPIC_DETAILS_PROBE, see host/topic_details_probe.h):
//   open:   from opening the topic on the topics page to the first frame of its screen showing the
//           overview with the 500 sessions listed;
//   to-dos: from the switch to the To-Dos tab to the first frame with its list (reported, no target).
// Anchor, in the same run, in a fresh process of this program with a shown window of the App's size
// (as the App reports it): one SQLiteCpp SELECT * of the topic's rows and a bare QML page with a
// ListView of their 500 titles as Text delegates, to its first frame.
// A warm-up, then N interleaved runs (10 by default); medians. Target: open <= 2 x the anchor.
// With ROZI_TOPIC_DETAILS_SPLIT=1 in the environment the App prints the stages of the opening as
// well, and their medians (from the opening, over the runs that had each stage) follow the report.
// With a second executable (an earlier build), each run also opens the topic in it, the two in turn
// first, and its medians follow against the same anchor: a before and after from one machine state.
// Usage: topic_details_open_bench [runs] [rozi executable] [other rozi executable]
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

constexpr int kSessions = 500;
constexpr double kTargetRatio = 2.0;
const QString kPassword = QStringLiteral("topic-details-open-bench");

// The topic "Budget planning" over every seeded session, with a valid stored overview; four to-dos
// with due phrases per session; 200 highlights on the newest sessions.
void addTopic(bench::SeedContext &seed) {
    std::mt19937 &rng = seed.rng;
    const std::vector<std::string> &vocabulary = seed.vocabulary;
    const std::string stamp = seed.end.addDays(-1).toString(Qt::ISODateWithMs).toStdString();
    const std::string overview =
        R"({"topicName":"Budget planning","sessionType":"business_meetings","overviewParagraphs":["The budget for 2027 is taking )"
        R"(shape: finance wants the numbers by Friday.","Hiring stays frozen until the review."],"insightSections":[{"sectionId":)"
        R"("action_items","title":"Action Items","items":[{"type":"task","text":"[P1] Send the budget","owner":"Ana"},{"type":"task",)"
        R"("text":"Book a room"}]},{"sectionId":"next_agenda","title":"Next agenda","items":[{"type":"bullet","text":"Budget )"
        R"(sign-off"}]}],"metadata":{"sessionCount":500,"insightsEnabled":true,"generatedAt":null},"prepNote":null})";
    SQLite::Statement topic(seed.db, "INSERT INTO topics(user_id, name, color, icon_name, created_at, updated_at, session_count, "
                                     "cached_overview, overview_updated_at) VALUES (?, 'Budget planning', 'FDE68A', '57559', ?, ?, ?, ?, ?)");
    topic.bind(1, seed.uid);
    topic.bind(2, stamp);
    topic.bind(3, stamp);
    topic.bind(4, kSessions);
    topic.bind(5, overview);
    topic.bind(6, stamp);
    topic.exec();
    const int64_t topicId = seed.db.getLastInsertRowid();
    static const char *const kDue[] = {"tomorrow", "next Friday", "end of month", "2027-01-15", "in two weeks", "Monday"};
    std::vector<int64_t> ids;
    {
        SQLite::Statement q(seed.db, "SELECT id FROM sessions WHERE user_id = ? ORDER BY date DESC");
        q.bind(1, seed.uid);
        while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
    }
    SQLite::Statement file(seed.db, "UPDATE sessions SET topic_id = ?, user_todos = ? WHERE id = ?");
    for (int64_t id : ids) {
        std::string todos = "[";
        for (int t = 0; t < 4; ++t)
            todos += std::string(t ? "," : "") + R"({"id":"s)" + std::to_string(id) + "t" + std::to_string(t) + R"(","text":"Send the )" +
                     vocabulary[rng() % vocabulary.size()] + R"( numbers","completed":)" + (rng() % 4 == 0 ? "true" : "false") +
                     R"(,"dueDate":")" + kDue[rng() % 6] + R"("})";
        todos += "]";
        file.reset();
        file.bind(1, topicId);
        file.bind(2, todos);
        file.bind(3, id);
        file.exec();
    }
    SQLite::Statement highlight(seed.db, "INSERT INTO highlights(user_id, session_id, timestamp, time_index, raw_quote, cleaned_quote, "
                                         "title, main_idea, ai_insight, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, '', ?)");
    for (int h = 0; h < 200 && !ids.empty(); ++h) {
        const std::string words = vocabulary[rng() % vocabulary.size()] + " " + vocabulary[rng() % vocabulary.size()];
        highlight.reset();
        highlight.bind(1, seed.uid);
        highlight.bind(2, ids[std::size_t(h) % ids.size()]);
        highlight.bind(3, stamp);
        highlight.bind(4, int(rng() % 3'600'000));
        highlight.bind(5, "We agreed on " + words + ".");
        highlight.bind(6, "We agreed on " + words + ".");
        highlight.bind(7, "Agreed on " + words);
        highlight.bind(8, "The team agreed on " + words + ".");
        highlight.bind(9, stamp);
        highlight.exec();
    }
}

constexpr const char *kAnchorPage = R"(
import QtQuick
Rectangle {
    anchors.fill: parent
    required property var titles
    ListView {
        anchors.fill: parent
        anchors.margins: 24
        model: parent.titles
        delegate: Text { required property var modelData; text: modelData; height: 32 }
    }
}
)";

// Text, as the App's window shows before its topic opens: its pages have drawn the letters and
// digits of the titles already, so the anchor's are drawn once before too.
constexpr const char *kShownBefore = R"(
import QtQuick
Column {
    x: 24; y: 24
    Text { text: "Topics"; font.pixelSize: 24 }
    Text { text: "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,:;-'" }
}
)";

// The anchor runs as the App's screen does: in a process of its own whose window has shown text,
// its database open, the page made for the first time in that process. (Made once in this
// long-lived process, it would skip the first use of its own types that every App run pays.) The
// page is compiled before the clock starts, as the App's pages are compiled when it is built.
struct Anchor {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<QObject> before;
    std::unique_ptr<QQmlComponent> page;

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
        QQmlComponent shown(&engine);
        shown.setData(kShownBefore, QUrl(QStringLiteral("qrc:/shown_before.qml")));
        before.reset(shown.create());
        if (auto *item = qobject_cast<QQuickItem *>(before.get())) item->setParentItem(window.contentItem());
        bench::waitForNextFrame(&window);
        before.reset();
        bench::waitForNextFrame(&window);
        bench::settle(300);
        return true;
    }

    // One SELECT * of the topic's rows, then the page listing their titles, to its first frame.
    double run() {
        const double start = bench::nowMs();
        SQLite::Statement q(*db, "SELECT * FROM sessions WHERE topic_id = (SELECT id FROM topics WHERE name = 'Budget planning')");
        QStringList titles;
        int titleColumn = -1;
        while (q.executeStep()) {
            if (titleColumn < 0)
                for (int c = 0; c < q.getColumnCount(); ++c)
                    if (std::string(q.getColumnName(c)) == "title") titleColumn = c;
            titles << QString::fromStdString(q.getColumn(titleColumn).getString());
        }
        if (titles.size() != kSessions) return -1;
        std::unique_ptr<QObject> object(page->createWithInitialProperties({{QStringLiteral("titles"), titles}}));
        auto *item = qobject_cast<QQuickItem *>(object.get());
        item->setParentItem(window.contentItem());
        bench::waitForNextFrame(&window);
        return bench::nowMs() - start;
    }
};

// `--anchor DATABASE WIDTH HEIGHT`: one anchor run in this fresh process; prints "ANCHOR <ms>".
int anchorProcess(const QString &databaseFile, QSize size) {
    if (size.isEmpty()) return 1;
    Anchor anchor;
    if (!anchor.start(databaseFile, size)) return 1;
    const double took = anchor.run();
    if (took < 0) return 1;
    std::printf("ANCHOR %.3f\n", took);
    return 0;
}

// One anchor run in a fresh process of this program; negative when it failed.
double runAnchor(const QString &self, const QString &databaseFile, QSize size) {
    QProcess process;
    process.start(self, {QStringLiteral("--anchor"), databaseFile, QString::number(size.width()), QString::number(size.height())});
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    const QRegularExpressionMatch m = QRegularExpression("ANCHOR ([0-9.]+)").match(QString::fromUtf8(process.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

struct AppRun {
    double open = 0, todos = 0;
    QSize window;
    QString shownAfterOpen, shownAfterTodos;
    std::map<QString, double> stages;  // ms from the opening
};

std::optional<AppRun> runApp(const QString &exe, const QString &databaseDirectory, const QString &origin, const QString &account) {
    QTemporaryDir home;
    std::optional<QProcessEnvironment> env = bench::seededAppEnvironment(home, databaseDirectory, origin, account);
    if (!env) return std::nullopt;
    env->insert("ROZI_TOPIC_DETAILS_PROBE", QString::number(kSessions));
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
        const QRegularExpression why("ROZI_PROBE_INFO topic details probe: [^\\n]*");
        std::fprintf(stderr, "rozi ended with %d: %s\n", process.exitCode(), why.match(err).captured(0).toUtf8().constData());
        return std::nullopt;
    }
    std::map<QString, double> probes;
    const QRegularExpression re("ROZI_PROBE (\\w+) ([0-9.]+)");
    for (auto it = re.globalMatch(err); it.hasNext();) {
        const auto m = it.next();
        probes[m.captured(1)] = m.captured(2).toDouble();
    }
    for (const char *name : {"open", "overview_frame", "todos_set", "todos_frame"})
        if (!probes.count(name)) return std::nullopt;
    AppRun run;
    run.open = probes["overview_frame"] - probes["open"];
    const QRegularExpression stage("ROZI_PROBE_SPLIT (\\w+) ([0-9.]+)");
    for (auto it = stage.globalMatch(err); it.hasNext();) {
        const auto m = it.next();
        run.stages.emplace(m.captured(1), m.captured(2).toDouble() - probes["open"]);
    }
    run.todos = probes["todos_frame"] - probes["todos_set"];
    const QRegularExpressionMatch size = QRegularExpression("ROZI_PROBE_INFO window=([0-9]+)x([0-9]+)").match(err);
    if (size.hasMatch()) run.window = QSize(size.captured(1).toInt(), size.captured(2).toInt());
    const QRegularExpression shown("ROZI_PROBE_INFO topic=[^\\n]*");
    auto it = shown.globalMatch(err);
    if (it.hasNext()) run.shownAfterOpen = it.next().captured(0);
    if (it.hasNext()) run.shownAfterTodos = it.next().captured(0);
    return run;
}

}  // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 4 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--anchor"))
        return anchorProcess(QString::fromLocal8Bit(argv[2]), QSize(QString::fromLocal8Bit(argv[3]).toInt(), QString::fromLocal8Bit(argv[4]).toInt()));
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    const QString rozi = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(ROZI_EXECUTABLE);
    const QString other = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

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
    if (!bench::writeSeededSessionDatabase(databases, uid, kSessions, addTopic)) {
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
        std::fprintf(stderr, "the warm-up run of rozi did not report the topic's screen\n");
        return 1;
    }
    if (warm->window.isEmpty()) {
        std::fprintf(stderr, "the warm-up run of rozi did not report its window's size\n");
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath(), anchorDatabase = databases + "/rozi_sessions.db";
    if (runAnchor(self, anchorDatabase, warm->window) < 0) {
        std::fprintf(stderr, "the warm-up run of the anchor failed\n");
        return 1;
    }

    if (!other.isEmpty() && !runApp(other, databases, origin, account)) {
        std::fprintf(stderr, "the warm-up run of the other rozi did not report the topic's screen\n");
        return 1;
    }
    std::vector<double> anchors, opens, todoSwitches, otherOpens, otherTodoSwitches;
    std::map<QString, std::vector<double>> stages;
    std::optional<AppRun> last;
    for (int i = 0; i < runs; ++i) {
        const double a = runAnchor(self, anchorDatabase, warm->window);
        std::optional<AppRun> r, o;
        if (!other.isEmpty() && i % 2 == 1) o = runApp(other, databases, origin, account);
        r = runApp(rozi, databases, origin, account);
        if (!other.isEmpty() && i % 2 == 0) o = runApp(other, databases, origin, account);
        if (!r || a < 0 || (!other.isEmpty() && !o)) {
            std::fprintf(stderr, "run %d: %s\n", i + 1, a < 0 ? "the anchor failed" : "rozi did not report the topic's screen");
            return 1;
        }
        std::printf("run %2d: anchor %6.1f ms | open %6.1f ms, to-dos %6.1f ms", i + 1, a, r->open, r->todos);
        if (o) {
            std::printf(" | other: open %6.1f ms, to-dos %6.1f ms", o->open, o->todos);
            otherOpens.push_back(o->open);
            otherTodoSwitches.push_back(o->todos);
        }
        std::printf("\n");
        std::fflush(stdout);
        anchors.push_back(a);
        opens.push_back(r->open);
        todoSwitches.push_back(r->todos);
        for (const auto &[name, ms] : r->stages) stages[name].push_back(ms);
        last = r;
    }
    cloud.kill();
    cloud.waitForFinished();
    const double anchorMs = bench::median(anchors), open = bench::median(opens), todosMs = bench::median(todoSwitches);
    std::printf("a topic of %d sessions in a %dx%d window; what the screen showed in the last run:\n  %s\n  %s\n", kSessions, warm->window.width(), warm->window.height(),
                qPrintable(last->shownAfterOpen.left(200)), qPrintable(last->shownAfterTodos.left(200)));
    std::printf("medians of %d interleaved runs after a warm-up:\n", runs);
    std::printf("  anchor: SELECT * of the topic's rows + a ListView of their titles to its first frame %7.1f ms\n", anchorMs);
    std::printf("  open:   opening to the first frame with the overview and the sessions listed     %7.1f ms = %.2f x anchor (target <= %.2f x: %s)\n",
                open, open / anchorMs, kTargetRatio, open <= kTargetRatio * anchorMs ? "met" : "missed");
    bench::report({"topic_details_open", open, anchorMs, "ms", kTargetRatio});
    std::printf("  to-dos: switch to the To-Dos tab to its first frame with the list                 %7.1f ms\n", todosMs);
    if (!otherOpens.empty()) {
        const double otherOpen = bench::median(otherOpens);
        std::printf("  other build (%s), in the same runs:\n", qPrintable(other));
        std::printf("  open:   %7.1f ms = %.2f x anchor; to-dos %7.1f ms\n", otherOpen, otherOpen / anchorMs, bench::median(otherTodoSwitches));
    }
    if (!stages.empty()) {
        std::vector<std::pair<double, QString>> order;
        for (const auto &[name, times] : stages) order.emplace_back(bench::median(times), name);
        std::sort(order.begin(), order.end());
        std::printf("stages of the opening (median ms from the opening, runs that had it):\n");
        for (const auto &[ms, name] : order) std::printf("  %-24s %7.1f  (%zu)\n", qPrintable(name), ms, stages[name].size());
    }
    return 0;
}
