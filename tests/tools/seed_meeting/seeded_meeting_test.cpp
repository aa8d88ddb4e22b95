// The demo meeting recorded through the App's own chain, as the App reads it back: its
// entry in the cloud session list, its session document and its two highlights, through the App's
// own mappers, after the state file round trip that the development cloud loads; the seeding
// program keeps what the file held; the seeded "Weekly sync"'s all-data document saved as PDF and
// Word, read by the user's own tools; and its to-do sent out after the meeting with auto-export on.
#include "support/todo_export_neighbours_twin.h"
#include "support/weekly_sync_recording.h"

#include "core/files/path_service.h"
#include "core/models/highlight.h"
#include "features/attachments/attachment_cloud_forms.h"
#include "features/attachments/context_attachment.h"
#include "features/history/session_list_projection_mapper.h"
#include "features/meeting_ai/todo_export_service.h"
#include "features/notifications/webhook_event_service.h"
#include "features/session_details/session_artifact_actions.h"
#include "features/session_details/session_artifact_document.h"
#include "features/session_details/session_artifact_download_service.h"
#include "l10n/app_localizations.h"
#include "l10n/language_tables.h"
#include "runtime/json_variant.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/saved_document_checks.h"
#include "support/seed_program.h"
#include "support/session_services_twin.h"
#include "support/webhook_event_sources_twin.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
using rozi::test::runSeedProgram;
using rozi::test::seedHome;
// The fake cloud files documents under a database name, so every read and write in these tests has
// to use this one to find what the recording stored.
const QString kDatabase = QStringLiteral("(default)");

// Reads a session the way the App does: raw document, then the App's mapper. A missing document
// and one the mapper gives nothing for both come back as JSON null, so callers check is_object()
// first, or index the result and see a null field that fails the comparison.
Json readBack(firebase::fake::FakeCloud &cloud, const QString &uid, const QString &id) {
    const std::optional<firebase::Map> document = cloud.document(kDatabase, "users/" + uid + "/sessions/" + id);
    if (!document) return nullptr;
    session_list_projection::SessionDocumentContext context;
    context.uid = uid;
    return session_list_projection::mapFirestoreSessionDocument(document, id, context).value_or(Json(nullptr));
}

// The user's cloud highlights as the App reads them, oldest capture first.
std::vector<Highlight> cloudHighlights(firebase::fake::FakeCloud &cloud, const QString &uid) {
    // The prefix ends in a slash, so only documents below the highlights collection match, and the
    // last path segment is the highlight's cloud id. Each path comes straight from the listing,
    // which is why the document is dereferenced unchecked.
    std::vector<Highlight> out;
    for (const QString &path : cloud.documentPaths(kDatabase, "users/" + uid + "/highlights/"))
        out.push_back(Highlight::fromFirestore(path.section('/', -1), *cloud.document(kDatabase, path)));
    // Callers index the result by press order, so it is sorted here and not left to the order of
    // the paths. std::sort gives no fixed order for equal timestamps; the demo's presses are two
    // seconds apart, so they never tie.
    std::sort(out.begin(), out.end(), [](const Highlight &a, const Highlight &b) { return a.timestamp < b.timestamp; });
    return out;
}

// Names the kind of model request by the intent header carried inside the JSON body. A body that
// does not parse, or whose headers are no object, gives an empty string, which then shows up as a
// mismatch in the compared list.
std::string intentOf(const firebase::fake::StreamedExchange &exchange) {
    const Json request = JsonVariant::parseText<Json>(exchange.request().body.toStdString()).value_or(Json());
    return request.is_object() && request["headers"].is_object() ? request["headers"].value("v-urer-azazad", std::string()) : std::string();
}

}  // namespace

// Checks one recording in three places in turn: the live cloud and its exchanges, the local
// session database, and a second cloud loaded from the saved state. Later checks use the meeting's
// session id, so the recording must have succeeded before any of them runs.
TEST(ToolsSeedMeeting, TheChainLeavesTheWeeklySyncWithItsRecapToDoNotesAndHighlightsInTheCloud) {
    firebase::fake::FakeCloud cloud;
    // Zero from start() counts as failure here. The cloud must be up and hold the user before the
    // recording signs in with the same address and password.
    ASSERT_NE(cloud.start(), 0);
    const QString uid = cloud.createUser("demo@rozi.dev", "pw");
    QTemporaryDir work;
    QString error;
    // A caller's extras run while the session records and once the meeting is in the cloud; the
    // demo's two highlight presses are made while it records.
    int hooked = 0, whileRecording = 0;
    rozi::test::WeeklySyncExtras extras = rozi::test::weeklySyncHighlightPresses();
    // The init-capture copies the original hook before the assignment replaces it. Calling
    // extras.whileRecording from inside the new lambda would call the lambda itself.
    extras.whileRecording = [&, press = extras.whileRecording](SessionController &controller, HighlightController &highlights,
                                                              const std::function<void()> &step) {
        // Counted so that a hook that is never called, or called twice, fails the test; the
        // expectations inside it would otherwise pass silently by not running.
        ++whileRecording;
        EXPECT_TRUE(controller.isActive());
        press(controller, highlights, step);
        EXPECT_EQ(highlights.pendingCaptureCount(), 0);
        EXPECT_TRUE(controller.isActive()) << "the presses settle while the session records";
        // A failed ASSERT inside a lambda leaves only the lambda, so it protects the front() below
        // but does not stop the test itself.
        ASSERT_EQ(highlights.highlights().size(), 2u);
        EXPECT_EQ(highlights.highlights().front().title, "Budget goes out tomorrow") << "the newest press heads the list";
    };
    // The hook receives the database, owner and meeting as the recording knows them; comparing
    // them with the test's own values shows that a caller's extras would write to the right user's
    // documents.
    extras.afterRecording = [&](firebase::fake::FakeCloud &, const QString &database, const QString &owner, const rozi::test::SeededMeeting &m) {
        ++hooked;
        EXPECT_EQ(database, kDatabase);
        EXPECT_EQ(owner, uid);
        EXPECT_FALSE(m.sessionId.isEmpty());
    };
    // The extras hold references to this test's locals, and the work folder receives the databases
    // that are opened further down, so both have to outlive this call.
    const std::optional<rozi::test::SeededMeeting> meeting =
        rozi::test::recordWeeklySync(cloud, "demo@rozi.dev", "pw", QStringLiteral(ZUVEZIROZ_LIBRARY), work.path(), &error, extras);
    ASSERT_TRUE(meeting) << error.toStdString();
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(whileRecording, 1);
    // The two sentences reached the session row and its cloud document through Deepgram; the two
    // highlight analyses, then the recap, then the notes, came through the model proxy.
    EXPECT_TRUE(meeting->document.value(u"transcript").toString().contains("send the budget tomorrow")) << meeting->document.value(u"transcript").toString().toStdString();
    // Collects the intents in the order the cloud lists its exchanges. A null exchange becomes an
    // empty string, keeping its place in the list so that the comparison shows where it was.
    std::vector<std::string> intents;
    for (const auto &exchange : cloud.streamedExchanges()) intents.push_back(exchange ? intentOf(*exchange) : std::string());
    EXPECT_EQ(intents, (std::vector<std::string>{"highlight_analysis", "highlight_analysis", "summary", "meeting_minutes"}));
    // The comparison above does not stop the test when it fails, so this guards the access to
    // element 0 against an empty list.
    ASSERT_FALSE(intents.empty());
    EXPECT_TRUE(cloud.streamedExchanges()[0]->request().body.contains("<raw_quote>"));

    // Both highlights are in the session store's table for the user, each with its cloud id.
    {
        // Opened read-only, so a database that the recording never wrote is an error and is not
        // quietly created empty.
        SQLite::Database db((work.path() + "/databases/rozi_sessions.db").toStdString(), SQLite::OPEN_READONLY);
        // Ordering by row id gives insertion order, first press first. That is the reverse of the
        // controller's list, where the newest press is at the front.
        SQLite::Statement q(db, "SELECT user_id, firestore_id, title FROM highlights ORDER BY id");
        std::vector<std::pair<std::string, std::string>> rows;
        while (q.executeStep()) {
            EXPECT_EQ(q.getColumn(0).getString(), uid.toStdString());
            EXPECT_FALSE(q.getColumn(1).isNull());
            // A null cloud id is stored as an empty string, since the expectation above has
            // already reported it and the titles can still be compared.
            rows.emplace_back(q.getColumn(1).isNull() ? std::string() : q.getColumn(1).getString(), q.getColumn(2).getString());
        }
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].second, "Budget review kicks off");
        EXPECT_EQ(rows[1].second, "Budget goes out tomorrow");
    }

    // The state file round trip the development cloud loads.
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    ASSERT_TRUE(cloud.saveState(state));
    // A fresh instance, so whatever is read from it below can only have come through the file and
    // not from memory left by the recording.
    firebase::fake::FakeCloud loaded;
    ASSERT_TRUE(loaded.loadState(state));

    // A session is held twice in the cloud, as a short entry under sessionList and as the full
    // document under sessions, both with the same id. Each is read through its own mapper.
    const std::optional<firebase::Map> entry = loaded.document(kDatabase, "users/" + uid + "/sessionList/" + meeting->sessionId);
    ASSERT_TRUE(entry);
    const Json row = session_list_projection::mapSessionListProjection(*entry, meeting->sessionId, uid);
    EXPECT_EQ(row["title"], "Weekly sync");
    EXPECT_EQ(row["firestore_id"], meeting->sessionId.toStdString());
    EXPECT_EQ(row["session_type"], "business_meetings");

    const Json session = readBack(loaded, uid, meeting->sessionId);
    ASSERT_TRUE(session.is_object());
    EXPECT_EQ(session["title"], "Weekly sync");
    EXPECT_EQ(session["recap"], "## Overview\nBudget review.");
    EXPECT_EQ(session["meeting_minutes"], "# Weekly sync\n\n## Agenda\n- Budget");
    // Its speaker turns, as the finalize would store them, reach the cloud document.
    Json segments = session["transcript_segments"];
    // The field may arrive as an array or as JSON text holding one, so text is parsed first. Text
    // that does not parse becomes null, which the is_array() check below reports along with the
    // original value.
    if (segments.is_string()) segments = JsonVariant::parseText<Json>(segments.get<std::string>()).value_or(Json());
    ASSERT_TRUE(segments.is_array()) << session["transcript_segments"].dump();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0]["speakerId"], 0);
    EXPECT_EQ(segments[1]["speakerId"], 1);
    EXPECT_EQ(segments[1]["text"], "I will send the budget tomorrow.");
    // The end time is in seconds from the start of the meeting, so the second sentence closes the
    // five seconds of speech.
    EXPECT_EQ(segments[1]["endTime"], 5.0);
    Json todos = session["user_todos"];
    // To-dos have the same two possible forms as the segments and are unpacked in the same way.
    if (todos.is_string()) todos = JsonVariant::parseText<Json>(todos.get<std::string>()).value_or(Json());
    ASSERT_TRUE(todos.is_array()) << session["user_todos"].dump();
    ASSERT_EQ(todos.size(), 1u);
    const Json &todo = todos[0];
    EXPECT_EQ(todo["text"], "Send the budget");
    EXPECT_EQ(todo["dueDate"], "tomorrow");
    EXPECT_EQ(todo["completed"], false);
    EXPECT_EQ(todo["is_exported"], false);
    // The text form of a uuid is 32 hex digits and 4 hyphens, 36 characters. The value differs on
    // each run, so only its length can be checked.
    EXPECT_EQ(todo["id"].get<std::string>().size(), 36u) << "a uuid";

    // The two highlights, as the App reads the loaded cloud: the model's notes in press order, on
    // the meeting, two virtual seconds apart, quoting what was said.
    const std::vector<Highlight> highlights = cloudHighlights(loaded, uid);
    // This has to stop the test on a mismatch: the loop below runs over the highlights but indexes
    // a table of exactly two expected rows.
    ASSERT_EQ(highlights.size(), 2u);
    struct Expected {
        const char *title, *cleanedQuote, *mainIdea;
    };
    const Expected expected[] = {
        {"Budget review kicks off", "Let's go through the budget.", "The team opened the weekly sync with a line-by-line review of the budget."},
        {"Budget goes out tomorrow", "I will send the budget tomorrow.", "Speaker 2 committed to sending the reviewed budget by tomorrow."},
    };
    for (std::size_t i = 0; i < highlights.size(); ++i) {
        SCOPED_TRACE(i);
        const Highlight &h = highlights[i];
        EXPECT_EQ(h.title, expected[i].title);
        EXPECT_EQ(h.cleanedQuote, expected[i].cleanedQuote);
        EXPECT_EQ(h.mainIdea, expected[i].mainIdea);
        EXPECT_FALSE(h.aiInsight.isEmpty());
        EXPECT_EQ(h.sessionFirestoreId, meeting->sessionId);
        // Both raw quotes hold the last sentence, including that of the first highlight, whose
        // cleaned quote is the earlier sentence. The raw quote is the wider stretch of transcript,
        // and the cleaned one is the model's choice from it.
        EXPECT_TRUE(h.rawQuote.contains("send the budget tomorrow")) << h.rawQuote.toStdString();
        EXPECT_GT(h.timeIndex, 0);
    }
    // The order of the operands gives the sign: +2000 ms means that the second highlight was
    // captured later.
    EXPECT_EQ(highlights[0].timestamp.msecsTo(highlights[1].timestamp), 2'000);
}

// Runs the real seeding program against a state file that already has a user and a document, then
// reads the file back as the App would. The checks go from the kept data to the sessions,
// highlights, topics, attachments and audio file, and end with a state file that cannot be parsed.
TEST(ToolsSeedMeeting, TheProgramAddsTheMeetingAndKeepsWhatTheStateHeld) {
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QString uid;
    {
        // This cloud lives only in the inner block, so once the program starts, the state file is
        // the only thing that carries its contents on.
        firebase::fake::FakeCloud cloud(QStringLiteral("rozi-dev"));
        uid = cloud.createUser("demo@rozi.dev", "pw");
        // A document unrelated to any meeting, there to show that the program merges into the
        // state and does not replace it.
        cloud.putDocument(kDatabase, "users/" + uid + "/settings/kept", firebase::Map{{"x", firebase::Value(1)}});
        ASSERT_TRUE(cloud.saveState(state));
    }
    // The home the program itself runs in, and the data home the App will run with.
    QTemporaryDir outside, appHome;
    const QString appData = appHome.filePath(".local/share");
    ASSERT_TRUE(runSeedProgram({QStringLiteral("--state"), state, QStringLiteral("--app-data-home"), appData}, outside.path()));
    QStringList leftOutside;
    // Hidden entries are included because home directories keep their data in dot folders such as
    // .local; without the flag such leftovers would go unnoticed.
    for (QDirIterator it(outside.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) leftOutside << it.next();
    EXPECT_TRUE(leftOutside.isEmpty()) << "the recording's own files stay in its temporary home: " << leftOutside.join(", ").toStdString();
    firebase::fake::FakeCloud cloud(QStringLiteral("rozi-dev"));
    ASSERT_TRUE(cloud.loadState(state));
    EXPECT_EQ(cloud.uidForEmail("demo@rozi.dev"), uid) << "the same demo user";
    EXPECT_TRUE(cloud.document(kDatabase, "users/" + uid + "/settings/kept"));
    EXPECT_TRUE(cloud.document(kDatabase, "users/" + uid).has_value()) << "the onboarded user document";
    // Both meetings are listed, the newer first as the list orders them: "Follow-up call" with its
    // own recap and notes, dated today, then "Weekly sync".
    std::vector<Json> listed;
    // Rows are keyed by title for the named lookups below. Two entries with one title would
    // collapse into one here, so the count is checked on the vector instead.
    std::map<std::string, Json> listRows;
    for (const QString &path : cloud.documentPaths(kDatabase, "users/" + uid + "/sessionList/")) {
        const QString id = path.section('/', -1);
        const Json row = session_list_projection::mapSessionListProjection(*cloud.document(kDatabase, path), id, uid);
        // The list entry and the full document must agree on the title. If the document were
        // missing, indexing the null result would give a null title and fail here without a crash.
        EXPECT_EQ(readBack(cloud, uid, id)["title"], row["title"]);
        listRows[row["title"].get<std::string>()] = row;
        listed.push_back(readBack(cloud, uid, id));
    }
    ASSERT_EQ(listed.size(), 2u);
    // Descending order on the date text. ISO dates written in one format sort as text in the same
    // order as in time, so no parsing is needed.
    std::sort(listed.begin(), listed.end(), [](const Json &a, const Json &b) { return a["date"].get<std::string>() > b["date"].get<std::string>(); });
    EXPECT_EQ(listed[0]["title"], "Follow-up call");
    EXPECT_EQ(listed[0]["recap"], "## Overview\nNext steps.");
    EXPECT_EQ(listed[0]["meeting_minutes"], "# Follow-up call\n\n## Next steps\n- Share the notes");
    EXPECT_TRUE(listed[0]["transcript"].get<std::string>().find("share the notes") != std::string::npos) << listed[0]["transcript"].dump();
    EXPECT_EQ(listed[1]["title"], "Weekly sync");
    EXPECT_EQ(listed[1]["recap"], "## Overview\nBudget review.");
    const QDateTime followUp = QDateTime::fromString(QString::fromStdString(listed[0]["date"].get<std::string>()), Qt::ISODateWithMs);
    ASSERT_TRUE(followUp.isValid()) << listed[0]["date"].dump();
    // The absolute difference allows ten minutes either way, enough for a slow run while still
    // ruling out a fixed date from the seed data.
    EXPECT_LE(std::abs(followUp.secsTo(QDateTime::currentDateTimeUtc())), 600) << "recorded today, a moment ago";
    // Recorded for seconds, which the store keeps as its minute begun.
    EXPECT_EQ(listed[0]["duration"], 1);
    EXPECT_EQ(listed[1]["duration"], 1);
    const std::vector<Highlight> highlights = cloudHighlights(cloud, uid);
    ASSERT_EQ(highlights.size(), 2u);
    EXPECT_EQ(highlights[0].title, "Budget review kicks off");
    EXPECT_EQ(highlights[1].title, "Budget goes out tomorrow");
    // The topics, each under its 20-character cloud id; "Weekly sync" is filed under Budget.
    std::map<QString, std::pair<QString, firebase::Map>> topics;
    for (const QString &path : cloud.documentPaths(kDatabase, "users/" + uid + "/topics/")) {
        const firebase::Map topic = *cloud.document(kDatabase, path);
        topics[topic.value(u"name").toString()] = {path.section('/', -1), topic};
    }
    ASSERT_EQ(topics.size(), 2u);
    // Checked before the lookups because operator[] on a map would add an empty topic for a
    // missing name, and the failures would then point at the fields and not at the absent topic.
    ASSERT_TRUE(topics.count("Budget") && topics.count("Hiring"));
    const auto &[budgetId, budget] = topics["Budget"];
    EXPECT_EQ(budgetId.size(), 20);
    EXPECT_EQ(budget.value(u"topicContext"), firebase::Value("Quarterly budget reviews"));
    EXPECT_EQ(budget.value(u"sessionCount"), firebase::Value(qint64(1)));
    const firebase::Map &hiring = topics["Hiring"].second;
    EXPECT_EQ(hiring.value(u"color"), firebase::Value("123456"));
    ASSERT_TRUE(hiring.value(u"createdAt").toTimestamp());
    // Converted to UTC before the date is taken, so the expected day does not shift with the time
    // zone of the machine running the test.
    EXPECT_EQ(hiring.value(u"createdAt").toTimestamp()->toDateTime().toUTC().date(), QDate(2024, 5, 2));
    EXPECT_EQ(listed[1]["topic_firestore_id"], budgetId.toStdString()) << listed[1].dump();
    // The list entry, which the App's session list reads, names the topic too.
    EXPECT_EQ(listRows["Weekly sync"]["topic_firestore_id"], budgetId.toStdString()) << listRows["Weekly sync"].dump();

    // "Weekly sync"'s two files, read on another device, as the App's readers take them from the cloud:
    // a 3-page PDF and a photo with its recognised text, each whole on its one page.
    {
        const QString weeklySyncId = QString::fromStdString(listRows["Weekly sync"]["firestore_id"].get<std::string>());
        // Keyed by display name, with each file's text chunks beside its record, because the ids
        // are not known in advance.
        std::map<QString, std::pair<ContextAttachment, QStringList>> files;
        for (const QString &path : cloud.documentPaths(kDatabase, "users/" + uid + "/attachments/")) {
            const firebase::Map data = *cloud.document(kDatabase, path);
            const QString id = path.section('/', -1);
            // The record must belong to its own document id and to "Weekly sync" as its parent
            // session. An exception stops the test with the path of the record at fault.
            ASSERT_NO_THROW(attachment_cloud::checkIdentity(id, data, AttachmentParentKind::session, weeklySyncId)) << path.toStdString();
            const ContextAttachment file = attachment_cloud::attachmentFromFirestore(uid, data);
            // These are storage pages, not PDF pages: all three PDF pages fit into one stored page
            // as three chunks. A count of 1 means that reading index 0 below covers the whole
            // text.
            ASSERT_EQ(attachment_cloud::checkPageFields(data), 1);
            const QString pageId = attachment_cloud::textPageId(id, data, 0);
            const std::optional<firebase::Map> page = cloud.document(kDatabase, "users/" + uid + "/attachment_chunk_pages/" + pageId);
            QStringList texts;
            // A missing page document is handed on as a null pointer, so the App's reader decides
            // what that means and the test never dereferences an empty optional.
            for (const AttachmentChunk &chunk : attachment_cloud::readTextPage(uid, id, data, 0, page ? &*page : nullptr, 0))
                texts << chunk.locator + ": " + chunk.text;
            files[file.displayName] = {file, texts};
        }
        ASSERT_EQ(files.size(), 2u);
        // A wrong file name would insert an empty record here, and the field checks below would
        // then fail on its default values.
        const auto &[plan, planTexts] = files["plan.pdf"];
        EXPECT_EQ(plan.mimeType, "application/pdf");
        EXPECT_EQ(plan.status, AttachmentStatus::ready);
        EXPECT_EQ(plan.progressTotal, 3);
        EXPECT_EQ(planTexts, QStringList({"Page 1: Plan for the quarter: hire the team.", "Page 2: The quarterly budget grows by nine percent.",
                                          "Page 3: Review the plan at the next weekly sync."}));
        const auto &[photo, photoTexts] = files["budget.png"];
        EXPECT_TRUE(photo.isSessionPhoto());
        EXPECT_EQ(photo.status, AttachmentStatus::ready);
        EXPECT_EQ(photo.originDeviceName, "Mac");
        EXPECT_EQ(photoTexts, QStringList({"photo: QUARTERLY BUDGET"}));
    }

    // "Weekly sync"'s row, as the App lists it, finds its recording where the App keeps recordings in
    // its data home: the first 5 s of the meeting, in the format it was recorded in.
    EXPECT_TRUE(listRows["Follow-up call"]["audio_file_path"].is_null()) << listRows["Follow-up call"].dump();
    // The path must be a string before get<std::string>() is called on it below, since the library
    // throws when the JSON value is null.
    ASSERT_TRUE(listRows["Weekly sync"]["audio_file_path"].is_string()) << listRows["Weekly sync"].dump();
    const QString recording = QString::fromStdString(listRows["Weekly sync"]["audio_file_path"].get<std::string>());
    {
        // The path service works from process-wide settings, so the data home and both application
        // names are saved, switched to the App's, and put back before anything is judged. The
        // service is reset on each side of the switch so that no path from one home is used in the
        // other.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QString organization = QCoreApplication::organizationName(), application = QCoreApplication::applicationName();
        qputenv("XDG_DATA_HOME", QFile::encodeName(appData));
        QCoreApplication::setOrganizationName("Rozi");
        QCoreApplication::setApplicationName("Rozi");
        PathService::instance().resetForTesting();
        const QString folder = PathService::documentsDirectory();
        const std::optional<QString> found = PathService::instance().resolveAudioFilePath(recording);
        qputenv("XDG_DATA_HOME", dataHome);
        QCoreApplication::setOrganizationName(organization);
        QCoreApplication::setApplicationName(application);
        PathService::instance().resetForTesting();
        EXPECT_EQ(QFileInfo(recording).absolutePath(), folder);
        // Compares an optional with a string: an unresolved path is an empty optional and fails,
        // and a resolved one must be the very path the row holds.
        EXPECT_EQ(found, recording);
    }
    QFile wav(recording);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray bytes = wav.readAll();
    // Joins the tags at offsets 0, 8 to 15 and 36 of a plain 44-byte WAV header. A file of 44
    // bytes or less gives an empty array and stops the test here, so the reads at offsets up to 40
    // below stay inside the buffer.
    ASSERT_EQ(bytes.size() > 44 ? bytes.left(4) + bytes.mid(8, 8) + bytes.mid(36, 4) : QByteArray(), "RIFFWAVEfmt data");
    const quint16 channels = qFromLittleEndian<quint16>(bytes.constData() + 22);
    const quint32 rate = qFromLittleEndian<quint32>(bytes.constData() + 24), byteRate = qFromLittleEndian<quint32>(bytes.constData() + 28);
    const quint32 samples = qFromLittleEndian<quint32>(bytes.constData() + 40);
    EXPECT_EQ(std::make_pair(channels, rate), std::make_pair(quint16(1), quint32(16'000))) << "as the App records";
    // The byte rate is bytes of audio per second, so five seconds is five times that. At 32000
    // bytes per second the data size would be 160000.
    EXPECT_EQ(samples, byteRate * 5);
    // The data must fill the rest of the file, with no chunk after it and nothing cut off: 160000
    // bytes of audio make a file of 160044.
    EXPECT_EQ(qsizetype(samples), bytes.size() - 44);
    // The RIFF size leaves out its own tag and size field, 8 bytes together, so a file of 160044
    // bytes states 160036.
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 4), quint32(bytes.size() - 8));

    // A state file that cannot be read is left as it is.
    QFile broken(dir.filePath("broken.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{not json");
    broken.close();
    QProcess seed;
    seed.start(QStringLiteral(SEED_MEETING_PROGRAM), {QStringLiteral("--state"), broken.fileName()});
    // False both when the program does not start and when it runs past 30 seconds, so the exit
    // code below belongs to a run that really ended.
    ASSERT_TRUE(seed.waitForFinished(30'000));
    EXPECT_NE(seed.exitCode(), 0);
    ASSERT_TRUE(broken.open(QIODevice::ReadOnly));
    // A non-zero exit alone would not show that the file survived, so its bytes are compared with
    // what was written.
    EXPECT_EQ(broken.readAll(), "{not json");
}

// The seeded "Weekly sync", read as the App reads it, gives its all-data document through the real
// composer with the catalogue's labels; the real download service saves it, through a save into a
// temporary folder, as one A4 page of PDF in Inter and as a Word file that unzip and xmllint pass.
TEST(ToolsSeedMeeting, TheWeeklySyncsAllDataDocumentSavesAsPdfAndWordThatTheUsersToolsRead) {
    using rozi::test::checkingTool;
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud(QStringLiteral("rozi-dev"));
    const std::optional<QString> uid = seedHome(cloud, dir);
    ASSERT_TRUE(uid);
    Json session;
    // The session is found by title because its id is new on each run. With no match the variable
    // stays null, and the check after the loop stops the test.
    for (const QString &path : cloud.documentPaths(kDatabase, "users/" + *uid + "/sessionList/")) {
        const Json read = readBack(cloud, *uid, path.section('/', -1));
        if (read.is_object() && read["title"] == "Weekly sync") session = read;
    }
    ASSERT_TRUE(session.is_object()) << "the seeded home has no Weekly sync";

    // One date serves the document's heading, the download call and the expected file name, so the
    // three cannot disagree.
    const QDateTime date = session_artifacts::artifactDate(session, QDateTime::currentDateTime());
    const SessionArtifactDocument document = SessionArtifactComposer::allData(
        session_artifacts::allDataArtifactInput(session, language_tables::formatSessionDateWithWeekday(date, false, QStringLiteral("en")),
                                                cloudHighlights(cloud, *uid), {}, session_artifacts::artifactTodos(session["user_todos"])),
        SessionArtifactLabels::fromLocalizations(lookupAppLocalizations(LocaleId{"en", {}})));
    const rozi::test::FolderSave save;
    // The real service runs up to the point of saving; there the folder save stands in for the
    // user's dialog, keeps each request and writes the file where the tools below can read it.
    const SessionArtifactDownloadService service{FileDeliveryService(save.function())};
    // Title, kind and local calendar day make up the name: a meeting on 2 May 2024 gives "Weekly
    // sync-all-data-2024-05-02". The local day is used, so a meeting near midnight UTC may carry a
    // different day from its stored date.
    const QString base = QStringLiteral("Weekly sync-all-data-") + date.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    for (const ArtifactFileFormat format : {ArtifactFileFormat::Pdf, ArtifactFileFormat::Docx}) {
        const ExportResult result = rozi::test::runTask(service.download(date, session_artifacts::kAllDataKind, "Save Session Content As",
                                                                         document, format, session_artifacts::artifactTitle(session)));
        ASSERT_TRUE(result.success) << (result.error ? result.error->message.toStdString() : "");
    }
    ASSERT_EQ(save.requests->size(), 2u);
    EXPECT_EQ(save.requests->at(0).fileName, base + ".pdf");
    EXPECT_EQ(save.requests->at(1).fileName, base + ".docx");
    EXPECT_EQ(save.requests->at(0).extension, "pdf");
    EXPECT_EQ(save.requests->at(1).extension, "docx");

    {  // PDF: one A4 page, two embedded Inter faces, the texts in reading order
        const QString pdf = save.dir->filePath(base + ".pdf");
        const QString info = checkingTool("pdfinfo", {pdf});
        // The line break in the pattern matters: without it, a count of 10 pages would match as
        // well.
        EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+595 x 842 pts \\(A4\\)"))) << info.toStdString();
        const QString fonts = checkingTool("pdffonts", {pdf});
        // Every face is Inter: a fallback face would mean text drawn outside the checked font.
        QStringList inter;
        // The first two lines that pdffonts prints are the column names and a rule of dashes; the
        // rest are one line per font.
        const QStringList faces = fonts.split(u'\n', Qt::SkipEmptyParts).mid(2);
        // The first column is the font name, and an embedded subset has a tag in front of it, so
        // "ABCDEF+Inter-Bold" is cut at the plus sign to "Inter-Bold" before the comparison.
        for (const QString &line : faces)
            if (line.section(u' ', 0, 0).section(u'+', -1).startsWith("Inter")) inter << line;
        ASSERT_EQ(inter.size(), 2) << fonts.toStdString();
        // Two Inter faces out of two in total means that no other font is in the file.
        EXPECT_EQ(faces.size(), 2) << fonts.toStdString();
        // The columns after the encoding are embedded, subset and unicode, followed by the object
        // number. Only the first must be yes; the other two may be either.
        for (const QString &line : inter) EXPECT_TRUE(line.contains(QRegularExpression("\\byes\\s+(yes|no)\\s+(yes|no)\\s+\\d+"))) << line.toStdString();
        rozi::test::expectInOrder(checkingTool("pdftotext", {"-layout", pdf, "-"}),
                                  {"Weekly sync", "Summary", "Overview", "Budget review.", "Your To-Dos", "[PENDING] Send the budget"});
    }

    {  // Word: a sound package of the six parts in order, each well-formed, with the headings' styles
        const QString docx = save.dir->filePath(base + ".docx");
        checkingTool("unzip", {"-t", docx});
        const QStringList parts{"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels",
                                "word/numbering.xml", "word/styles.xml"};
        // This listing prints one name per line in archive order, so the comparison fixes the
        // order of the parts as well as their names.
        EXPECT_EQ(checkingTool("unzip", {"-Z1", docx}).split(u'\n', Qt::SkipEmptyParts), parts);
        const QDir unpacked(save.dir->filePath("parts"));
        checkingTool("unzip", {"-q", "-d", unpacked.path(), docx});
        for (const QString &part : parts) checkingTool("xmllint", {"--noout", unpacked.filePath(part)});
        QFile documentXml(unpacked.filePath("word/document.xml"));
        ASSERT_TRUE(documentXml.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(documentXml.readAll());
        const auto under = [&xml](const QString &style, const QString &text) {
            // The lookahead keeps the match inside one paragraph, so a heading style followed by
            // the text in a later paragraph does not count. The text must also fill its run
            // completely, as it stands directly between the tag's end and the closing w:t. It is
            // escaped so that its characters are taken literally.
            return QRegularExpression(QStringLiteral(R"(<w:pStyle w:val="%1"/>((?!</w:p>).)*>%2</w:t>)").arg(style, QRegularExpression::escape(text)))
                .match(xml)
                .hasMatch();
        };
        EXPECT_TRUE(under("Heading1", "Weekly sync"));
        EXPECT_TRUE(under("Heading2", "Summary"));
        EXPECT_TRUE(under("Heading2", "Your To-Dos"));
        EXPECT_TRUE(under("Heading3", "Overview"));
        // Word measures pages in twentieths of a point: 12240 by 15840 is 612 by 792 points, or
        // 8.5 by 11 inches. The Word file is therefore US Letter, while the PDF is A4.
        EXPECT_TRUE(xml.contains(R"(<w:pgSz w:w="12240" w:h="15840"/>)"));
    }
}

// With "auto_export_todos" on, the finished "Weekly sync"'s to-do goes out through the export and
// webhook services over this recording's store and the loopback cloud: one "todo.exported" event
// for the subscribed webhook, the to-do marked exported in the cloud copy, and the pipeline's count.
TEST(ToolsSeedMeeting, WithAutoExportOnTheWeeklySyncsToDoGoesOutOnceAndIsMarkedExported) {
    using firebase::Value;
    firebase::fake::FakeCloud cloud;
    ASSERT_NE(cloud.start(), 0);
    const QString uid = cloud.createUser("demo@rozi.dev", "pw");
    // The subscription is stored before the recording starts, because the export that looks for it
    // runs while the recording is still finishing.
    cloud.putDocument(kDatabase, "users/" + uid + "/webhooks/w1",
                      firebase::Map{{"url", Value("https://hooks.example.com/rozi")}, {"events", Value(firebase::Array{Value("todo.exported")})}});
    rozi::test::ScopedLogCapture logs;
    // Declared outside the recording because the export hook keeps a plain pointer to it; the
    // service must exist until the last export has finished.
    std::unique_ptr<WebhookEventService> webhooks;
    // Filled by the services hook and read by the recording hook. It points into the recording's
    // own objects, so it must not be used once the recording has returned.
    SessionHistoryController *store = nullptr;
    std::optional<qint64> localId;
    rozi::test::WeeklySyncExtras extras;
    extras.services = [&](rozi::test::SessionServicesTwin &services, SessionHistoryController &history, firebase::FirebaseApp &app) {
        store = &history;
        WebhookEventSourcesTwin::Script hooks;
        hooks.currentUid = [&app] { return app.auth().currentUid(); };
        hooks.database = [&app] { return &app.firestore(); };
        hooks.cloudSyncEnabled = [] { return true; };
        // The parameters are taken by value because this is a coroutine: its frame keeps the
        // copies, while references to the caller's arguments could end before the answer arrives.
        hooks.mayUpload = [&history](QString u, std::optional<qint64> local, QString cloudId) -> QCoro::Task<bool> {
            QCoro::Task<bool> asking = history.uploadEligibility().mayUpload(std::move(u), local, std::move(cloudId));
            co_return co_await std::move(asking);
        };
        webhooks = std::make_unique<WebhookEventService>(std::move(hooks));
        services.autoExportTodos = [] { return true; };
        // Builds a new export service for each call. The service lives in the coroutine's frame,
        // so it remains valid across the wait, and its lists of successes and failures are reduced
        // to the two counts that the pipeline logs.
        services.exportTodos = [&history, events = webhooks.get()](Json todos, qint64 sessionId, QString cloudId,
                                                                   QString user) -> QCoro::Task<live_session::Services::TodoExportCounts> {
            rozi::test::TodoExportNeighboursTwin::Script e;
            e.getSession = [&history](qint64 id) { return history.getSession(id); };
            e.updateUserTodos = [&history](QVariant id, Json list, std::optional<QString> mark) {
                return history.updateUserTodos(std::move(id), std::move(list), std::move(mark), true);
            };
            e.createTodoExportedEvent = [events](bool checkUpload, QString dueDate, QString session, QString todoId, QString text,
                                                 QString userId) {
                return events->createTodoExportedEvent(checkUpload, std::move(dueDate), std::move(session), std::move(todoId),
                                                       std::move(text), std::move(userId));
            };
            TodoExportService service(std::move(e));
            QCoro::Task<TodoExportService::Result> exporting = service.exportSelectedTodos(std::move(todos), sessionId, std::move(cloudId), std::move(user));
            const TodoExportService::Result result = co_await std::move(exporting);
            co_return live_session::Services::TodoExportCounts{int(result.success.size()), int(result.failure.size())};
        };
    };
    extras.whileRecording = [&](SessionController &, HighlightController &, const std::function<void()> &) {
        // The local row id can be read only while a session is current, so it is kept here for the
        // log line that is checked afterwards.
        if (store && store->currentSession()) localId = (*store->currentSession())["id"].get<qint64>();
    };
    QString exportLine;
    extras.afterRecording = [&](firebase::fake::FakeCloud &, const QString &, const QString &, const rozi::test::SeededMeeting &) {
        // The export runs beside the rest of the pipeline; it ends while the recording's client is up.
        ASSERT_TRUE(localId);
        // The line holds both the session id and the counts, so finding it shows that this
        // meeting's export ran and that its one to-do succeeded.
        exportLine = QStringLiteral("[PostProcessing] Auto-export completed for session ID: %1. Success: 1, Failed: 0").arg(*localId);
        EXPECT_TRUE(rozi::test::spinUntil([&] { return logs->contains(exportLine); }));
    };
    QTemporaryDir work;
    QString error;
    const std::optional<rozi::test::SeededMeeting> meeting =
        rozi::test::recordWeeklySync(cloud, "demo@rozi.dev", "pw", QStringLiteral(ZUVEZIROZ_LIBRARY), work.path(), &error, extras);
    // The service's hooks refer to the recording's app and history, so it is dropped as soon as
    // the recording returns, ahead of the check that may end the test.
    webhooks.reset();
    ASSERT_TRUE(meeting) << error.toStdString();
    EXPECT_TRUE(logs->contains(exportLine)) << exportLine.toStdString();

    const QStringList events = cloud.documentPaths(kDatabase, "webhook-events/");
    // Exactly one event: none would mean the webhook was missed, and two would mean that the to-do
    // was sent twice.
    ASSERT_EQ(events.size(), 1);
    const firebase::Map event = *cloud.document(kDatabase, events[0]);
    EXPECT_EQ(event.value(u"event"), Value("todo.exported"));
    EXPECT_EQ(event.value(u"userId"), Value(uid));
    const firebase::Map data = event.value(u"data").map();
    EXPECT_EQ(data.value(u"text"), Value("Send the budget"));
    EXPECT_EQ(data.value(u"sessionId"), Value(meeting->sessionId));

    Json todos = readBack(cloud, uid, meeting->sessionId)["user_todos"];
    if (todos.is_string()) todos = JsonVariant::parseText<Json>(todos.get<std::string>()).value_or(Json());
    ASSERT_TRUE(todos.is_array() && todos.size() == 1) << todos.dump();
    EXPECT_EQ(todos[0]["is_exported"], true);
    // The ids match, so the event describes the same to-do that the cloud copy marks as exported,
    // not merely one with the same text.
    EXPECT_EQ(data.value(u"id"), Value(QString::fromStdString(todos[0]["id"].get<std::string>())));
}
