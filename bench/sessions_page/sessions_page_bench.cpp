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
constexpr double kTargetRatio = 1.5;
const QString kPassword = QStringLiteral("sessions-page-bench");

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
        tx.commit();
    }
    PreferencesStore::setInstance(nullptr);
    return true;
}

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
        waitForNextFrame(&window);
        return true;
    }

    AnchorTimes run() {
        AnchorTimes times;
        model.clear();
        const double start = nowMs();
        model.load(*db, uid, false);
        std::unique_ptr<QObject> object(list->createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}}));
        auto *view = qobject_cast<QQuickItem *>(object.get());
        view->setParentItem(window.contentItem());
        waitForNextFrame(&window);
        times.page = nowMs() - start;
        settle(300);
        const double filterStart = nowMs();
        model.load(*db, uid, true);
        waitForNextFrame(&window);
        times.filter = nowMs() - filterStart;
        settle(100);
        return times;
    }
};

struct AppRun {
    double page = 0, filter = 0;
    QSize window;
    QString shownAfterSwitch, shownAfterFilter;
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
    env.insert("ROZI_SESSIONS_PAGE_PROBE", QString::number(kSessions));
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
    const double anchorPage = median(anchorPages), anchorFilter = median(anchorFilters), page = median(pages),
                 filter = median(filters);
    std::printf("window %dx%d, %d sessions; what page 1 showed in the last run:\n  %s\n  %s\n", warm->window.width(),
                warm->window.height(), kSessions, qPrintable(last->shownAfterSwitch.left(200)),
                qPrintable(last->shownAfterFilter.left(200)));
    std::printf("medians of %d interleaved runs after a warm-up:\n", runs);
    std::printf("  anchor: SELECT + bare ListView to its first frame   %7.1f ms\n", anchorPage);
    std::printf("  page 1: switch to its first frame                   %7.1f ms = %.2f x anchor (target <= %.1f x: %s)\n", page,
                page / anchorPage, kTargetRatio, page <= kTargetRatio * anchorPage ? "met" : "missed");
    std::printf("  anchor: filtered SELECT + model reset to next frame %7.1f ms\n", anchorFilter);
    std::printf("  page 1: setFilter 30-59 min to the next frame       %7.1f ms = %.2f x anchor (target <= %.1f x: %s)\n", filter,
                filter / anchorFilter, kTargetRatio, filter <= kTargetRatio * anchorFilter ? "met" : "missed");
    return 0;
}
