// The signed-in start: the `rozi` executable with the demo account of a development cloud and the
// start-up bench's Qt Quick hello-world, run in turn offscreen (a warm-up, then N runs each), each
// in a fresh home. Reported as medians:
//   whole: process start to the dashboard's first frame, less the splash's 400 ms hold;
//   share: the dashboard's own part, from the navigator's push of its route to its first frame
//          (building the page included);
//   anchor: process start to the hello-world's first frame.
// The target is share <= 1.5 x anchor; the whole path is reported against the anchor too.
// Usage: dashboard_start_bench [runs] [rozi executable]
#include "../support/probed_run.h"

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

std::optional<std::map<QString, double>> runOnce(const QString &exe, const QString &origin, const QString &account) {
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
    return bench::runProbed(exe, env, 90'000);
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
    const QString hello = QStringLiteral(HELLO_EXECUTABLE);

    runOnce(hello, origin, account);
    runOnce(rozi, origin, account);
    std::vector<double> anchors, wholes, shares;
    for (int i = 0; i < runs; ++i) {
        const auto h = runOnce(hello, origin, account);
        const auto r = runOnce(rozi, origin, account);
        if (!h || !h->count("first_frame") || !r || !r->count("dashboard_first_frame") || !r->count("dashboard_pushed")) {
            std::fprintf(stderr, "run %d: a program did not report its frames\n", i + 1);
            return 1;
        }
        const double whole = r->at("dashboard_first_frame") - kSplashMinimumMs;
        const double share = r->at("dashboard_first_frame") - r->at("dashboard_pushed");
        std::printf("run %2d: hello-world %7.1f ms | dashboard - 400 ms %7.1f ms | dashboard share %6.1f ms\n", i + 1,
                    h->at("first_frame"), whole, share);
        anchors.push_back(h->at("first_frame"));
        wholes.push_back(whole);
        shares.push_back(share);
    }
    cloud.kill();
    cloud.waitForFinished();
    const double anchor = median(anchors), whole = median(wholes), share = median(shares);
    std::printf("medians of %d interleaved runs:\n", runs);
    std::printf("  anchor: hello-world first frame            %7.1f ms\n", anchor);
    std::printf("  dashboard share (push to first frame)      %7.1f ms = %.2f x anchor (target <= %.1f x: %s)\n", share,
                share / anchor, kTargetRatio, share <= kTargetRatio * anchor ? "met" : "missed");
    std::printf("  whole path to the dashboard less 400 ms    %7.1f ms = %.2f x anchor\n", whole, whole / anchor);
    return 0;
}
