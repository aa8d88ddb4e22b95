// Runs a program that prints "ROZI_PROBE <name> <ms since epoch>" lines on standard error, in a fresh
// home, and answers each probe in milliseconds since the process was started. Shared by the
// start-up benchmarks.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace bench {

inline double nowMs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           1000.0;
}

// The environment of a run in `home`: its own HOME and XDG folders, offscreen, probes on.
inline QProcessEnvironment freshHomeEnvironment(const QTemporaryDir &home, const QString &platform) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("QT_QPA_PLATFORM", platform);
    env.insert("ROZI_STARTUP_PROBE", "1");
    return env;
}

// Nothing when the program did not end normally with code 0 within `timeoutMs`. `errorText`, when
// given, receives the program's standard error.
inline std::optional<std::map<QString, double>> runProbed(const QString &exe, const QProcessEnvironment &env,
                                                          int timeoutMs, QString *errorText = nullptr) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const double start = nowMs();
    process.start(exe, {});
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (errorText) *errorText = err;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    const QRegularExpression re("ROZI_PROBE (\\w+) ([0-9.]+)");
    std::map<QString, double> probes;
    for (auto it = re.globalMatch(err); it.hasNext();) {
        const auto m = it.next();
        probes[m.captured(1)] = m.captured(2).toDouble() - start;
    }
    return probes;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace bench
