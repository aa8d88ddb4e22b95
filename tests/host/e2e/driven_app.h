#pragma once

// The shipped program driven through the UI driver plugin (ui_driver_plugin.cpp), in a home whose
// first-run screens were already seen.
#include "app_process.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace rozi::test {

// The App's preferences in `home`: the first-run screens and this version's update notes seen, and
// `more` (further "key": value pairs of JSON, or nothing).
inline bool writeFirstRunSeen(const QString &home, const QString &appVersion, const QString &more = {}) {
    QDir().mkpath(home + "/data/Rozi/Rozi");
    QFile prefs(home + "/data/Rozi/Rozi/preferences.json");
    if (!prefs.open(QIODevice::WriteOnly)) return false;
    const QString extra = more.isEmpty() ? QString() : ", " + more;
    return prefs.write(QStringLiteral(R"({"isFirstTime": false, "last_shown_update": "%1"%2})").arg(appVersion, extra).toUtf8()) > 0;
}

// Starts `program` with `env` and the driver plugin found under `pluginPath`; true once the driver
// answered that it is loaded.
inline bool startDrivenApp(RunningApp &app, QProcessEnvironment env, const QString &program, const QString &pluginPath) {
    using namespace std::chrono_literals;
    env.insert("QT_PLUGIN_PATH", pluginPath);
    env.insert("QT_QPA_GENERIC_PLUGINS", "roziuidriver");
    app.process.setProcessEnvironment(env);
    app.process.start(program, {});
    if (!app.process.waitForStarted(10'000)) return false;
    spinUntil([&] {
        app.pump();
        return app.answers.contains("ready") || app.process.state() == QProcess::NotRunning;
    }, 30s);
    return app.answers.contains("ready");
}

}  // namespace rozi::test
