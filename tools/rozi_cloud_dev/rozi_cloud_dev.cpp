// rozi-cloud-dev: the loopback cloud fake as a standalone program, so the application can sign up,
// sign in, sync and fetch its remote configuration on one machine without a cloud project.
// Accounts and documents live in memory and, with --state FILE, in that file across restarts:
// `./rozi run` passes "${XDG_DATA_HOME:-$HOME/.local/share}/rozi-cloud-dev/state.json". The file
// is written shortly after each burst of changes and once more when the program ends on
// SIGTERM or SIGINT, so nothing the App wrote before it quit is lost. Requests are not recorded,
// except the language-model proxy's with --record-proxy FILE; with --record-writes FILE each
// committed document write is appended to FILE (made afresh at start) as one JSON line
// {"database", "path", "deleted", "fields"} (the names of the document's fields after the write),
// so a run can count the writes a document got. Either record names an ordinary file of its own
// (not a link, nor another file of the run such as the state file), readable by the user alone,
// and stops at 256 MiB with a last line {"full":true}.
// With --demo-account it also keeps an onboarded demo user, gives it a fresh random password on
// every start and prints "rozi-cloud-dev demo account <e-mail> <password>" after the first line;
// the App signs in with those credentials through its ordinary e-mail sign-in (ROZI_DEV_ACCOUNT).
// --demo-personalization (with --demo-account) gives that user two saved contexts, two custom
// session types and three custom prompts, which the App's personalization sync pulls after sign-in.
// --demo-calendar (with --demo-account) connects its calendars (Google primary, an Outlook extra)
// and answers the calendar functions with three events of today, one starting 30 s after start-up,
// and gives it two plans of today, one prepared for the budget review.
// --demo-org (with --demo-account) makes the demo user the owner of the team "rozi-demo-org"
// (members choose their cloud sync) with the members "ana@rozi.dev" and "ben@rozi.dev", each given
// a fresh password printed as "rozi-cloud-dev demo member <e-mail> <password>", and the company
// context "Company handbook" with its file "handbook.pdf" for every member, and Ana's team topic
// "Launch", open to the whole team. When ROZI_DEV_EMBEDDING_MODEL (a pin object or "url,sha256,size",
// as the App takes it) is set, the file's search index is ready for that model and its vector page 0 serves a
// made-up vector for each of its passages.
// --models DIR serves the files of DIR on a loopback host of their own, with their length and byte
// ranges, and prints "rozi-cloud-dev model <url>,<sha256>,<size>" for each (before the sign-in
// secret): the form the App's ROZI_DEV_EMBEDDING_MODEL takes, so a run can download the tiny
// search model through the App's own download path.
// --demo-meeting-tools FILE (with --demo-account) serves Granola and Krisp with three past meetings
// each (Krisp N with --demo-meeting-tools-count N, from 1 to 500; each document fetch is printed as
// "rozi-cloud-dev krisp documents <ids>") on one TLS host of this machine and writes FILE for the App's ROZI_DEV_MEETING_TOOLS: the
// host and the certificate authority made for this run, which the App trusts for the import alone.
// The tools' consent page approves at once and redirects to the App's loopback address.
// --demo-omi (with --demo-account) links the demo user's Omi wearable account: the Omi status
// function (US region) answers linked, so the App offers and starts Omi sessions.
// --demo-region eu (with --demo-account) routes a new demo user to the EU: its documents live in the
// EU database and its regional functions are the EU copies (not with --demo-calendar or --demo-org,
// which seed the US database); a demo user kept in the state file keeps its region, and a start
// asking for the other one, or seeding the US database for an EU user, is refused.
// --demo-webhooks (with --demo-account) gives the demo user two webhooks.
// The language-model proxy ("/us-central1/proxyPortkeyHttp" and its EU copy, where a development run
// of the App sends its model requests) answers signed-in callers with short canned answers in the
// form each request asks for: recaps, notes, overviews, chat answers, custom session types, topics
// drafted from a session, speaker names and transcript clean-ups (FakeCloud::installDevelopmentProxy); with --record-proxy FILE each
// request it accepts is appended to FILE (made afresh at start) as one JSON line
// {"path", "uid", "intent", "stream", "body"}.
// It also stands in for the calendar providers' sign-in pages: Google's authorization page approves
// at once and redirects to the App's loopback address with a one-time code, its token endpoint
// exchanges that code (the client secret is this run's sign-in secret), and an Outlook sign-in
// address opened in the browser connects the Outlook calendar.
// As the cloud side does, every session written gets its entry in the user's session list, which the
// user's other devices list it by (see session_list_projection.h).
// Its remote configuration holds every key the App checks on each start (dev_remote_config.h).
// A requested e-mail change is confirmed at once (there is no mail to open a link from).
// The browser sign-in pages and the token exchange would let any local program sign in as any
// account, so they serve only whoever holds this run's random sign-in secret, printed on a line of
// its own after the others ("rozi-cloud-dev sign-in secret <secret>"); `./rozi run` hands it to
// the App in ROZI_CLOUD_DEV_SECRET.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <vector>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "demo_account.h"
#include "dev_remote_config.h"
#include "demo_calendar.h"
#include "demo_meeting_tools.h"
#include "demo_models.h"
#include "demo_org.h"
#include "demo_personalization.h"
#include "fake_cloud.h"
#include "fake_mcp_server.h"
#include "fake_model_server.h"
#include "run_record.h"
#include "session_list_projection.h"

namespace {

// SIGTERM and SIGINT only write a byte here; the event loop reads it and quits.
int g_quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    // Non-blocking: a full pipe already holds a quit request.
    [[maybe_unused]] const ssize_t written = ::write(g_quitPipe[1], &byte, 1);
    errno = savedErrno;
}

bool installQuitSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_quitPipe) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Notes a line that could not go to `record` on standard error, once when the record is full.
void appendOrSay(RunRecord &record, const QByteArray &line, const char *name) {
    const bool wasFull = record.full();
    if (record.append(line) || wasFull) return;
    if (record.full()) std::fprintf(stderr, "rozi-cloud-dev: the %s is full; later lines are left out\n", name);
    else std::fprintf(stderr, "rozi-cloud-dev: cannot write the %s\n", name);
}

}  // namespace

// 24 characters from a 62-letter alphabet, from the system's random source.
QString randomPassword() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    for (int i = 0; i < 24; ++i) out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(62)]);
    return out;
}

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rozi-cloud-dev"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback stand-in for the cloud services"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption projectOption(QStringLiteral("project"), QStringLiteral("Project id."), QStringLiteral("id"),
                                           QStringLiteral("rozi-dev"));
    const QCommandLineOption stateOption(QStringLiteral("state"),
                                         QStringLiteral("File that keeps accounts and documents across restarts."),
                                         QStringLiteral("file"));
    const QCommandLineOption demoOption(QStringLiteral("demo-account"),
                                        QStringLiteral("Keep an onboarded demo user and print its e-mail and a new password."));
    const QCommandLineOption demoPersonalizationOption(
        QStringLiteral("demo-personalization"),
        QStringLiteral("With --demo-account: give the demo user two custom session types and three custom prompts."));
    const QCommandLineOption demoCalendarOption(
        QStringLiteral("demo-calendar"),
        QStringLiteral("With --demo-account: connect the demo user's calendars (Google primary, an Outlook extra) with "
                       "three events of today, the first starting 30 s after start-up."));
    const QCommandLineOption demoOrgOption(
        QStringLiteral("demo-org"),
        QStringLiteral("With --demo-account: make the demo user the owner of a team with the members ana@rozi.dev and "
                       "ben@rozi.dev and the company context \"Company handbook\", and print their new passwords."));
    const QCommandLineOption demoMeetingToolsOption(
        QStringLiteral("demo-meeting-tools"),
        QStringLiteral("With --demo-account: serve Granola and Krisp with three past meetings each and describe them in FILE "
                       "for the App's ROZI_DEV_MEETING_TOOLS."),
        QStringLiteral("file"));
    const QCommandLineOption demoMeetingToolsCountOption(
        QStringLiteral("demo-meeting-tools-count"),
        QStringLiteral("With --demo-meeting-tools: how many past meetings Krisp holds (1 to 500, default 3)."),
        QStringLiteral("count"), QStringLiteral("3"));
    const QCommandLineOption demoRegionOption(
        QStringLiteral("demo-region"), QStringLiteral("With --demo-account: the new demo user's region, us (default) or eu."),
        QStringLiteral("region"), QStringLiteral("us"));
    const QCommandLineOption demoWebhooksOption(QStringLiteral("demo-webhooks"),
                                                QStringLiteral("With --demo-account: give the demo user two webhooks."));
    const QCommandLineOption demoOmiOption(QStringLiteral("demo-omi"),
                                           QStringLiteral("With --demo-account: the demo user's Omi account is linked."));
    const QCommandLineOption modelsOption(
        QStringLiteral("models"),
        QStringLiteral("Serve the files of DIR on a loopback host and print each one's \"url,sha256,size\" for the App's "
                       "ROZI_DEV_EMBEDDING_MODEL."),
        QStringLiteral("dir"));
    const QCommandLineOption recordProxyOption(
        QStringLiteral("record-proxy"),
        QStringLiteral("Write each language-model request the proxy accepts to FILE as one JSON line."),
        QStringLiteral("file"));
    const QCommandLineOption recordWritesOption(
        QStringLiteral("record-writes"), QStringLiteral("Write each committed document write to FILE as one JSON line."),
        QStringLiteral("file"));
    parser.addOption(modelsOption);
    parser.addOption(recordProxyOption);
    parser.addOption(recordWritesOption);
    parser.addOption(demoOption);
    parser.addOption(demoRegionOption);
    parser.addOption(demoWebhooksOption);
    parser.addOption(demoOmiOption);
    parser.addOption(demoMeetingToolsOption);
    parser.addOption(demoMeetingToolsCountOption);
    parser.addOption(demoOrgOption);
    parser.addOption(demoPersonalizationOption);
    parser.addOption(demoCalendarOption);
    parser.addOption(portOption);
    parser.addOption(stateOption);
    parser.addOption(projectOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "rozi-cloud-dev: invalid port\n");
        return 2;
    }
    if (parser.isSet(demoPersonalizationOption) && !parser.isSet(demoOption)) {
        std::fprintf(stderr, "rozi-cloud-dev: --demo-personalization goes with --demo-account\n");
        return 2;
    }
    if (parser.isSet(demoCalendarOption) && !parser.isSet(demoOption)) {
        std::fprintf(stderr, "rozi-cloud-dev: --demo-calendar goes with --demo-account\n");
        return 2;
    }
    if (parser.isSet(demoOrgOption) && !parser.isSet(demoOption)) {
        std::fprintf(stderr, "rozi-cloud-dev: --demo-org goes with --demo-account\n");
        return 2;
    }
    if (parser.isSet(demoMeetingToolsOption) && !parser.isSet(demoOption)) {
        std::fprintf(stderr, "rozi-cloud-dev: --demo-meeting-tools goes with --demo-account\n");
        return 2;
    }
    if ((parser.isSet(demoRegionOption) || parser.isSet(demoWebhooksOption) || parser.isSet(demoOmiOption)) &&
        !parser.isSet(demoOption)) {
        std::fprintf(stderr, "rozi-cloud-dev: --demo-region, --demo-webhooks and --demo-omi go with --demo-account\n");
        return 2;
    }
    const QString demoRegion = parser.value(demoRegionOption);
    if (demoRegion != QLatin1String("us") && demoRegion != QLatin1String("eu")) {
        std::fprintf(stderr, "rozi-cloud-dev: --demo-region wants us or eu\n");
        return 2;
    }
    // The calendar and the team are seeded in the US database only.
    if (demoRegion == QLatin1String("eu") && (parser.isSet(demoCalendarOption) || parser.isSet(demoOrgOption))) {
        std::fprintf(stderr, "rozi-cloud-dev: --demo-region eu does not go with --demo-calendar or --demo-org\n");
        return 2;
    }
    // Each file this run writes is its own: a record sharing the state file would cut it at start
    // and then mix its lines into it.
    {
        const QCommandLineOption *written[] = {&stateOption, &recordProxyOption, &recordWritesOption, &demoMeetingToolsOption};
        std::vector<std::pair<QString, QString>> seen;  // the file, the option naming it
        for (const QCommandLineOption *option : written) {
            if (!parser.isSet(*option)) continue;
            const QFileInfo info(parser.value(*option));
            const QString file = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
            for (const auto &[other, name] : seen)
                if (other == file) {
                    std::fprintf(stderr, "rozi-cloud-dev: --%s and --%s name the same file\n", name.toUtf8().constData(),
                                 option->names().constFirst().toUtf8().constData());
                    return 2;
                }
            seen.emplace_back(file, option->names().constFirst());
        }
    }
    if (!installQuitSignals()) {
        std::fprintf(stderr, "rozi-cloud-dev: cannot watch for SIGTERM and SIGINT\n");
        return 1;
    }
    QSocketNotifier quitNotifier(g_quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(g_quitPipe[0], &byte, 1);
        QCoreApplication::quit();
    });

    firebase::fake::FakeCloud cloud(parser.value(projectOption));
    cloud.installDevelopmentFunctions();
    cloud.installCalendarFunctions();
    // The App's calendar sign-ins come here in a development run (its deployment is switched to
    // this origin): Google's sign-in and code exchange, Outlook's sign-in page and the token store.
    cloud.installCalendarSignInPages();
    // The App's model requests come here in a development run too.
    RunRecord proxyRecord;
    if (parser.isSet(recordProxyOption)) {
        // The requests hold transcripts and files: the record is the user's alone.
        if (!proxyRecord.open(parser.value(recordProxyOption))) {
            std::fprintf(stderr, "rozi-cloud-dev: cannot write the proxy record\n");
            return 1;
        }
        cloud.installDevelopmentProxy([&proxyRecord](const QByteArray &line) { appendOrSay(proxyRecord, line, "proxy record"); });
    } else {
        cloud.installDevelopmentProxy();
    }
    const QString signInSecret = randomPassword();
    cloud.requireSignInSecret(signInSecret);
    // No mail leaves this machine: an e-mail change is confirmed as if its link had been opened.
    cloud.setEmailChangeHook([&cloud](const QString &uid, const QString &) {
        const bool changed = cloud.confirmEmailChange(uid);
        std::printf("rozi-cloud-dev e-mail change %s\n", changed ? "confirmed" : "refused");
        std::fflush(stdout);
    });
    // Nor does an invitation: its address and link are printed instead.
    cloud.setInvitationHook([](const QString &address, const QString &url) {
        std::printf("rozi-cloud-dev invitation %s %s\n", address.toUtf8().constData(), url.toUtf8().constData());
        std::fflush(stdout);
    });
    const QString stateFile = parser.value(stateOption);
    QTimer saveTimer;
    if (!stateFile.isEmpty()) {
        if (QFile::exists(stateFile) && !cloud.loadState(stateFile)) {
            std::fprintf(stderr, "rozi-cloud-dev: cannot read the state file; not touching it\n");
            return 1;
        }
        // Saves shortly after a burst of changes rather than after every request.
        saveTimer.setSingleShot(true);
        saveTimer.setInterval(200);
        QObject::connect(&saveTimer, &QTimer::timeout, &cloud, [&cloud, stateFile] {
            if (!cloud.saveState(stateFile)) std::fprintf(stderr, "rozi-cloud-dev: cannot write the state file\n");
        });
        QObject::connect(&cloud, &firebase::fake::FakeCloud::stateMayHaveChanged, &saveTimer, qOverload<>(&QTimer::start));
    }
    QString demoEmail;
    const QString demoPassword = randomPassword();
    std::vector<std::pair<QString, QString>> demoMembers;
    if (parser.isSet(demoOption)) {
        const QString uid = prepareDemoAccount(cloud, demoPassword, demoRegion);
        // A demo user kept in the state file keeps its region: another region asked for, or the
        // US-only seeds for an EU user, would be written where the App never reads them.
        const bool routedEu = demoUserDatabase(cloud, uid) != QLatin1String(kDemoDatabase);
        if (parser.isSet(demoRegionOption) && routedEu != (demoRegion == QLatin1String("eu"))) {
            std::fprintf(stderr, "rozi-cloud-dev: the demo account in the state file is routed to %s, not %s\n",
                         routedEu ? "eu" : "us", demoRegion.toUtf8().constData());
            return 2;
        }
        if (routedEu && (parser.isSet(demoCalendarOption) || parser.isSet(demoOrgOption))) {
            std::fprintf(stderr, "rozi-cloud-dev: the demo account in the state file is routed to eu, which --demo-calendar "
                                 "and --demo-org do not seed\n");
            return 2;
        }
        demoEmail = QString::fromLatin1(kDemoEmail);
        if (parser.isSet(demoPersonalizationOption))
            writeDemoPersonalization(cloud, demoUserDatabase(cloud, uid), uid);
        if (parser.isSet(demoWebhooksOption)) writeDemoWebhooks(cloud, uid);
        if (parser.isSet(demoOmiOption)) {
            cloud.setCallable(QStringLiteral("us-central1"), QStringLiteral("omiStatus"), [](const firebase::fake::CallableRequest &) {
                return firebase::fake::CallableReply::ok(firebase::Value(firebase::Map{
                    {QStringLiteral("isLinked"), firebase::Value(true)}, {QStringLiteral("omiUid"), firebase::Value(QStringLiteral("demo-omi"))}}));
            });
        }
        if (parser.isSet(demoCalendarOption)) writeDemoCalendar(cloud, uid, QDateTime::currentDateTime());
        if (parser.isSet(demoOrgOption))
            demoMembers = prepareDemoOrganization(cloud, uid, randomPassword, searchModelDigest(qgetenv("ROZI_DEV_EMBEDDING_MODEL")));
        if (!stateFile.isEmpty() && !cloud.saveState(stateFile))
            std::fprintf(stderr, "rozi-cloud-dev: cannot write the state file\n");
    }
    std::unique_ptr<FakeMcpServer> meetingTools;
    if (parser.isSet(demoMeetingToolsOption)) {
        QString error;
        bool countRead = false;
        const int krispCount = parser.value(demoMeetingToolsCountOption).toInt(&countRead);
        if (!countRead || krispCount < 1 || krispCount > 500) {
            std::fprintf(stderr, "rozi-cloud-dev: --demo-meeting-tools-count takes a number from 1 to 500\n");
            return 1;
        }
        meetingTools = startDemoMeetingTools(parser.value(demoMeetingToolsOption), demoEmail, krispCount, &error);
        if (!meetingTools) {
            std::fprintf(stderr, "rozi-cloud-dev: cannot serve the meeting tools (%s)\n", error.toUtf8().constData());
            return 1;
        }
    }
    ServedModels models;
    if (parser.isSet(modelsOption)) {
        QString error;
        models = serveModelFolder(parser.value(modelsOption), &error);
        if (!models.server) {
            std::fprintf(stderr, "rozi-cloud-dev: cannot serve the models (%s)\n", error.toUtf8().constData());
            return 1;
        }
    }
    RunRecord writesRecord;
    firebase::fake::FakeCloud::WriteObserver recordWrite;
    if (parser.isSet(recordWritesOption)) {
        if (!writesRecord.open(parser.value(recordWritesOption))) {
            std::fprintf(stderr, "rozi-cloud-dev: cannot write the record of writes\n");
            return 1;
        }
        // The record only notes each write; the session list follows it as without a record.
        recordWrite = [&writesRecord](const QString &database, const QString &path, const std::optional<firebase::Map> &,
                                      const std::optional<firebase::Map> &after) {
            QJsonObject line{{"database", database}, {"path", path}, {"deleted", !after.has_value()}};
            if (after) line.insert("fields", QJsonArray::fromStringList(after->keys()));
            appendOrSay(writesRecord, QJsonDocument(line).toJson(QJsonDocument::Compact), "record of writes");
        };
    }
    keepSessionListInStep(cloud, std::move(recordWrite));
    const quint16 bound = cloud.start(quint16(port));
    if (bound == 0) {
        std::fprintf(stderr, "rozi-cloud-dev: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    cloud.setRemoteConfigValues(developmentRemoteConfig(cloud.origin()));
    std::printf("rozi-cloud-dev listening on %s project %s\n", cloud.origin().toString().toUtf8().constData(),
                cloud.projectId().toUtf8().constData());
    if (!demoEmail.isEmpty())
        std::printf("rozi-cloud-dev demo account %s %s\n", demoEmail.toUtf8().constData(),
                    demoPassword.toUtf8().constData());
    for (const auto &[email, password] : demoMembers)
        std::printf("rozi-cloud-dev demo member %s %s\n", email.toUtf8().constData(), password.toUtf8().constData());
    for (const QString &file : models.files) std::printf("rozi-cloud-dev model %s\n", file.toUtf8().constData());
    std::printf("rozi-cloud-dev sign-in secret %s\n", signInSecret.toUtf8().constData());
    std::fflush(stdout);
    const int rc = app.exec();
    if (!stateFile.isEmpty()) {
        saveTimer.stop();
        if (!cloud.saveState(stateFile)) {
            std::fprintf(stderr, "rozi-cloud-dev: cannot write the state file\n");
            return 1;
        }
    }
    return rc;
}
