#pragma once

// The seeding program behind `./rozi screenshot --seed-meeting`, run from a test: the including
// source is given SEED_MEETING_PROGRAM, the program's path (rozi_path_definitions).
#include "fake_cloud.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

#ifndef SEED_MEETING_PROGRAM
#error "SEED_MEETING_PROGRAM names the seeding program"
#endif

namespace rozi::test {

// Runs the seeding program as `./rozi screenshot --seed-meeting` does, with HOME set to `home` and
// none of the caller's XDG folders; true when it succeeded.
inline bool runSeedProgram(const QStringList &arguments, const QString &home) {
    QProcess seed;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    for (const char *variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) environment.remove(variable);
    seed.setProcessEnvironment(environment);
    seed.start(QStringLiteral(SEED_MEETING_PROGRAM), arguments);
    EXPECT_TRUE(seed.waitForFinished(60'000));
    EXPECT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().toStdString();
    return seed.exitStatus() == QProcess::NormalExit && seed.exitCode() == 0;
}

// The seeded home: a new state file written by the seeding program, loaded into `cloud`; the demo
// user's uid.
inline std::optional<QString> seedHome(firebase::fake::FakeCloud &cloud, const QTemporaryDir &dir) {
    const QString state = dir.filePath("state.json");
    QTemporaryDir outside;
    if (!runSeedProgram({QStringLiteral("--state"), state}, outside.path()) || !cloud.loadState(state)) return std::nullopt;
    return cloud.uidForEmail("demo@rozi.dev");
}

}  // namespace rozi::test
