// rozi-seed-meeting: gives the development cloud's demo user (demo@rozi.dev) two finished meetings,
// in the state file that `rozi-cloud-dev --state FILE` loads (`./rozi screenshot --seed-meeting`
// runs it first): "Weekly sync" with its recap, to-do, detailed notes, two highlights and two speaker
// turns, then "Follow-up call" with its recap and notes and a flat transcript, both dated a minute
// ago, so that the list shows them today, the newer on top, and the topics "Budget" (with "Weekly
// sync" filed under it) and "Hiring" (support/seeded_topics.h). The meetings are recorded in-process
// through the App's own chain (the
// capture plug-in's synthetic devices, Deepgram and the model proxy on loopback, virtual time), see
// support/weekly_sync_recording.h; the highlight button is pressed twice while the first records.
// An existing file is read and kept; the meetings are added to it.
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <iterator>

#include "demo_account.h"
#include "fake_cloud.h"
#include "support/seeded_topics.h"
#include "support/weekly_sync_recording.h"

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // no window: the App's services only
    QGuiApplication app(argc, argv);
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
    const QString password = QStringLiteral("seeded-before-start");
    prepareDemoAccount(cloud, password);
    QTemporaryDir work;
    if (!work.isValid() || cloud.start() == 0) {
        std::fprintf(stderr, "rozi-seed-meeting: cannot prepare the loopback cloud\n");
        return 1;
    }
    QString error;
    // Whole seconds, so that the stored times read as the clock shows them.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 60, Qt::UTC);
    const std::optional<std::vector<rozi::test::SeededMeeting>> meetings =
        rozi::test::recordDemoMeetings(cloud, QString::fromLatin1(kDemoEmail), password, QStringLiteral(ZUVEZIROZ_LIBRARY),
                                       work.path(), &error, rozi::test::weeklySyncHighlightPresses(), start);
    if (!meetings) {
        std::fprintf(stderr, "rozi-seed-meeting: the meetings could not be recorded: %s\n", error.toUtf8().constData());
        return 1;
    }
    const QString uid = cloud.uidForEmail(QString::fromLatin1(kDemoEmail)).value_or(QString());
    const qsizetype highlights =
        cloud.documentPaths(QStringLiteral("(default)"), QStringLiteral("users/") + uid + QStringLiteral("/highlights/")).size();
    if (highlights != std::size(rozi::test::kWeeklySyncHighlightAnswers)) {
        std::fprintf(stderr, "rozi-seed-meeting: the meeting's highlights were not stored (%lld in the cloud)\n",
                     static_cast<long long>(highlights));
        return 1;
    }
    QTemporaryDir topicWork;
    if (!topicWork.isValid() || !rozi::test::seedDemoTopics(cloud, QString::fromLatin1(kDemoEmail), password, topicWork.path(),
                                                            meetings->front().sessionId, &error)) {
        std::fprintf(stderr, "rozi-seed-meeting: the topics could not be made: %s\n", error.toUtf8().constData());
        return 1;
    }
    if (!cloud.saveState(stateFile)) {
        std::fprintf(stderr, "rozi-seed-meeting: cannot write the state file\n");
        return 1;
    }
    for (const rozi::test::SeededMeeting &meeting : *meetings)
        std::printf("rozi-seed-meeting seeded session %s for %s\n", meeting.sessionId.toUtf8().constData(), kDemoEmail);
    for (const char *topic : rozi::test::kSeededTopicNames) std::printf("rozi-seed-meeting seeded topic %s for %s\n", topic, kDemoEmail);
    return 0;
}
