// The signed-in start: the `rozi` executable with the demo account of a development cloud, run
// offscreen (a warm-up, then N runs), each in a fresh home. Reported as medians:
//   share:  the dashboard's own part, from the navigator's push of its route to its first frame
//           (building the page included);
//   anchor: in the same process and window a second later, a page of as many plain items as the
//           dashboard has (half rectangles, half one-line plain texts), from its creation to the
//           first frame that shows it (a run whose anchor builds fewer items is refused);
//   whole:  process start to the dashboard's first frame, less the splash's 400 ms hold.
// Targets: share <= 1.5 x anchor and share <= 120 ms.
// Usage: dashboard_start_bench [runs] [rozi executable]
#include "../support/probed_run.h"
#include "../support/bench_result.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

constexpr double kSplashMinimumMs = 400.0;
constexpr double kTargetRatio = 1.5;
constexpr double kTargetMs = 120.0;

// The item count the App reports of its dashboard (or of the anchor page), or -1.
int reportedItems(const QString &err, const char *page = "dashboard") {
    const auto m = QRegularExpression(QStringLiteral("ROZI_PROBE_INFO %1_items=(\\d+)").arg(QLatin1String(page))).match(err);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

std::optional<std::map<QString, double>> runOnce(const QString &exe, const QString &origin, const QString &account,
                                                 QString *err = nullptr) {
    QTemporaryDir home;
    QFile screens(home.filePath("screens.json"));
    if (!screens.open(QIODevice::WriteOnly)) return std::nullopt;
    screens.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1920, "height": 1200,
                                    "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screens.close();
    QProcessEnvironment env = bench::freshHomeEnvironment(home, "offscreen:configfile=" + screens.fileName());
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    env.insert("ROZI_CLOUD_DEV_ORIGIN", origin);
    env.insert("ROZI_DEV_ACCOUNT", account);
    return bench::runProbed(exe, env, 90'000, err);
}

using bench::median;

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;

    QProcess cloud;
    cloud.start(QStringLiteral(CLOUD_EXECUTABLE), {"--port", "0", "--demo-account"});
    if (!cloud.waitForStarted(10'000)) return 1;
    QByteArray out;
    QRegularExpressionMatch m;
    const QRegularExpression announced("listening on (\\S+) project \\S+\\nrozi-cloud-dev demo account (\\S+) (\\S+)\\n");
    for (int i = 0; i < 100 && !m.hasMatch(); ++i) {
        cloud.waitForReadyRead(100);
        out += cloud.readAllStandardOutput();
        m = announced.match(QString::fromUtf8(out));
    }
    if (!m.hasMatch()) {
        std::fprintf(stderr, "the development cloud did not announce its demo account\n");
        return 1;
    }
    const QString origin = m.captured(1);
    const QString account = m.captured(2) + ":" + m.captured(3);
    const QString rozi = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(ROZI_EXECUTABLE);

    runOnce(rozi, origin, account);
    std::vector<double> anchors, wholes, shares;
    int items = -1;
    for (int i = 0; i < runs; ++i) {
        QString err;
        const auto r = runOnce(rozi, origin, account, &err);
        if (!r || !r->count("dashboard_first_frame") || !r->count("dashboard_pushed") || !r->count("anchor_start") ||
            !r->count("anchor_first_frame")) {
            std::fprintf(stderr, "run %d: the App did not report its frames\n%s\n", i + 1, err.right(2000).toUtf8().constData());
            return 1;
        }
        items = reportedItems(err);
        // An anchor that builds less than the dashboard measures nothing.
        if (const int built = reportedItems(err, "anchor"); built < items) {
            std::fprintf(stderr, "run %d: the anchor page built %d items against the dashboard's %d\n", i + 1, built, items);
            return 1;
        }
        const double whole = r->at("dashboard_first_frame") - kSplashMinimumMs;
        const double share = r->at("dashboard_first_frame") - r->at("dashboard_pushed");
        const double anchor = r->at("anchor_first_frame") - r->at("anchor_start");
        std::printf("run %2d: dashboard share %6.1f ms (%d items) | anchor page %6.1f ms | dashboard - 400 ms %7.1f ms\n",
                    i + 1, share, items, anchor, whole);
        anchors.push_back(anchor);
        wholes.push_back(whole);
        shares.push_back(share);
    }
    cloud.kill();
    cloud.waitForFinished();
    const double anchor = median(anchors), whole = median(wholes), share = median(shares);
    const bool met = share <= kTargetRatio * anchor && share <= kTargetMs;
    std::printf("medians of %d runs:\n", runs);
    std::printf("  anchor: a page of %d plain items            %7.1f ms\n", items, anchor);
    std::printf("  dashboard share (push to first frame)      %7.1f ms = %.2f x anchor (target <= %.1f x and <= %.0f ms: %s)\n",
                share, share / anchor, kTargetRatio, kTargetMs, met ? "met" : "missed");
    std::printf("  whole path to the dashboard less 400 ms    %7.1f ms\n", whole);
    bench::report({"dashboard_share", share, anchor, "ms", kTargetRatio});
    return 0;
}
