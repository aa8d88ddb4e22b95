// The topics page of the `rozi` executable over a store of 1,000 topics of the signed-in
// development account (fixed seed: names of 1 to 3 words, palette colours, catalogue icons, three
// years of dates; cloud sync off), offscreen, each run in a fresh home holding a copy of the same
// database file (ROZI_TOPICS_PAGE_PROBE, see host/topics_page_probe.h):
//   page: from the switch to page 2 to its first frame, the topics loaded;
//   sort: from the sort by name (A-Z) to the next frame.
// Anchors, in this process in the same run, in a shown window of the App's size:
//   page: one SQLiteCpp SELECT of name and updated_at from the same file into a list model, and a
//         bare ListView of two-Text delegates over it, to its first frame;
//   sort: the model reset from the SELECT with ORDER BY name, to the next frame.
// A warm-up, then N interleaved runs (10 by default); medians. Target: each <= 1.5 x its anchor.
// Usage: topics_page_bench [runs] [rozi executable]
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
#include <cctype>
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

constexpr int kTopics = 1'000;
constexpr double kTargetRatio = 1.5;
const QString kPassword = QStringLiteral("topics-page-bench");


// The anchor's model: name and last change of each row.
class RowsModel final : public QAbstractListModel {
public:
    enum Role { Name = Qt::UserRole + 1, Updated };
    struct Row {
        QString name, updated;
    };
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid() || index.row() >= int(rows_.size())) return {};
        const Row &r = rows_[size_t(index.row())];
        switch (role) {
        case Name: return r.name;
        case Updated: return r.updated;
        default: return {};
        }
    }
    QHash<int, QByteArray> roleNames() const override { return {{Name, "name"}, {Updated, "updated"}}; }
    // One SELECT into the model, in one reset.
    void load(SQLite::Database &db, const QString &uid, bool byName) {
        SQLite::Statement q(db, byName ? "SELECT name, updated_at FROM topics WHERE user_id = ? ORDER BY name"
                                       : "SELECT name, updated_at FROM topics WHERE user_id = ? ORDER BY updated_at DESC");
        q.bind(1, uid.toStdString());
        beginResetModel();
        rows_.clear();
        while (q.executeStep())
            rows_.push_back({QString::fromStdString(q.getColumn(0).getString()), QString::fromStdString(q.getColumn(1).getString())});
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
        required property string name
        required property string updated
        width: ListView.view.width; height: 64
        Text { x: 16; y: 10; text: parent.name; font.pixelSize: 16 }
        Text { x: 16; y: 36; text: parent.updated; font.pixelSize: 12 }
    }
}
)";

struct AnchorTimes {
    double page = 0, sort = 0;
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
        // The clock starts on an idle window, as the App's switch does: the frame that the last
        // run's list asked for when it was removed is drawn first (else the page's frame would come
        // at once, sparing the platform's wait for the next frame that every switch pays).
        bench::settle(100);
        const double start = bench::nowMs();
        model.load(*db, uid, false);
        std::unique_ptr<QObject> object(list->createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}}));
        auto *view = qobject_cast<QQuickItem *>(object.get());
        view->setParentItem(window.contentItem());
        bench::waitForNextFrame(&window);
        times.page = bench::nowMs() - start;
        bench::settle(300);
        const double sortStart = bench::nowMs();
        model.load(*db, uid, true);
        bench::waitForNextFrame(&window);
        times.sort = bench::nowMs() - sortStart;
        bench::settle(100);
        return times;
    }
};

struct AppRun {
    double page = 0, sort = 0;
    QSize window;
    QString shownAfterSwitch, shownAfterSort;
};

std::optional<AppRun> runApp(const QString &exe, const QString &databaseDirectory, const QString &origin, const QString &account) {
    QTemporaryDir home;
    std::optional<QProcessEnvironment> env = bench::seededAppEnvironment(home, databaseDirectory, origin, account);
    if (!env) return std::nullopt;
    env->insert("ROZI_TOPICS_PAGE_PROBE", QString::number(kTopics));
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
        const QRegularExpression why("ROZI_PROBE_INFO topics page probe: [^\\n]*");
        std::fprintf(stderr, "rozi ended with %d: %s\n", process.exitCode(), why.match(err).captured(0).toUtf8().constData());
        return std::nullopt;
    }
    std::map<QString, double> probes;
    const QRegularExpression re("ROZI_PROBE (\\w+) ([0-9.]+)");
    for (auto it = re.globalMatch(err); it.hasNext();) {
        const auto m = it.next();
        probes[m.captured(1)] = m.captured(2).toDouble();
    }
    for (const char *name : {"page_switch", "page_first_frame", "sort_set", "sort_frame"})
        if (!probes.count(name)) return std::nullopt;
    AppRun run;
    run.page = probes["page_first_frame"] - probes["page_switch"];
    run.sort = probes["sort_frame"] - probes["sort_set"];
    const auto size = QRegularExpression("ROZI_PROBE_INFO window=(\\d+)x(\\d+)").match(err);
    if (size.hasMatch()) run.window = QSize(size.captured(1).toInt(), size.captured(2).toInt());
    const QRegularExpression shown("ROZI_PROBE_INFO page=[^\\n]*");
    auto it = shown.globalMatch(err);
    if (it.hasNext()) run.shownAfterSwitch = it.next().captured(0);
    if (it.hasNext()) run.shownAfterSort = it.next().captured(0);
    return run;
}

// The 1,000 topics, in the seed's transaction: names of 1 to 3 of its words, palette colours,
// catalogue icons, created and last changed within the three years before its newest date.
void seedTopics(bench::SeedContext &seed) {
    static const char *const colours[] = {"fde68a", "bfdbfe", "fecaca", "bbf7d0", "ddd6fe", "fbcfe8", "123456", "f97316"};
    static const char *const icons[] = {"57559", "58019", "128193", "9992"};
    SQLite::Statement insert(seed.db, "INSERT INTO topics(user_id, firestore_id, sync_doc_id, name, description, color, icon_name, "
                                      "created_at, updated_at, session_count) VALUES (?, '', '', ?, '', ?, ?, ?, ?, ?)");
    std::uniform_int_distribution<int> words(1, 3), word(0, int(seed.vocabulary.size()) - 1), days(0, 3 * 365), pick(0, 7), count(0, 40);
    for (int i = 0; i < kTopics; ++i) {
        std::string name;
        for (int w = words(seed.rng); w > 0; --w) name += (name.empty() ? "" : " ") + seed.vocabulary[size_t(word(seed.rng))];
        name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
        const QDateTime created = seed.end.addDays(-days(seed.rng));
        const QDateTime updated = std::min(seed.end, created.addDays(days(seed.rng) / 6));
        insert.bind(1, seed.uid);
        insert.bind(2, name);
        insert.bind(3, colours[pick(seed.rng)]);
        insert.bind(4, icons[pick(seed.rng) % 4]);
        insert.bind(5, created.toString(Qt::ISODateWithMs).toStdString());
        insert.bind(6, updated.toString(Qt::ISODateWithMs).toStdString());
        insert.bind(7, count(seed.rng));
        insert.exec();
        insert.reset();
    }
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
    if (!bench::writeSeededSessionDatabase(databases, uid, 0, seedTopics)) {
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
        std::fprintf(stderr, "the warm-up run of rozi did not report the topics page\n");
        return 1;
    }
    Anchor anchor;
    if (!anchor.start(databases + "/rozi_sessions.db", uid, warm->window)) return 1;
    anchor.run();

    std::vector<double> anchorPages, anchorSorts, pages, sorts;
    std::optional<AppRun> last;
    for (int i = 0; i < runs; ++i) {
        const AnchorTimes a = anchor.run();
        const std::optional<AppRun> r = runApp(rozi, databases, origin, account);
        if (!r) {
            std::fprintf(stderr, "run %d: rozi did not report the topics page\n", i + 1);
            return 1;
        }
        std::printf("run %2d: anchor list %6.1f ms, by name %6.1f ms | page 2 %6.1f ms, Name (A-Z) %6.1f ms\n", i + 1, a.page, a.sort,
                    r->page, r->sort);
        std::fflush(stdout);
        anchorPages.push_back(a.page);
        anchorSorts.push_back(a.sort);
        pages.push_back(r->page);
        sorts.push_back(r->sort);
        last = r;
    }
    cloud.kill();
    cloud.waitForFinished();
    const double anchorPage = bench::median(anchorPages), anchorSort = bench::median(anchorSorts), page = bench::median(pages),
                 sort = bench::median(sorts);
    std::printf("window %dx%d, %d topics; what page 2 showed in the last run:\n  %s\n  %s\n", warm->window.width(), warm->window.height(),
                kTopics, qPrintable(last->shownAfterSwitch.left(200)), qPrintable(last->shownAfterSort.left(200)));
    std::printf("medians of %d interleaved runs after a warm-up:\n", runs);
    std::printf("  anchor: SELECT + bare ListView to its first frame   %7.1f ms\n", anchorPage);
    std::printf("  page 2: switch to its first frame                   %7.1f ms = %.2f x anchor (target <= %.1f x: %s)\n", page,
                page / anchorPage, kTargetRatio, page <= kTargetRatio * anchorPage ? "met" : "missed");
    bench::report({"topics_page_page", page, anchorPage, "ms", kTargetRatio});
    std::printf("  anchor: SELECT ORDER BY name + reset to next frame  %7.1f ms\n", anchorSort);
    std::printf("  page 2: Name (A-Z) to the next frame                %7.1f ms = %.2f x anchor (target <= %.1f x: %s)\n", sort,
                sort / anchorSort, kTargetRatio, sort <= kTargetRatio * anchorSort ? "met" : "missed");
    bench::report({"topics_page_sort", sort, anchorSort, "ms", kTargetRatio});
    return 0;
}
