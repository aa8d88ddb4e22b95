// Start-up time of the application against a Qt Quick hello-world measured in the same run. The two
// programs run in turn (hello-world, application, hello-world, ...) offscreen, each in a fresh home,
// so both see the same machine load. Reported as medians:
//   (a) process start to the first frame of the root screen (the splash);
//   (b) process start to the first frame of the application frame once start-up is done, less the
//       400 ms for which the splash stays at least;
// each also as a multiple of the hello-world's first frame. The target for (b) is under 1.5 times.
// Usage: startup_bench [runs] [rozi executable] [hello-world executable]
#include "../support/probed_run.h"
#include "../support/bench_result.h"

#include <QCoreApplication>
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

// Runs `exe` once and answers each probe it printed, in milliseconds since the process was started.
std::optional<std::map<QString, double>> runOnce(const QString &exe) {
    QTemporaryDir home;
    return bench::runProbed(exe, bench::freshHomeEnvironment(home, QStringLiteral("offscreen")), 60'000);
}

using bench::median;

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    const QString rozi = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(ROZI_EXECUTABLE);
    const QString hello = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(HELLO_EXECUTABLE);

    // Warm the file cache for both.
    runOnce(hello);
    runOnce(rozi);

    std::vector<double> helloFrames, firstFrames, appFrames;
    for (int i = 0; i < runs; ++i) {
        const auto h = runOnce(hello);
        if (!h || !h->count("first_frame")) {
            std::fprintf(stderr, "run %d: the hello-world did not report its first frame\n", i + 1);
            return 1;
        }
        const auto r = runOnce(rozi);
        if (!r || !r->count("first_frame") || !r->count("app_frame")) {
            std::fprintf(stderr, "run %d: the application did not report both frames\n", i + 1);
            return 1;
        }
        const double appFrame = r->at("app_frame") - kSplashMinimumMs;
        std::printf("run %2d: hello-world %7.1f ms | first frame %7.1f ms, application frame - 400 ms %7.1f ms"
                    " (initialisation done %7.1f ms)\n",
                    i + 1, h->at("first_frame"), r->at("first_frame"), appFrame,
                    r->count("init_done") ? r->at("init_done") : -1.0);
        helloFrames.push_back(h->at("first_frame"));
        firstFrames.push_back(r->at("first_frame"));
        appFrames.push_back(appFrame);
    }
    const double helloMedian = median(helloFrames);
    const double firstMedian = median(firstFrames);
    const double appMedian = median(appFrames);
    std::printf("medians of %d interleaved runs:\n", runs);
    std::printf("  hello-world first frame                      %7.1f ms\n", helloMedian);
    std::printf("  (a) first frame of the root screen           %7.1f ms  = %.2f x hello-world\n", firstMedian,
                firstMedian / helloMedian);
    std::printf("  (b) application frame less the 400 ms splash %7.1f ms  = %.2f x hello-world (target < %.1f x: %s)\n",
                appMedian, appMedian / helloMedian, kTargetRatio,
                appMedian < kTargetRatio * helloMedian ? "met" : "missed");
    bench::report({"startup_application_frame", appMedian, helloMedian, "ms", kTargetRatio});
    return 0;
}
