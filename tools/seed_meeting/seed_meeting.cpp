// rozi-seed-meeting: gives the development cloud's demo user (demo@rozi.dev) two finished meetings,
// in the state file that `rozi-cloud-dev --state FILE` loads (`./rozi screenshot --seed-meeting`
// runs it first): "Weekly sync" with its recap, to-do, detailed notes, two highlights and two speaker
// turns, then "Follow-up call" with its recap and notes and a flat transcript, both dated a minute
// ago, so that the list shows them today, the newer on top, and the topics "Budget" (with "Weekly
// sync" filed under it, and with --both-in-budget "Follow-up call" too) and "Hiring"
// (support/seeded_topics.h). The meetings are recorded in-process through the App's own chain (the
// capture plug-in's synthetic devices, Deepgram and the model proxy on loopback, virtual time), see
// support/weekly_sync_recording.h; the highlight button is pressed twice while the first records.
// An existing file is read and kept; the meetings are added to it. Everything the recording leaves
// on disk stays in a temporary folder, except, with `--app-data-home DIR` (the data home the App will
// run with), the first 5 s of "Weekly sync"'s recording: it goes where the App keeps recordings
// in that home, and the session's list entry names it, so that the App's row of the session finds
// it there and plays it. "Weekly sync" also gets two files read on another device, as that device's
// sync leaves them in the cloud: a 3-page "plan.pdf" and the photo "budget.png"; the App takes them in
// when the session's details open. With --budget-file the topic "Budget" gets "forecast.txt" the
// same way.
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <iterator>

#include "core/files/path_service.h"
#include "core/models/session_speaker_map.h"
#include "core/session/session_speaker_label_availability.h"
#include "features/attachments/attachment_cloud_forms.h"
#include "features/attachments/context_attachment.h"
#include "features/history/session_speaker_map_store.h"
#include "runtime/preferences_store.h"
#include "demo_account.h"
#include "fake_cloud.h"
#include "support/seeded_topics.h"
#include "support/weekly_sync_recording.h"

namespace {

// The App's names (the host's), which its storage rule (PathService) places its folders by.
constexpr const char *kAppName = "Rozi";

// Writes the first `seconds` of the PCM WAV `source` to `target`; false, with `error` set, when the
// source is not a PCM WAV this tool can read or the target cannot be written.
bool writeWavStart(const QString &source, const QString &target, int seconds, QString *error) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly) || in.size() > 64 * 1024 * 1024) {
        *error = QStringLiteral("the recording cannot be read");
        return false;
    }
    const QByteArray wav = in.readAll();
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE") {
        *error = QStringLiteral("the recording is not a WAV file");
        return false;
    }
    QByteArray format;
    QByteArray samples;
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        const qsizetype body = at + 8;
        const qsizetype available = std::min<qsizetype>(size, wav.size() - body);
        if (id == "fmt ") format = wav.mid(body, available);
        else if (id == "data") samples = wav.mid(body, available);
        at = body + available + (available % 2);
    }
    if (format.size() < 16 || qFromLittleEndian<quint16>(format.constData()) != 1 || samples.isEmpty()) {
        *error = QStringLiteral("the recording holds no PCM samples");
        return false;
    }
    const quint32 byteRate = qFromLittleEndian<quint32>(format.constData() + 8);
    const quint16 blockAlign = qFromLittleEndian<quint16>(format.constData() + 12);
    const qint64 wanted = qint64(byteRate) * seconds;
    if (blockAlign == 0 || byteRate == 0 || samples.size() < wanted) {
        *error = QStringLiteral("the recording is shorter than %1 s").arg(seconds);
        return false;
    }
    samples.truncate(wanted - wanted % blockAlign);
    QByteArray out;
    const auto put32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    out.append("RIFF");
    put32(quint32(4 + 8 + 16 + 8 + samples.size()));
    out.append("WAVEfmt ");
    put32(16);
    out.append(format.left(16));
    out.append("data");
    put32(quint32(samples.size()));
    out.append(samples);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        *error = QStringLiteral("the recording cannot be written to ") + target;
        return false;
    }
    return true;
}

// A file read on another device, with its passages (locator, text).
struct SeededFile {
    const char *id;
    const char *name;
    const char *mime;
    ChunkSource source;
    QList<std::pair<QString, QString>> passages;
};

// Files of one parent, read on another device, as its push writes them: each attachment document
// with its one text page.
void seedFiles(firebase::fake::FakeCloud &cloud, const QString &uid, AttachmentParentKind parentKind, const QString &parentId,
               const std::vector<SeededFile> &files, qint64 createdAtMs) {
    qint64 at = createdAtMs;
    for (const SeededFile &file : files) {
        ContextAttachment a;
        a.id = QString::fromLatin1(file.id);
        a.userId = uid;
        a.parentKind = parentKind;
        a.parentId = parentId;
        a.displayName = QString::fromLatin1(file.name);
        a.mimeType = QString::fromLatin1(file.mime);
        QCryptographicHash digest(QCryptographicHash::Sha256);
        QList<AttachmentChunk> chunks;
        for (const auto &[locator, text] : file.passages) {
            chunks.push_back(AttachmentChunk{uid, a.id, qint64(chunks.size()), file.source, locator, text});
            digest.addData(text.toUtf8());
        }
        a.contentSha256 = QString::fromLatin1(digest.result().toHex());
        a.byteSize = 20'000;
        a.originDeviceId = QStringLiteral("seeded-mac");
        a.originDeviceName = QStringLiteral("Mac");
        a.status = AttachmentStatus::ready;
        a.progressDone = a.progressTotal = qint64(file.passages.size());
        a.hasVisionText = file.source == ChunkSource::ocr;
        a.createdAt = a.updatedAt = ++at;
        const QString revision = QStringLiteral("5eed0000-0000-4000-8000-0000000000a") + a.id.right(1);
        const auto pages = attachment_cloud::textPages(a, chunks, revision);
        for (const auto &[pageId, page] : pages)
            cloud.putDocument(QStringLiteral("(default)"), "users/" + uid + "/attachment_chunk_pages/" + pageId, page);
        cloud.putDocument(QStringLiteral("(default)"), "users/" + uid + "/attachments/" + a.id,
                          attachment_cloud::attachmentDocument(a, qint64(pages.size()), revision));
    }
}

// The two files of "Weekly sync" (session `sessionId`).
void seedWeeklySyncFiles(firebase::fake::FakeCloud &cloud, const QString &uid, const QString &sessionId, qint64 createdAtMs) {
    seedFiles(cloud, uid, AttachmentParentKind::session, sessionId,
              {{"5eed0000-0000-4000-8000-000000000001", "plan.pdf", "application/pdf", ChunkSource::text,
                {{"Page 1", "Plan for the quarter: hire the team."}, {"Page 2", "The quarterly budget grows by nine percent."},
                 {"Page 3", "Review the plan at the next weekly sync."}}},
               {"5eed0000-0000-4000-8000-000000000002", "budget.png", "image/png", ChunkSource::ocr, {{"photo", "QUARTERLY BUDGET"}}}},
              createdAtMs);
}

// The one file of the topic "Budget", "forecast.txt"; false when the topic is not in the cloud.
bool seedBudgetFile(firebase::fake::FakeCloud &cloud, const QString &uid, qint64 createdAtMs) {
    const QString database = QStringLiteral("(default)");
    for (const QString &path : cloud.documentPaths(database, QStringLiteral("users/") + uid + QStringLiteral("/topics/"))) {
        const std::optional<firebase::Map> topic = cloud.document(database, path);
        if (!topic || topic->value(u"name").toString() != QLatin1String("Budget")) continue;
        seedFiles(cloud, uid, AttachmentParentKind::topic, path.section(QLatin1Char('/'), -1),
                  {{"5eed0000-0000-4000-8000-000000000003", "forecast.txt", "text/plain", ChunkSource::text,
                    {{"Lines 1-2", "Forecast for the quarter: travel spending stays at forty thousand euros."}}}},
                  createdAtMs);
        return true;
    }
    return false;
}

}  // namespace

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
    const QCommandLineOption appDataOption(QStringLiteral("app-data-home"),
                                           QStringLiteral("The data home (XDG_DATA_HOME) the App will run with: the demo "
                                                          "meeting's recording is put where the App keeps recordings there."),
                                           QStringLiteral("dir"));
    const QCommandLineOption speakersOption(
        QStringLiteral("speakers"),
        QStringLiteral("\"Weekly sync\" gets the names the speaker naming would give its two speakers (\"Demo User\" and \"Ann\"), "
                       "and, with --app-data-home, \"Follow-up call\" the note that its speaker labels are unavailable on the "
                       "App's device."));
    const QCommandLineOption bothInBudgetOption(QStringLiteral("both-in-budget"),
                                                QStringLiteral("\"Follow-up call\" is filed under the topic \"Budget\" too, beside \"Weekly sync\"."));
    const QCommandLineOption budgetFileOption(QStringLiteral("budget-file"),
                                              QStringLiteral("The topic \"Budget\" gets one file, \"forecast.txt\", read on another device."));
    parser.addOption(stateOption);
    parser.addOption(bothInBudgetOption);
    parser.addOption(budgetFileOption);
    parser.addOption(projectOption);
    parser.addOption(appDataOption);
    parser.addOption(speakersOption);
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
    // The recording's own files (its recordings, caches and settings) go to a temporary home, under
    // the App's names, so that its storage rule places the demo's recording below as the App would.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "rozi-seed-meeting: cannot prepare a temporary home\n");
        return 1;
    }
    for (const char *variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        qputenv(variable, QFile::encodeName(home.filePath(QString::fromLatin1(variable).toLower())));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kAppName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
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
    QStringList alsoInBudget;
    if (parser.isSet(bothInBudgetOption))
        for (std::size_t i = 1; i < meetings->size(); ++i) alsoInBudget << (*meetings)[i].sessionId;
    QTemporaryDir topicWork;
    if (!topicWork.isValid() || !rozi::test::seedDemoTopics(cloud, QString::fromLatin1(kDemoEmail), password, topicWork.path(),
                                                            meetings->front().sessionId, &error, alsoInBudget)) {
        std::fprintf(stderr, "rozi-seed-meeting: the topics could not be made: %s\n", error.toUtf8().constData());
        return 1;
    }
    seedWeeklySyncFiles(cloud, uid, meetings->front().sessionId, start.toMSecsSinceEpoch());
    if (parser.isSet(budgetFileOption) && !seedBudgetFile(cloud, uid, start.toMSecsSinceEpoch() + 10)) {
        std::fprintf(stderr, "rozi-seed-meeting: the topic \"Budget\" is not in the cloud\n");
        return 1;
    }
    if (parser.isSet(speakersOption)) {
        // The cloud document's map as the App's speaker map store writes it.
        SessionSpeakerEntry demoUser, ann;
        demoUser.name = QStringLiteral("Demo User");
        ann.name = QStringLiteral("Ann");
        const SessionSpeakerMap names = SessionSpeakerMap::fromEntries({{1, demoUser}, {2, ann}});
        const QString documentPath = QStringLiteral("users/") + uid + QStringLiteral("/sessions/") + meetings->front().sessionId;
        std::optional<firebase::Map> document = cloud.document(QStringLiteral("(default)"), documentPath);
        if (!document) {
            std::fprintf(stderr, "rozi-seed-meeting: the meeting's cloud document is missing\n");
            return 1;
        }
        document->set(QStringLiteral("speakerMap"), firebase::Value(SessionSpeakerMapTransport::toCloudMap(names)));
        cloud.putDocument(QStringLiteral("(default)"), documentPath, *document);
    }
    const QString appDataHome = parser.value(appDataOption);
    if (!appDataHome.isEmpty()) {
        // Where the App keeps recordings in its data home, by its own rule; the list entry names the
        // file, as the App's list reader takes a session's recording from it.
        const rozi::test::SeededMeeting &weeklySync = meetings->front();
        qputenv("XDG_DATA_HOME", QFile::encodeName(QDir(appDataHome).absolutePath()));
        const QString folder = PathService::documentsDirectory();
        const QString played = folder + QLatin1Char('/') + QFileInfo(weeklySync.audioFilePath).fileName();
        if (weeklySync.audioFilePath.isEmpty() || folder.isEmpty() ||
            !writeWavStart(weeklySync.audioFilePath, played, rozi::test::kWeeklySyncPlayedSeconds, &error)) {
            std::fprintf(stderr, "rozi-seed-meeting: the meeting's recording could not be placed: %s\n",
                         weeklySync.audioFilePath.isEmpty() ? "none was recorded" : error.toUtf8().constData());
            return 1;
        }
        // The entry as the cloud holds it now, with the topic it was filed under since it was recorded.
        const QString listPath = QStringLiteral("users/") + uid + QStringLiteral("/sessionList/") + weeklySync.sessionId;
        std::optional<firebase::Map> listed = cloud.document(QStringLiteral("(default)"), listPath);
        if (!listed) {
            std::fprintf(stderr, "rozi-seed-meeting: the meeting is not listed in the cloud\n");
            return 1;
        }
        firebase::Map entry = *listed;
        entry.set(QStringLiteral("audioFilePath"), firebase::Value(played));
        cloud.putDocument(QStringLiteral("(default)"), listPath, entry);
        if (parser.isSet(speakersOption)) {
            // The note lives in the App's own preferences, by the session's local id: the App's first
            // sync numbers the listed sessions from 1, newest first, so "Follow-up call" is 1.
            PreferencesStore appPreferences(PreferencesStore::defaultFilePath());
            PreferencesStore::setInstance(&appPreferences);
            SessionSpeakerLabelAvailability::setUnavailable(uid, 1, true);
            const bool noted = SessionSpeakerLabelAvailability::isUnavailable(uid, 1);
            appPreferences.flush();
            PreferencesStore::setInstance(nullptr);
            if (!noted) {
                std::fprintf(stderr, "rozi-seed-meeting: the App's preferences could not be written\n");
                return 1;
            }
        }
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
