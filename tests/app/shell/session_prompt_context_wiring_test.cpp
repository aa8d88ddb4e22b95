// What the App's own composition hands the meeting prompts of a session: the context the user gave
// the session, its calendar invite and the files of its topic. A session "Budget sync" (cloud id
// "s-live") filed under the user's topic "Budget planning" (local id 7, cloud id "t7"), which holds
// one file, is the live session and a finished one alike; the recap, the detailed notes, the live
// suggestions and the highlight analysis each read it through the App's wiring.
#include "core/models/calendar_session_context.h"
#include "support/topic_controller_twin.h"
#include "core/models/session_context_snapshot.h"
#include "core/config/settings.h"
#include "features/attachments/app_services.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/context_retrieval_service.h"
#include "features/attachments/keyword_ranker.h"
#include "features/attachments/ports.h"
#include "features/calendar/calendar_context_prompt_renderer.h"
#include "features/chat/feedback_service.h"
#include "features/live_session/session_controller.h"
#include "features/meeting_ai/highlight_analysis_service.h"
#include "features/topics/topic_controller.h"
#include "shell/highlight_capture_wiring.h"
#include "shell/topic_services.h"
#include "shell/live_session_wiring.h"
#include "shell/live_suggestion_wiring.h"
#include "shell/meeting_ai_wiring.h"
#include "shell/meeting_minutes_wiring.h"
#include "shell/session_controller_wiring.h"
#include "shell/topics_wiring.h"

#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "support/context_retrieval_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include "attachment_store_fixture.h"
#include "fake_cloud.h"
#include "session_history_fixture.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// Each test builds an App, which fills one session store, one file index and the process-wide
// service holders, and then asks the real wiring functions for prompt text. The same context
// snapshot and invite go into the session's row and into the history controller's current session,
// so finished and live reads can be held to the same expected text. Order matters while building:
// signing in gives the uid that the rows are keyed by, the history controller exists before the
// topics that lean on it, and the session controller comes last.
const QString kUserContext = QStringLiteral("I lead finance at Acme; Bo Chen joins from sales.");
// This sentence occurs neither in the user context nor in the invite, so finding it in a prompt
// shows that the topic's file was read.
const QString kTopicFileText = QStringLiteral("Forecast sheet: Q3 revenue 4.2 million.");

SessionContextSnapshot userContextSnapshot() {
    SessionContextSnapshot s;
    s.contextId = QStringLiteral("ctx-1");
    s.title = QStringLiteral("Finance");
    s.content = kUserContext;
    return s;
}

// The times are derived from one start: 10:00 UTC plus 1800 seconds ends the event at 10:30, and
// minus 600 seconds puts the fetch at 09:50.
CalendarSessionContext budgetReview() {
    CalendarSessionContext c;
    c.eventId = QStringLiteral("ev-1");
    c.title = QStringLiteral("Quarterly budget review");
    CalendarAttendee bo;
    bo.displayName = QStringLiteral("Bo Chen");
    c.attendees = {bo};
    c.originalAttendeeCount = 1;
    c.eventStart = QDateTime(QDate(2026, 3, 10), QTime(10, 0), Qt::UTC);
    c.eventEnd = c.eventStart.addSecs(1800);
    c.fetchedAt = c.eventStart.addSecs(-600);
    // The block is rendered from the struct itself, so this has to follow the lines that set the
    // other fields; a field set later would be missing from the stored block.
    c.renderedPromptBlock = CalendarContextPromptRenderer::render(c);
    return c;
}

// The signed-in user's store with the topic, its file and the session; the session is the live one.
struct App {
    ScopedLogCapture logs;
    firebase::fake::FakeCloud cloud;
    QTemporaryDir dir;
    InMemorySecureStorage storage;
    // Members are destroyed in reverse order, so the app goes before the key storage, directory
    // and cloud declared above it, to which it was given pointers or addresses.
    std::unique_ptr<firebase::FirebaseApp> app;
    StoreFixture store;
    AttachmentStoreFixture files;
    AttachmentRunState runState;
    LocalChunkTokenizer tokenizer;
    // The registry owns both controllers; these plain pointers are valid until the destructor
    // empties it.
    SessionHistoryController *history = nullptr;
    SessionController *session = nullptr;
    QString uid;
    qint64 sessionId = 0;

    App() {
        // The registry is shared by the whole process, so services an earlier test left there are
        // dropped before new ones are put in.
        ServiceRegistry::instance().removeAll();
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        // The in-memory storage is set before the sign-in, so the credentials of that sign-in
        // never meet another store.
        app->auth().setSecureStorage(&storage);
        firebase::FirebaseApp::setInstance(app.get());
        cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        uid = app->auth().currentUid();
        // One uid ties everything together: the store's account, the topic and session rows, the
        // attachment and the callbacks below all use the value the sign-in produced.
        store.account->uid = uid;
        store.open();
        SQLite::Database &db = store.store->database();
        SQLite::Statement topic(db, "INSERT INTO topics(id, user_id, firestore_id, name, created_at, updated_at) "
                                    "VALUES (7, ?, 't7', 'Budget planning', 'x', 'x')");
        topic.bind(1, uid.toStdString());
        topic.exec();
        // The session names its topic twice, by local id 7 and by cloud id "t7", matching the two
        // ids of the topic row above.
        SQLite::Statement row(db, "INSERT INTO sessions(user_id, firestore_id, date, title, duration, transcript, topic_id, topic_firestore_id, "
                                  "session_context_snapshot, calendar_context_json) "
                                  "VALUES (?, 's-live', '2026-03-10T10:00:00', 'Budget sync', 5, 'words', 7, 't7', ?, ?)");
        row.bind(1, uid.toStdString());
        row.bind(2, userContextSnapshot().toJsonString().toStdString());
        row.bind(3, budgetReview().toJsonText().toStdString());
        row.exec();
        // SQLite reports the id of the latest insert on the connection, so it is read before
        // anything else is inserted.
        sessionId = db.getLastInsertRowid();
        // The store moves into the registry's controller here. From this line on the database is
        // reached through history, not through the fixture's store member.
        history = ServiceRegistry::instance().put<SessionHistoryController>(std::move(store.store));
        runTask(history->loadSessions());

        TopicControllerTwin::Script topics;
        topics.base = appTopicControllerNeighbours({.history = history});
        topics.currentUid = [this] { return uid; };
        // No topic document is put into the fake cloud, so the row inserted above is the only
        // place the topic can be loaded from.
        topics.cloudSyncEnabled = [] { return false; };
        auto *controller = ServiceRegistry::instance().put<TopicController>(std::make_unique<TopicController>(std::move(topics)));
        // The session member stays unset at this point, since its controller does not exist yet;
        // it is filled in further down.
        topicServices() = TopicServices{.history = history, .topics = controller};
        runTask(controller->loadTopics());

        // The topic's one file, read and indexed, behind the retrieval service.
        files.addTopic(uid, QStringLiteral("t7"));
        // The attachment record goes in before its index result, which refers to it by the id
        // "forecast" and the same uid.
        EXPECT_EQ(runTask(files.store->insertNew(files.attachment("forecast", "t7", AttachmentParentKind::topic, "ab12", uid))),
                  AttachmentInsertResult::inserted);
        // The whole file is a single text chunk, and publishing it also sets the attachment to
        // ready.
        EXPECT_TRUE(runTask(files.store->publishIndexResult(
            uid, "forecast", {AttachmentChunk{uid, "forecast", 0, ChunkSource::text, QStringLiteral("p. 1"), kTopicFileText}}, std::nullopt,
            files.clock, AttachmentStatus::ready)));
        ContextRetrievalTwin::Script retrieval;
        retrieval.store = [this] { return files.store.get(); };
        retrieval.runTokens = [this]() -> AttachmentRunTokens * { return &runState; };
        retrieval.currentUserId = [this]() -> std::optional<QString> { return uid; };
        // Sessions are reported as having no files of their own, and "t7" is the only topic
        // accepted as a parent of files. Document text in a prompt can therefore only have come by
        // way of the topic.
        retrieval.sessionContextExists = [](const QString &) { return false; };
        retrieval.topicFileParentExists = [](const QString &id) { return id == QLatin1String("t7"); };
        retrieval.companyContextIds = [] { return QStringList(); };
        attachments::install(
            {.retrieval = ServiceRegistry::instance().put(std::make_unique<ContextRetrievalService>(&tokenizer, std::move(retrieval)))});

        // The live session: its row current, its context frozen on it as a start does.
        session = ServiceRegistry::instance().put(std::make_unique<SessionController>(
                      sessionControllerAppServices({.history = history}, std::make_shared<SessionLaterServices>())));
        live_session_wiring::liveSessionServices().session = session;  // as start-up names it for the live session port
        topicServices().session = session;
        // The live session is given as JSON under the same names as the row's columns. It is a
        // second copy, so a change to the row does not alter it by itself.
        history->setCurrentSession(Json{{"id", sessionId},
                                        {"firestore_id", "s-live"},
                                        {"topic_id", 7},
                                        {"topic_firestore_id", "t7"},
                                        {"session_context_snapshot", userContextSnapshot().toJsonString().toStdString()},
                                        {"calendar_context_json", budgetReview().toJsonText().toStdString()}});
        // The controller keeps the frozen snapshot apart from the current session's JSON. The live
        // suggestion test clears only this copy and expects the user context to disappear.
        session->setCurrentSessionContextSnapshot(userContextSnapshot());
        // Settings are process-wide, so the value is set for each App instead of relying on what
        // an earlier test left.
        Settings::instance().updateUseCalendarContextInAi(true);
    }
    ~App() {
        // A destructor's body runs before the members are destroyed, so the services go while the
        // uid, the file store and the run state that their callbacks reach through `this` still
        // exist.
        ServiceRegistry::instance().removeAll();
        firebase::FirebaseApp::setInstance(nullptr);
    }
};

// Checks that a prompt holds both blocks, with the invite first. The user block is matched whole,
// with both tags, while the calendar block is matched by the start of its opening tag and by the
// event title. The two position checks are needed beside the order check: a missing calendar block
// gives -1, and -1 is less than any real position, so the order check alone would pass.
void expectBothBlocks(const QString &prompt) {
    const qsizetype calendar = prompt.indexOf(QStringLiteral("<calendar_context trust="));
    const qsizetype user = prompt.indexOf(QStringLiteral("<user_context>\n") + kUserContext + QStringLiteral("\n</user_context>"));
    EXPECT_GE(calendar, 0) << "no calendar block:\n" << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(QStringLiteral("Quarterly budget review"))) << prompt.toStdString();
    EXPECT_GE(user, 0) << "no user context block:\n" << prompt.toStdString();
    EXPECT_LT(calendar, user) << "the calendar block comes before the user context";
}

}  // namespace

// The recap and the detailed notes read the session's snapshot and calendar JSON, and the files of
// its topic, through the sources the App composes for them.
TEST(SessionPromptContextWiring, TheRecapAndTheDetailedNotesGetTheUserContextTheInviteAndTheTopicsFiles) {
    App a;
    // Both environments are composed from an empty argument, so the topic lookup and the file
    // retrieval have to reach the fixture through the process-wide holders that App filled.
    const MeetingSummaryService::Environment recap = meetingSummaryEnvironment({});
    const MeetingMinutesService::Environment minutes = meetingMinutesEnvironment({});
    struct Case {
        const char *name;
        std::shared_ptr<attachments::SessionPromptContextSource> context;
        std::shared_ptr<calendar::CalendarPromptSource> calendar;
        std::shared_ptr<topics::ArtifactTopicSource> topics;
        QString purpose;
    };
    // The recap and the notes are held to identical expectations; only the purpose handed to the
    // document lookup differs.
    const Case cases[] = {{"recap", recap.context, recap.calendar, recap.topics, QStringLiteral("recap")},
                          {"detailed notes", minutes.context, minutes.calendar, minutes.topics, QStringLiteral("minutes")}};
    const Json snapshot = userContextSnapshot().toJsonMap();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString user = c.context->userContextBlock(snapshot);
        // The block brings its own leading blank line, so it can be appended straight to the text
        // before it.
        EXPECT_TRUE(user.startsWith(QStringLiteral("\n\nHere is some additional context that your user provided"))) << user.toStdString();
        EXPECT_TRUE(user.endsWith(QStringLiteral("\n<user_context>\n") + kUserContext + QStringLiteral("\n</user_context>"))) << user.toStdString();
        // A missing snapshot and an explicit choice of no context are different inputs, and both
        // must add nothing. Qt treats a null and an empty QString as equal, so either satisfies
        // the check.
        EXPECT_EQ(c.context->userContextBlock(std::nullopt), QString());
        EXPECT_EQ(c.context->userContextBlock(SessionContextSnapshot::none().toJsonMap()), QString()) << "the user chose no context";

        const QString invite = c.calendar->promptSegmentFromJson(budgetReview().toJsonText());
        EXPECT_TRUE(invite.contains(QStringLiteral("Quarterly budget review"))) << invite.toStdString();

        const std::optional<QString> owner = runTask(c.topics->topicFileParentIdForSession(QStringLiteral("s-live"), a.sessionId));
        // The owner is an input to the document lookup that follows, so a wrong value ends the
        // test here instead of showing up as missing file text.
        ASSERT_EQ(owner, std::optional<QString>(QStringLiteral("t7")));
        const QString documents =
            runTask(c.context->referenceDocumentsPrompt(QStringLiteral("s-live"), std::nullopt, owner, c.purpose, QStringLiteral("budget"), 6000));
        EXPECT_TRUE(documents.contains(kTopicFileText)) << documents.toStdString();
    }
}

// Whose files a session's topic gives: only an own topic that may be assigned, found by the
// session's local id or its cloud id, for the user signed in now.
TEST(SessionPromptContextWiring, TheTopicsFilesBelongToTheSessionOnlyUnderAnOwnAssignableTopic) {
    App a;
    SQLite::Database &db = a.history->database();
    const std::string uid = a.uid.toStdString();
    // Topic 8 has no cloud id, only a reserved one in sync_doc_id, and that reserved id is the
    // expected owner for its session.
    db.exec(("INSERT INTO topics(id, user_id, sync_doc_id, name, created_at, updated_at) VALUES (8, '" + uid +
             "', 'reservedSyncId000001', 'Hiring', 'x', 'x')").c_str());
    // The row of topic 9 sits under the signed-in user's user_id although its owner_id names
    // someone else, so user_id alone does not tell whose topic it is.
    db.exec(("INSERT INTO topics(id, user_id, firestore_id, name, is_shared, owner_id, created_at, updated_at) VALUES (9, '" + uid +
             "', 't9', 'Shared with me', 1, 'someone-else', 'x', 'x')").c_str());
    // App loaded the topics before these two rows existed, so they have to be loaded again for the
    // controller to know them.
    runTask(registry().find<TopicController>()->loadTopics());
    // Adds a session with optional topic columns. Both fragments are pasted into the SQL, so each
    // starts with a comma and they must list the same number of items: ", topic_id" with ", 8"
    // ends the statement in "transcript, topic_id) VALUES (..., 'words', 8)". Two empty strings
    // give a session without a topic.
    const auto fileUnder = [&](const std::string &cloudId, const std::string &topicColumns, const std::string &topicValues) {
        db.exec(("INSERT INTO sessions(user_id, firestore_id, date, title, duration, transcript" + topicColumns + ") VALUES ('" + uid + "', '" +
                 cloudId + "', '2026-03-11T10:00:00', 'x', 5, 'words'" + topicValues + ")").c_str());
        return db.getLastInsertRowid();
    };
    const qint64 reserved = fileUnder("s-hiring", ", topic_id", ", 8");
    const qint64 shared = fileUnder("s-shared", ", topic_id, topic_firestore_id", ", 9, 't9'");
    // The team session has no local topic id; it is tied to its topic only by a cloud id and an
    // organisation id.
    const qint64 team = fileUnder("s-team", ", topic_firestore_id, topic_org_id", ", 't1', 'acme'");
    const qint64 loose = fileUnder("s-loose", "", "");
    struct Case {
        const char *name;
        std::optional<QString> cloudId;
        std::optional<qint64> localId;
        std::optional<QString> owner;
    };
    // The first three cases reach the same row by different routes. In the third, the local id
    // travels as decimal text in the cloud id's place, where no session has it as its cloud id, so
    // it has to be understood as a local id.
    const Case cases[] = {
        {"by local id", std::nullopt, a.sessionId, QStringLiteral("t7")},
        {"by cloud id", QStringLiteral("s-live"), std::nullopt, QStringLiteral("t7")},
        {"a local id given as text", QString::number(a.sessionId), std::nullopt, QStringLiteral("t7")},
        {"a topic not yet uploaded: its reserved id", QStringLiteral("s-hiring"), reserved, QStringLiteral("reservedSyncId000001")},
        {"a shared topic of someone else", QStringLiteral("s-shared"), shared, std::nullopt},
        {"a team topic", QStringLiteral("s-team"), team, std::nullopt},
        {"no topic", QStringLiteral("s-loose"), loose, std::nullopt},
        {"no such session", QStringLiteral("s-gone"), std::nullopt, std::nullopt},
        {"nothing to look up", std::nullopt, std::nullopt, std::nullopt},
    };
    // One source object answers the cases and also the call after the sign-out, so it cannot rely
    // on a user remembered from its creation.
    const std::shared_ptr<topics::ArtifactTopicSource> source = appSessionTopicContext();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runTask(source->topicFileParentIdForSession(c.cloudId, c.localId)), c.owner);
    }
    runTask(a.app->auth().signOut());
    // The same two ids gave "t7" while signed in, and the row is unchanged. The fixture's uid
    // callbacks still return the old uid as well, so the empty answer has to come from the auth
    // state.
    EXPECT_EQ(runTask(source->topicFileParentIdForSession(QStringLiteral("s-live"), a.sessionId)), std::nullopt) << "signed out";
}

// The coach's and the judge's instruction message carry the live session's invite and then its
// user context; the coach's final message carries the topic's file.
TEST(SessionPromptContextWiring, LiveSuggestionsGetTheLiveSessionsInviteUserContextAndTopicFiles) {
    App a;
    FeedbackService service(live_session_wiring::liveSession(), live_suggestion_wiring::liveSuggestionSources(
        {.session = a.session, .store = a.history, .topics = registry().find<TopicController>()}));
    // Both roles run against the same service and must open with the same two blocks. Only the
    // judge is given an earlier suggestion to look at; the coach gets an empty list.
    for (const bool coach : {true, false}) {
        SCOPED_TRACE(coach ? "coach" : "judge");
        const std::vector<FeedbackMessage> messages = runTask(
            service.buildContextMessages(coach, std::nullopt, QStringLiteral("business_meetings"), QString(),
                                         coach ? std::vector<Json>{} : std::vector<Json>{Json{{"message", "Ask about Q3."}}}));
        // The count is asserted because the checks below index the first and the fifth message
        // directly.
        ASSERT_EQ(messages.size(), 5u);
        expectBothBlocks(messages[0].content);
        if (coach) {
            EXPECT_TRUE(messages[4].content.contains(kTopicFileText)) << messages[4].content.toStdString();
        }
    }
    // The live session's context cleared: no user context goes out.
    a.session->setCurrentSessionContextSnapshot(std::nullopt);
    // The same service is asked again after the change, which shows that the snapshot is read when
    // messages are built and not when the service is created.
    const std::vector<FeedbackMessage> without =
        runTask(service.buildContextMessages(true, std::nullopt, QStringLiteral("business_meetings"), QString(), {}));
    ASSERT_FALSE(without.empty());
    // The pattern includes the line break after the tag, so instruction text that merely mentions
    // the tag on a line does not fail the check.
    EXPECT_FALSE(without[0].content.contains(QStringLiteral("<user_context>\n")));
}

// The highlight prompt carries the invite and the user context, each on its own line after the
// vocabulary line, before the topic's text; with the setting off the invite stays out.
TEST(SessionPromptContextWiring, AHighlightsAnalysisGetsTheLiveSessionsInviteAndUserContext) {
    App a;
    const auto capture = std::make_shared<const HighlightCaptureServices>(HighlightCaptureServices{.session = a.session, .history = a.history});
    // The session is named by both ids here, with the local one passed as text.
    const HighlightAnalysisContext context = runTask(highlightAnalysisContext(capture, QStringLiteral("s-live"), QString::number(a.sessionId)));
    // The expected text is built by the wiring's own segment function, so this check fixes which
    // invite is used and leaves its wording to the checks on the prompt.
    EXPECT_EQ(context.calendarBlock, calendarContextPromptSegment(budgetReview(), true));
    EXPECT_TRUE(context.userContextBlock.endsWith(QStringLiteral("<user_context>\n") + kUserContext + QStringLiteral("\n</user_context>")))
        << context.userContextBlock.toStdString();
    const QString prompt = HighlightAnalysisService::buildPrompt(context, QStringLiteral("the quote"), QStringLiteral("the transcript"));
    expectBothBlocks(prompt);
    // Joining the blocks with single line breaks proves that they stand directly after one
    // another; the shared helper compares positions only and would accept other text between them.
    EXPECT_TRUE(prompt.contains(context.calendarBlock + u'\n' + context.userContextBlock + u'\n' + context.topicContextBlock + u'\n'));

    Settings::instance().updateUseCalendarContextInAi(false);
    // The context is gathered anew, because the invite is left out while gathering; the context
    // built earlier still holds its calendar block.
    EXPECT_EQ(runTask(highlightAnalysisContext(capture, QStringLiteral("s-live"), QString::number(a.sessionId))).calendarBlock, QString());
    // The setting outlives this test, so it is switched back on for whatever runs next in the
    // process.
    Settings::instance().updateUseCalendarContextInAi(true);
}
