#pragma once

// A home for the shipped program driven through the UI driver plugin (ui_driver_plugin.cpp) whose
// first-run screens were already seen; `RunningApp::startDriven` starts it.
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

}  // namespace rozi::test
