// rozi-seed-meeting: gives the development cloud's demo user (demo@rozi.dev) the finished
// "Weekly sync" meeting with its recap, to-do and detailed notes, in the state file that
// `rozi-cloud-dev --state FILE` loads (`./rozi screenshot --seed-meeting` runs it first). An existing
// file is read and kept; the meeting is added to it.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <cstdio>

#include "demo_account.h"
#include "fake_cloud.h"
#include "support/seeded_meeting.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rozi-seed-meeting"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Puts the demo meeting into the development cloud's state"));
    parser.addHelpOption();
    const QCommandLineOption stateOption(QStringLiteral("state"), QStringLiteral("The development cloud's state file."),
                                         QStringLiteral("file"));
    const QCommandLineOption projectOption(QStringLiteral("project"), QStringLiteral("Project id."), QStringLiteral("id"),
                                           QStringLiteral("rozi-dev"));
    parser.addOption(stateOption);
    parser.addOption(projectOption);
    parser.process(app);
    const QString stateFile = parser.value(stateOption);
    if (stateFile.isEmpty()) {
        std::fprintf(stderr, "rozi-seed-meeting: --state FILE is needed\n");
        return 2;
    }
    firebase::fake::FakeCloud cloud(parser.value(projectOption));
    if (QFile::exists(stateFile) && !cloud.loadState(stateFile)) {
        std::fprintf(stderr, "rozi-seed-meeting: cannot read the state file; not touching it\n");
        return 1;
    }
    // The development cloud gives the demo user a new password at its start.
    const QString uid = prepareDemoAccount(cloud, QStringLiteral("seeded-before-start"));
    // Yesterday at 10:00 local time, so the sidebar lists it under a fixed day.
    const QDateTime start(QDate::currentDate().addDays(-1), QTime(10, 0), QTimeZone::systemTimeZone());
    const rozi::test::SeededMeeting meeting = rozi::test::seedWeeklySync(cloud, QString::fromLatin1(kDemoDatabase), uid, start);
    if (!cloud.saveState(stateFile)) {
        std::fprintf(stderr, "rozi-seed-meeting: cannot write the state file\n");
        return 1;
    }
    std::printf("rozi-seed-meeting seeded session %s for %s\n", meeting.sessionId.toUtf8().constData(), kDemoEmail);
    return 0;
}
