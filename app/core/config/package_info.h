#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// What the build system tells the App about its own package.
struct PackageInfo {
    QString version;      // "0.1.0"
    QString buildNumber;  // "212"
};

// This build's version and build number, as the build system gave them to the App.
QCoro::Task<PackageInfo> readPackageInfo();
