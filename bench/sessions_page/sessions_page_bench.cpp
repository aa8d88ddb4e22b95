// The sessions page of the `rozi` executable, whatever page 1 is, over a store of 2,000 sessions of
// the signed-in development account (fixed seed: three years of dates, titles of 3 to 12 words, 1 to
// 180 minutes, cloud sync off), offscreen, each run in a fresh home holding a copy of the same
// database file (ROZI_SESSIONS_PAGE_PROBE, see host/sessions_page_probe.h):
//   page:   from the switch to page 1 to its first frame;
//   filter: from the store's setFilter of 30 to 59 minutes to the next frame.
// Anchors, in this process in the same run, in a shown window of the App's size:
//   page:   one SQLiteCpp SELECT of title, date and duration from the same file into a list model,
//           and a bare ListView of two-Text delegates over it, to its first frame;
//   filter: the model reset from the SELECT with the filter in its WHERE, to the next frame.
// A warm-up, then N interleaved runs (10 by default); medians. Target: each <= 1.5 x its anchor.
// Usage: sessions_page_bench [runs] [rozi executable]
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
constexpr double kTargetRatio = 1.5;
const QString kPassword = QStringLiteral("sessions-page-bench");


// The anchor's model: title, date and duration of each row.
class RowsModel final : public QAbstractListModel {
public:
    enum Role { Title = Qt::UserRole + 1, Date, Duration };
    struct Row {
        QString title, date;
        int duration = 0;
    };
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid() || index.row() >= int(rows_.size())) return {};
        const Row &r = rows_[size_t(index.row())];
        switch (role) {
        case Title: return r.title;
        case Date: return r.date;
        case Duration: return r.duration;
        default: return {};
        }
    }
    QHash<int, QByteArray> roleNames() const override { return {{Title, "title"}, {Date, "date"}, {Duration, "duration"}}; }
    // One SELECT into the model, in one reset.
    void load(SQLite::Database &db, const QString &uid, bool filtered) {
        SQLite::Statement q(db, filtered ? "SELECT title, date, duration FROM sessions WHERE user_id = ? AND duration BETWEEN 30 AND 59 "
                                           "ORDER BY date DESC"
                                         : "SELECT title, date, duration FROM sessions WHERE user_id = ? ORDER BY date DESC");
        q.bind(1, uid.toStdString());
        beginResetModel();
        rows_.clear();
        while (q.executeStep())
            rows_.push_back({QString::fromStdString(q.getColumn(0).getString()), QString::fromStdString(q.getColumn(1).getString()),
                             q.getColumn(2).getInt()});
        endResetModel();
    }
    void clear() {
        beginResetModel();
        rows_.clear();
        endResetModel();
    }

private:
    std::vector<Row> rows_;
};

constexpr const char *kAnchorList = R"(
import QtQuick
ListView {
    anchors.fill: parent
    delegate: Item {
        required property string title
        required property string date
        required property int duration
        width: ListView.view.width; height: 64
        Text { x: 16; y: 10; text: parent.title; font.pixelSize: 16 }
        Text { x: 16; y: 36; text: parent.date + " • " + parent.duration + " minutes"; font.pixelSize: 12 }
    }
}
)";

struct AnchorTimes {
    double page = 0, filter = 0;
};

struct Anchor {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQmlComponent> list;
    RowsModel model;
    std::unique_ptr<SQLite::Database> db;
    QString uid;

    bool start(const QString &databaseFile, const QString &owner, QSize size) {
        uid = owner;
        db = std::make_unique<SQLite::Database>(databaseFile.toStdString(), SQLite::OPEN_READONLY);
        list = std::make_unique<QQmlComponent>(&engine);
        list->setData(kAnchorList, QUrl(QStringLiteral("qrc:/anchor_list.qml")));
        if (!list->isReady()) {
            std::fprintf(stderr, "the anchor list does not load: %s\n", list->errorString().toUtf8().constData());
            return false;
        }
        window.resize(size);
        window.show();
        bench::waitForNextFrame(&window);
        return true;
    }

    AnchorTimes run() {
        AnchorTimes times;
        model.clear();
        const double start = bench::nowMs();
        model.load(*db, uid, false);
        std::unique_ptr<QObject> object(list->createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}}));
        auto *view = qobject_cast<QQuickItem *>(object.get());
        view->setParentItem(window.contentItem());
        bench::waitForNextFrame(&window);
        times.page = bench::nowMs() - start;
        bench::settle(300);
        const double filterStart = bench::nowMs();
        model.load(*db, uid, true);
        bench::waitForNextFrame(&window);
        times.filter = bench::nowMs() - filterStart;
        bench::settle(100);
        // The list goes and its window draws without it now: left to the App's run, the update its
        // removal asks for would fall due unseen and hand the next run a frame without the wait
        // that every other change of the window, the App's switch among them, has.
        object.reset();
        bench::waitForNextFrame(&window);
        bench::settle(20);
        return times;
    }
};

struct AppRun {
    double page = 0, filter = 0;
    QSize window;
    QString shownAfterSwitch, shownAfterFilter;
};

std::optional<AppRun> runApp(const QString &exe, const QString &databaseDirectory, const QString &origin, const QString &account) {
    QTemporaryDir home;
    std::optional<QProcessEnvironment> env = bench::seededAppEnvironment(home, databaseDirectory, origin, account);
    if (!env) return std::nullopt;
    env->insert("ROZI_SESSIONS_PAGE_PROBE", QString::number(kSessions));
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
        const QRegularExpression why("ROZI_PROBE_INFO sessions page probe: [^\\n]*");
        std::fprintf(stderr, "rozi ended with %d: %s\n", process.exitCode(), why.match(err).captured(0).toUtf8().constData());
        return std::nullopt;
    }
    std::map<QString, double> probes;
    const QRegularExpression re("ROZI_PROBE (\\w+) ([0-9.]+)");
    for (auto it = re.globalMatch(err); it.hasNext();) {
        const auto m = it.next();
        probes[m.captured(1)] = m.captured(2).toDouble();
    }
    for (const char *name : {"page_switch", "page_first_frame", "filter_set", "filter_frame"})
        if (!probes.count(name)) return std::nullopt;
    AppRun run;
    run.page = probes["page_first_frame"] - probes["page_switch"];
    run.filter = probes["filter_frame"] - probes["filter_set"];
    const auto size = QRegularExpression("ROZI_PROBE_INFO window=(\\d+)x(\\d+)").match(err);
    if (size.hasMatch()) run.window = QSize(size.captured(1).toInt(), size.captured(2).toInt());
    const QRegularExpression shown("ROZI_PROBE_INFO page=[^\\n]*");
    auto it = shown.globalMatch(err);
    if (it.hasNext()) run.shownAfterSwitch = it.next().captured(0);
    if (it.hasNext()) run.shownAfterFilter = it.next().captured(0);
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
    if (!bench::writeSeededSessionDatabase(databases, uid, kSessions)) {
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

    // The warm-up run gives the App's window size, which the anchor's window takes.
    const std::optional<AppRun> warm = runApp(rozi, databases, origin, account);
    if (!warm || !warm->window.isValid()) {
        std::fprintf(stderr, "the warm-up run of rozi did not report the sessions page\n");
        return 1;
    }
    Anchor anchor;
    if (!anchor.start(databases + "/rozi_sessions.db", uid, warm->window)) return 1;
    anchor.run();

    std::vector<double> anchorPages, anchorFilters, pages, filters;
    std::optional<AppRun> last;
    for (int i = 0; i < runs; ++i) {
        const AnchorTimes a = anchor.run();
        const std::optional<AppRun> r = runApp(rozi, databases, origin, account);
        if (!r) {
            std::fprintf(stderr, "run %d: rozi did not report the sessions page\n", i + 1);
            return 1;
        }
        std::printf("run %2d: anchor list %6.1f ms, reset %6.1f ms | page 1 %6.1f ms, filter %6.1f ms\n", i + 1, a.page, a.filter,
                    r->page, r->filter);
        std::fflush(stdout);
        anchorPages.push_back(a.page);
        anchorFilters.push_back(a.filter);
        pages.push_back(r->page);
        filters.push_back(r->filter);
        last = r;
    }
    cloud.kill();
    cloud.waitForFinished();
    const double anchorPage = bench::median(anchorPages), anchorFilter = bench::median(anchorFilters), page = bench::median(pages),
                 filter = bench::median(filters);
    std::printf("window %dx%d, %d sessions; what page 1 showed in the last run:\n  %s\n  %s\n", warm->window.width(),
                warm->window.height(), kSessions, qPrintable(last->shownAfterSwitch.left(200)),
                qPrintable(last->shownAfterFilter.left(200)));
    std::printf("medians of %d interleaved runs after a warm-up:\n", runs);
    std::printf("  anchor: SELECT + bare ListView to its first frame   %7.1f ms\n", anchorPage);
    std::printf("  page 1: switch to its first frame                   %7.1f ms = %.2f x anchor (target <= %.1f x: %s)\n", page,
                page / anchorPage, kTargetRatio, page <= kTargetRatio * anchorPage ? "met" : "missed");
    bench::report({"sessions_page_first_page", page, anchorPage, "ms", kTargetRatio});
    std::printf("  anchor: filtered SELECT + model reset to next frame %7.1f ms\n", anchorFilter);
    std::printf("  page 1: setFilter 30-59 min to the next frame       %7.1f ms = %.2f x anchor (target <= %.1f x: %s)\n", filter,
                filter / anchorFilter, kTargetRatio, filter <= kTargetRatio * anchorFilter ? "met" : "missed");
    bench::report({"sessions_page_filter", filter, anchorFilter, "ms", kTargetRatio});
    return 0;
}
