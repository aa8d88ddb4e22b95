// Start-up time of the application: from process start to the first frame of the root screen,
// offscreen, and to the end of the application initialisation (not counting the 400 ms for which
// the splash stays at least). Runs the `rozi` executable ten times in a fresh home and prints each run and the
// medians.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

double nowMs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           1000.0;
}

struct Run {
    double firstFrameMs;
    double initDoneMs;
};

std::optional<Run> runOnce(const QString &exe) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ROZI_STARTUP_PROBE", "1");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const double start = nowMs();
    process.start(exe, {});
    if (!process.waitForFinished(60'000)) {
        process.kill();
        return std::nullopt;
    }
    const QString err = QString::fromUtf8(process.readAllStandardError());
    const QRegularExpression re("ROZI_PROBE (\\w+) ([0-9.]+)");
    std::optional<double> firstFrame, initDone;
    for (auto it = re.globalMatch(err); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(1) == "first_frame") firstFrame = m.captured(2).toDouble() - start;
        if (m.captured(1) == "init_done") initDone = m.captured(2).toDouble() - start;
    }
    if (!firstFrame || !initDone) return std::nullopt;
    return Run{*firstFrame, *initDone};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QString exe = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(ROZI_EXECUTABLE);
    constexpr int kRuns = 10;
    runOnce(exe);  // warm the file cache
    std::vector<double> frames, inits;
    for (int i = 0; i < kRuns; ++i) {
        const auto run = runOnce(exe);
        if (!run) {
            std::fprintf(stderr, "run %d: start-up did not report\n", i + 1);
            return 1;
        }
        std::printf("run %2d: first frame %7.1f ms, initialisation done %7.1f ms\n", i + 1, run->firstFrameMs,
                    run->initDoneMs);
        frames.push_back(run->firstFrameMs);
        inits.push_back(run->initDoneMs);
    }
    std::printf("median of %d runs: first frame of the root screen %.1f ms, initialisation done %.1f ms\n", kRuns,
                median(frames), median(inits));
    return 0;
}
