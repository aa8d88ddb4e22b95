// Detailed notes through the real language-model gateway on the loopback proxy fake: the request
// as it goes over the wire (intent, tokens, cache key, metadata, context blocks in order), the
// cleaned answer, the format errors of bad answers, the repetition report on the loopback
// crash-report service, and the saving into the local row and the session's cloud document with
// its kept-back edit.
#include "features/assistant/llm_model_requests.h"
#include "features/meeting_ai/meeting_minutes_service.h"

#include "app/features/assistant/llm_gateway_fixture.h"
#include "core/models/custom_session_type_snapshot.h"
#include "core/models/session_context_snapshot.h"
#include "core/text/content_repetition_metrics.h"
#include "crash_reports/crash_report_client.h"
#include "fake_crash_report_server.h"
#include "core/ai/llm_request.h"
#include "features/cloud/sync_off_notes_edits.h"
#include "core/ai/llm_exception.h"
#include "runtime/task_helpers.h"
#include "support/artifact_topics_twin.h"
#include "support/calendar_prompt_twin.h"
#include "support/chat_history_twin.h"
#include "support/log_capture.h"
#include "support/meeting_minutes_neighbours_twin.h"
#include "support/session_prompt_context_twin.h"

#include <QCryptographicHash>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

using namespace llm_test;
using firebase::fake::StreamedExchange;
using Json = nlohmann::ordered_json;

namespace {

// Carries two things the cleaning has to undo: the fence with its language tag and the doubled
// bullet. `kCleanNotes` below is the same text after both are gone.
const QByteArray kFencedNotes = "```markdown\n# Weekly sync\n\n## Agenda\n- - Budget\n```";
const QString kCleanNotes = QStringLiteral("# Weekly sync\n\n## Agenda\n- Budget");

// Recomputes the cache key apart from the service: the SHA-256 of prefix, user id and session id
// joined by `|`, as 64 lower-case hex digits. A change to the prefix, the order or the separator
// in the service shows up as a different key.
QString expectedKey(const QString &uid, const QString &sessionId) {
    return QString::fromLatin1(
        QCryptographicHash::hash(("post-session-artifacts-v1|" + uid + "|" + sessionId).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The context twin, noting the purposes the company context and the notes are asked for.
struct RecordingContextTwin final : rozi::test::SessionPromptContextTwin {
    // Entries are kept in call order, as `company:<purpose>:<budget>` or `notes:<cloud
    // id>:<intent>`, so one list comparison checks arguments and order together.
    QStringList asked;
    QCoro::Task<CompanyPrompt> companyPromptForSession(QString purpose, QString transcript, int budget) override {
        asked << QStringLiteral("company:%1:%2").arg(purpose).arg(budget);
        QCoro::Task<CompanyPrompt> answering = SessionPromptContextTwin::companyPromptForSession(purpose, transcript, budget);
        co_return co_await std::move(answering);
    }
    QCoro::Task<QString> sessionNotesBlock(std::optional<QString> cloudId, QString intent, std::optional<qint64> localId) override {
        // A session without a cloud id is noted with an empty middle part, for example
        // `notes::minutes`.
        asked << QStringLiteral("notes:%1:%2").arg(cloudId.value_or(QString()), intent);
        QCoro::Task<QString> answering = SessionPromptContextTwin::sessionNotesBlock(cloudId, intent, localId);
        co_return co_await std::move(answering);
    }
};

// Joins the real minutes service to a fake cloud, a fake crash server, a temporary SQLite file and
// scripted twins. Tests set members such as `syncOn_` or fields of a twin, run `generate` or
// `save`, and then look at `payloads_`, the row, the cloud document or the pending edit.
class MeetingMinutesTest : public GatewayFixture {
protected:
    // The base set-up has to run first because the directory, the app and the fake cloud used
    // below come from it. The service is built last, once the crash client and the database it
    // relies on are there.
    void SetUp() override {
        GatewayFixture::SetUp();
        // The kept-back edits are reached through static functions and outlive a fixture, so they
        // are reset at both ends of a test to keep one test's edits out of the next.
        SyncOffNotesEdits::resetForTesting();
        // `Settings` is a singleton, so this switch would leak into other tests if `TearDown` did
        // not turn it off again.
        Settings::instance().setEnablePromptCacheKey(true);
        // Installs a pointer to a member of this fixture as the process-wide client. `TearDown`
        // has to take it out again before the fixture dies, or the pointer would dangle.
        CrashReportClient::setInstance(&crashes_);
        run(crashes_.init(
            [this](CrashReportOptions &o) {
                // The client talks to the fixture's own server. Logs have to be enabled because
                // the repetition report is sent as a log entry, and the time comes from the test
                // clock so that it follows virtual time.
                o.dsn = crashServer_.dsn();
                o.enableLogs = true;
                o.now = [] { return Clock::instance().now(); };
            },
            {}));
        db_ = std::make_unique<SQLite::Database>(dir_.filePath(QStringLiteral("sessions.db")).toStdString(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db_->exec(
            "CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT, title TEXT, recap TEXT, "
            "meeting_minutes TEXT, session_notes TEXT, cloud_upload_allowed INTEGER)");
        service_ = std::make_unique<MeetingMinutesService>(assistant::makeLlmModelRequests(), environment());
    }
    // Takes things down in the opposite order: the service goes first because its callbacks
    // capture this fixture and its database, reports still waiting are flushed while the client is
    // installed, and the base goes last.
    void TearDown() override {
        service_.reset();
        run(crashes_.flush());
        CrashReportClient::setInstance(nullptr);
        Settings::instance().setEnablePromptCacheKey(false);
        SyncOffNotesEdits::resetForTesting();
        GatewayFixture::TearDown();
    }

    // The twins are copied in as shared pointers when the service is made, so a test must change
    // the fields of a twin and not replace the pointer. The lambdas read the fixture's members
    // whenever they are called, so changing `displayName_`, `syncOn_` or `mayUpload_` works in the
    // middle of a test.
    rozi::test::MeetingMinutesNeighboursTwin::Script environment() {
        rozi::test::MeetingMinutesNeighboursTwin::Script e;
        e.currentUid = [this] { return app_->auth().currentUid(); };
        e.displayName = [this] { return displayName_; };
        e.context = contextTwin_;
        e.chat = chatTwin_;
        e.calendar = calendarTwin_;
        e.topics = topicsTwin_;
        // Hands out a plain pointer; the fixture keeps ownership, so the service has to be gone
        // before `db_` is.
        e.database = [this] { return db_.get(); };
        e.cloudSyncOn = [this] { return syncOn_; };
        e.mayUpload = [this](QString, std::optional<qint64>, QString) -> QCoro::Task<bool> { co_return mayUpload_; };
        // Gives a database only for the user who is signed in at the moment of the call, and null
        // for any other id.
        e.regionalDatabase = [this](QString uid) -> firebase::Firestore * {
            return uid == app_->auth().currentUid() ? &app_->firestore() : nullptr;
        };
        // Edits go to the real `SyncOffNotesEdits`, tied to the minutes field and this test's
        // database, which is why `minutesEditPending` can read them back.
        e.recordPendingEdit = [this](firebase::Firestore *cloud, QString uid, QString firestoreId, std::optional<QString> previous) {
            return SyncOffNotesEdits::record(cloud, uid, firestoreId, db_.get(), SyncOffSessionField::MeetingMinutes, previous);
        };
        return e;
    }

    // The proxy streams `answer` in three chunks and keeps each request's payload.
    void modelAnswers(const QByteArray &answer) {
        // The answer is copied into the route, so the caller's array may go away. A later call for
        // the same path takes over, which lets a test change the answer between cases.
        cloud_.setStreamRoute(usPath(), [this, answer](StreamedExchange &e) {
            payloads_.push_back(Json::parse(e.request().body.toStdString()));
            // The last chunk takes the remainder: 10 bytes go out as 3, 3 and 4. An empty answer
            // sends no chunk at all, just the end marker. The cuts are made by bytes and each
            // piece is decoded alone, so the answers given here have to be ASCII; a cut inside a
            // longer UTF-8 character would garble it.
            const qsizetype third = answer.size() / 3;
            for (const QByteArray &chunk : {answer.left(third), answer.mid(third, third), answer.mid(2 * third)})
                if (!chunk.isEmpty()) e.event(deltaChunk(QString::fromUtf8(chunk)));
            e.event("[DONE]");
        });
    }

    // The base request that tests vary. It has both a cloud id and a local id of 7, so dropping
    // `firestoreId` turns it into a local-only session. The date is in local time, which keeps the
    // expected weekday and date the same in every zone.
    MeetingMinutesRequest request() const {
        MeetingMinutesRequest r;
        r.transcript = QStringLiteral("Speaker 1: The budget is the first item. Speaker 2: Agreed.");
        r.date = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
        r.firestoreId = QStringLiteral("fs-1");
        r.meetingTypeId = QStringLiteral("business_meetings");
        r.sessionId = 7;
        return r;
    }

    // Runs a generation to its end: the minutes, or the failure's message.
    std::pair<std::optional<QString>, QString> generate(MeetingMinutesRequest r) {
        // `result()` rethrows what the task ended with, so a failure comes back as text that
        // tables can compare. The exception's type is lost this way; tests that need the type or a
        // code start the task themselves.
        auto started = start(service_->generateMinutes(std::move(r)));
        finish(*started);
        try {
            return {started->result(), QString()};
        } catch (const std::exception &e) {
            return {std::nullopt, QString::fromUtf8(e.what())};
        }
    }

    std::vector<FakeCrashReportServer::Item> repetitionLogs() {
        // Log entries may still be waiting in the client, so they are sent before the server is
        // asked what it received.
        run(crashes_.flush());
        std::vector<FakeCrashReportServer::Item> out;
        for (auto &item : crashServer_.items(QStringLiteral("log")))
            if (item.payload["items"][0]["body"] == "MeetingMinutes: content repetition") out.push_back(item);
        return out;
    }

    // ---- saving
    void putRow(qint64 id, const std::optional<QString> &owner, const std::optional<QString> &minutes,
                const QString &cloudId = QStringLiteral("fs-1")) {
        // A missing owner or missing minutes is stored as NULL. The upload column is fixed at 1
        // because the tests steer the permission through `mayUpload_` instead.
        SQLite::Statement q(*db_, "INSERT INTO sessions (id, user_id, firestore_id, meeting_minutes, cloud_upload_allowed) "
                                  "VALUES (?, ?, ?, ?, 1)");
        q.bind(1, static_cast<int64_t>(id));
        // `bind` with an index alone binds NULL, which differs from an empty string: a NULL owner
        // stands for a row kept before sign-in.
        if (owner) q.bind(2, owner->toStdString()); else q.bind(2);
        q.bind(3, cloudId.toStdString());
        if (minutes) q.bind(4, minutes->toStdString()); else q.bind(4);
        q.exec();
    }
    // Keeps three cases apart: a missing row gives `<no row>`, a NULL column gives JSON null, and
    // anything else gives the text. A lost row therefore can't pass for empty notes.
    Json rowMinutes(qint64 id) {
        SQLite::Statement q(*db_, "SELECT meeting_minutes FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        if (!q.executeStep()) return Json("<no row>");
        return q.getColumn(0).isNull() ? Json(nullptr) : Json(q.getColumn(0).getString());
    }
    QString cloudPath(const QString &id = QStringLiteral("fs-1")) const { return "users/" + uid_ + "/sessions/" + id; }
    // A missing document gives a marker text, while a document without the field gives an empty
    // string, so a test can tell whether the document was created at all.
    QString cloudMinutes(const QString &id = QStringLiteral("fs-1")) const {
        const auto doc = cloud_.document(QStringLiteral("(default)"), cloudPath(id));
        return doc ? doc->value(u"meeting_minutes").toString() : QStringLiteral("<no document>");
    }
    // The outcome, or the failure's message.
    std::pair<std::optional<MinutesSaveOutcome>, QString> save(QVariant id, const QString &minutes, std::optional<QString> cloudId,
                                                               std::shared_ptr<topics::TeamArtifactScope> scope = nullptr,
                                                               bool cloudRefuses = false) {
        // A refused write is retried by the cloud client until the save stops waiting: only then
        // does virtual time run.
        auto started = start(service_->saveMinutes(std::move(id), minutes, std::move(cloudId), std::move(scope)));
        finish(*started, cloudRefuses ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(0));
        try {
            return {started->result(), QString()};
        } catch (const std::exception &e) {
            return {std::nullopt, QString::fromUtf8(e.what())};
        }
    }
    bool minutesEditPending(const QString &id = QStringLiteral("fs-1")) {
        return run(SyncOffNotesEdits::pendingFields(uid_, id)).count(SyncOffSessionField::MeetingMinutes) == 1;
    }

    // Members are destroyed in reverse order, so the client goes before the server it reports to,
    // and the service before the twins and the database. Keep that order when adding members.
    FakeCrashReportServer crashServer_;
    CrashReportClient crashes_;
    std::unique_ptr<SQLite::Database> db_;
    std::shared_ptr<RecordingContextTwin> contextTwin_ = std::make_shared<RecordingContextTwin>();
    std::shared_ptr<rozi::test::ChatHistoryTwin> chatTwin_ = std::make_shared<rozi::test::ChatHistoryTwin>();
    std::shared_ptr<rozi::test::CalendarPromptTwin> calendarTwin_ = std::make_shared<rozi::test::CalendarPromptTwin>();
    std::shared_ptr<rozi::test::ArtifactTopicsTwin> topicsTwin_ = std::make_shared<rozi::test::ArtifactTopicsTwin>();
    std::unique_ptr<MeetingMinutesService> service_;
    // Each entry is one request as the proxy received it, with its `headers` and `body`. Tests
    // that run more than once clear the list first, so that its size counts the requests of one
    // round.
    std::vector<Json> payloads_;
    QString displayName_ = QStringLiteral("Ann Lee");
    bool syncOn_ = true;
    bool mayUpload_ = true;
};

// The request names the intent and the token budget, shares the recap's cache key only where the
// key is allowed, carries the gateway metadata, and the fenced answer comes back clean while the
// partials see it raw.
TEST_F(MeetingMinutesTest, TheRequestOnTheWireAndTheCleanedAnswer) {
    // `wantKey` is kept apart from `keySwitch` because the switch alone does not decide: the EU
    // case has it on and still expects no key.
    struct Case {
        const char *name;
        bool keySwitch;
        DataProtectionRegion region;
        bool customType;
        std::optional<QString> cloudId;
        bool wantKey;
        const char *conversationId;
        const char *sessionType;
    };
    // Each row after the first changes one thing. Without a cloud id, the conversation becomes
    // `local:7` and the key is hashed from the local id `7`; with a custom type, the metadata
    // carries the fixed words `custom session type` and not the type's own name.
    const Case cases[] = {
        {"us with the switch on", true, DataProtectionRegion::Us, false, QStringLiteral("fs-1"), true, "fs-1", "business_meetings"},
        {"eu: no key", true, DataProtectionRegion::Eu, false, QStringLiteral("fs-1"), false, "fs-1", "business_meetings"},
        {"switch off: no key", false, DataProtectionRegion::Us, false, QStringLiteral("fs-1"), false, "fs-1", "business_meetings"},
        {"custom session type", true, DataProtectionRegion::Us, true, QStringLiteral("fs-1"), true, "fs-1", "custom session type"},
        {"local session only", true, DataProtectionRegion::Us, false, std::nullopt, true, "local:7", "business_meetings"},
    };
    modelAnswers(kFencedNotes);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        payloads_.clear();
        Settings::instance().setEnablePromptCacheKey(c.keySwitch);
        region_ = c.region;
        // An EU user's proxy endpoint is the EU one: answer there too.
        if (c.region == DataProtectionRegion::Eu) {
            // This route answers in a single chunk, so the clean result is also checked without
            // the three-way split.
            cloud_.setStreamRoute(euPath(), [this](StreamedExchange &e) {
                payloads_.push_back(Json::parse(e.request().body.toStdString()));
                e.event(deltaChunk(QString::fromUtf8(kFencedNotes)));
                e.event("[DONE]");
            });
        }
        MeetingMinutesRequest r = request();
        r.firestoreId = c.cloudId;
        if (c.customType) {
            // The snapshot reaches the service as a JSON map. Its notes request has to show up in
            // the first message, inside the `<user_session_preferences>` block that the other
            // cases must not have.
            CustomSessionTypeSnapshot snapshot;
            snapshot.customSessionTypeId = QStringLiteral("ct-1");
            snapshot.name = QStringLiteral("Board prep");
            snapshot.notesRequest = QStringLiteral("Track every vote.");
            r.customSessionTypeSnapshot = snapshot.toJsonMap();
        }
        QStringList partials;
        r.onPartial = [&partials](const QString &text) { partials << text; };
        const auto [minutes, failure] = generate(std::move(r));
        ASSERT_TRUE(minutes) << failure.toStdString();
        EXPECT_EQ(*minutes, kCleanNotes);
        ASSERT_FALSE(partials.isEmpty());
        // The last partial equals the whole raw answer, so each partial carries the text so far
        // and not just the newest chunk. The fence is still in it because cleaning happens once
        // the answer is complete.
        EXPECT_EQ(partials.last(), QString::fromUtf8(kFencedNotes));

        ASSERT_EQ(payloads_.size(), 1u);
        EXPECT_EQ(payloads_[0]["headers"]["v-urer-azazad"], "meeting_minutes");
        const Json &body = payloads_[0]["body"];
        EXPECT_EQ(body["max_tokens"], 16384);
        EXPECT_EQ(body["stream"], true);
        ASSERT_EQ(body["messages"].size(), 3u);
        EXPECT_EQ(body["messages"][1]["role"], "assistant");
        const std::string first = body["messages"][0]["content"].get<std::string>();
        // Comparing with `customType` checks both directions: the block is there for a custom type
        // and absent for the others.
        EXPECT_EQ(first.find("<user_session_preferences>") != std::string::npos, c.customType);
        EXPECT_EQ(first.find("Track every vote.") != std::string::npos, c.customType);
        if (c.wantKey)
            EXPECT_EQ(body.value("prompt_cache_key", Json()), expectedKey(uid_, c.cloudId.value_or(QStringLiteral("7"))).toStdString());
        else
            EXPECT_FALSE(body.contains("prompt_cache_key"));
        // The header value is itself JSON stored as a string, so it needs a second parse before
        // its fields can be read.
        const Json metadata = Json::parse(payloads_[0]["headers"]["x-portkey-metadata"].get<std::string>());
        EXPECT_EQ(metadata["conversation_id"], c.conversationId);
        EXPECT_EQ(metadata["session_type"], c.sessionType);
    }
}

// The third message: the lead-in, then the context blocks in their order (company text escaped,
// the chat without its system pairs), the transcript and the language reminder.
TEST_F(MeetingMinutesTest, ContextBlocksFollowTheLeadInInOrder) {
    modelAnswers(kFencedNotes);
    contextTwin_->userContext = QStringLiteral("\n\n<user_context>\nAnn leads finance.\n</user_context>");
    // The pair is a ready-made documents block and the raw company text. The two end up far apart:
    // the text is escaped and wrapped near the start of the context, while the documents block
    // comes last before the transcript.
    contextTwin_->company = {QStringLiteral("\n\n<company_documents>\nHandbook\n</company_documents>"),
                             QStringLiteral("Acme <Corp> & \"partners\"")};
    contextTwin_->notes = QStringLiteral("\n\n<user_notes>\nBring the deck.\n</user_notes>");
    contextTwin_->references = QStringLiteral("\n\n<reference_documents>\nQ3 plan\n</reference_documents>");
    // The second pair is a system message; its word `hidden` is searched for below to show that
    // the pair was left out.
    chatTwin_->history = QStringLiteral("Q: Who owns the budget?\nA: Ann.\n\nQ: System: joined\nA: hidden");
    calendarTwin_->block = QStringLiteral("\n\n<calendar_context>\nTitle: Weekly sync\n</calendar_context>");
    topicsTwin_->topicContext = QStringLiteral("<topic_context>\nBudget topic\n</topic_context>");
    // This id has to come back as the topic parent when the reference documents are asked for,
    // which shows that the topic is looked up before the references.
    topicsTwin_->fileParentId = QStringLiteral("topic-9");
    topicsTwin_->reportTeamHistory = true;
    bool teamHistoryUsed = false;
    MeetingMinutesRequest r = request();
    // The frozen context as the session keeps it.
    r.sessionContextSnapshot = SessionContextSnapshot{QStringLiteral("ctx-3"), QStringLiteral("Budget"), QString(), {}}.toJsonMap();
    r.calendarContextJson = QStringLiteral("{\"enabled\":true}");
    r.onTeamHistoryUsed = [&teamHistoryUsed] { teamHistoryUsed = true; };
    ASSERT_TRUE(generate(r).first);
    ASSERT_EQ(payloads_.size(), 1u);
    const QString third = QString::fromStdString(payloads_[0]["body"]["messages"][2]["content"].get<std::string>());

    EXPECT_TRUE(third.startsWith(QStringLiteral("\n\nThis session took place on Monday, March 2, 2026")));
    EXPECT_TRUE(third.contains(QStringLiteral("\n\nThe app user's name is Ann Lee. ")));
    EXPECT_TRUE(third.contains(QStringLiteral(" Formatting: plain Markdown only.")));
    const QStringList order = {
        QStringLiteral("<user_context>\nAnn leads finance."),
        QStringLiteral("<company_context>\nAcme &lt;Corp&gt; &amp; &quot;partners&quot;\n</company_context>"),
        QStringLiteral("more accurate notes.\n<conversation_history>\nQ: Who owns the budget?\nA: Ann.\n</conversation_history>"),
        QStringLiteral("<calendar_context>"),
        QStringLiteral("<topic_context_bundle>\n<topic_context>\nBudget topic"),
        QStringLiteral("<user_notes>"),
        QStringLiteral("<reference_documents>"),
        QStringLiteral("<company_documents>"),
        QStringLiteral("\n\n<transcript>Speaker 1: The budget is the first item. Speaker 2: Agreed.</transcript>\n\nReminder:"),
    };
    // `at` moves to the end of each match, so a part that stands only before its predecessor is
    // not found and fails. After a miss `indexOf` gives -1, `at` stays where it was, and the
    // remaining parts are still checked.
    qsizetype at = 0;
    for (const QString &part : order) {
        const qsizetype found = third.indexOf(part, at);
        EXPECT_GE(found, at) << part.toStdString();
        if (found >= 0) at = found + part.size();
    }
    EXPECT_TRUE(third.endsWith(QStringLiteral(" /no_think")));
    EXPECT_FALSE(third.contains(QStringLiteral("hidden")));
    EXPECT_TRUE(third.contains(QStringLiteral("Your meeting minutes must describe what happened in the CURRENT <transcript>.")));
    EXPECT_FALSE(third.contains(QStringLiteral("<user_topics>")));
    EXPECT_TRUE(teamHistoryUsed);
    ASSERT_EQ(chatTwin_->reads.size(), 1u);
    // The service asks for the history by local id and without system messages.
    EXPECT_FALSE(chatTwin_->reads[0].includeSystemMessages);
    EXPECT_EQ(chatTwin_->reads[0].localId, 7);
    // One comparison fixes the purpose `minutes`, the budget of 6000 and the order, with the
    // company context asked for before the user's notes.
    EXPECT_EQ(contextTwin_->asked, (QStringList{QStringLiteral("company:minutes:6000"), QStringLiteral("notes:fs-1:minutes")}));
    ASSERT_TRUE(contextTwin_->lastReferenceAsk);
    EXPECT_EQ(contextTwin_->lastReferenceAsk->lookupId, QStringLiteral("fs-1"));
    EXPECT_EQ(contextTwin_->lastReferenceAsk->referenceContextId, QStringLiteral("ctx-3"));
    EXPECT_EQ(contextTwin_->lastReferenceAsk->topicParentId, QStringLiteral("topic-9"));
    EXPECT_EQ(contextTwin_->lastReferenceAsk->purpose, QStringLiteral("minutes"));
    EXPECT_EQ(contextTwin_->lastReferenceAsk->budget, 6000);

    // A given chat is used as it is; a test account's name is left out.
    payloads_.clear();
    // Takes effect without a new service because the name is read through a callback. The request
    // can be used again since `generate` was given a copy of it.
    displayName_ = QStringLiteral("TEST NAME");
    r.chatHistory = QStringLiteral("Q: Given?\nA: Yes.");
    ASSERT_TRUE(generate(r).first);
    const QString second = QString::fromStdString(payloads_[0]["body"]["messages"][2]["content"].get<std::string>());
    EXPECT_TRUE(second.contains(QStringLiteral("<conversation_history>\nQ: Given?\nA: Yes.\n</conversation_history>")));
    EXPECT_FALSE(second.contains(QStringLiteral("The app user's name is")));
    // The count is still one from the first round, so a chat passed in the request keeps the
    // stored history from being read at all.
    EXPECT_EQ(chatTwin_->reads.size(), 1u);
}

// Bad answers end in the minutes format error with the raw length logged, never another exception;
// a blank transcript sends nothing and is not reported.
TEST_F(MeetingMinutesTest, BadAnswersAndBlankTranscriptsFailClearly) {
    struct Case {
        const char *name;
        QByteArray answer;
        QString failure;
    };
    // The first two answers are blank before any cleaning. The third has text, but nothing is left
    // once the fence lines are removed, so it gets a message of its own.
    const Case cases[] = {
        {"empty answer", "", QStringLiteral("Meeting minutes response was empty.")},
        {"only whitespace", " \n\t ", QStringLiteral("Meeting minutes response was empty.")},
        {"only the fence lines", "```\n```", QStringLiteral("Meeting minutes response was empty after sanitization.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        payloads_.clear();
        modelAnswers(c.answer);
        // A new capture for each case, so that a line logged by an earlier case can't satisfy the
        // checks of this one.
        rozi::test::ScopedLogCapture logs;
        const auto [minutes, failure] = generate(request());
        EXPECT_FALSE(minutes);
        EXPECT_EQ(failure, c.failure);
        // The expected text stops just before the number, so the length itself is not checked.
        EXPECT_TRUE(logs->contains(QStringLiteral("Meeting minutes sanitization failed: %1. Raw response length: ").arg(c.failure)));
        EXPECT_TRUE(logs->contains(QStringLiteral("Meeting minutes generation failed")));
    }

    payloads_.clear();
    rozi::test::ScopedLogCapture logs;
    MeetingMinutesRequest blank = request();
    blank.transcript = QStringLiteral("  \n ");
    // Started by hand because `generate` would reduce the exception to its message, and the code
    // of the `LLMException` matters here.
    auto started = start(service_->generateMinutes(blank));
    finish(*started);
    try {
        started->result();
        ADD_FAILURE() << "a blank transcript gave notes";
    } catch (const LLMException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("missing_transcript"));
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Cannot generate detailed notes without a transcript."));
    }
    // No payload means the refusal comes before anything is sent, and the missing log line below
    // shows that it is not treated as a failed generation.
    EXPECT_TRUE(payloads_.empty());
    EXPECT_FALSE(logs->contains(QStringLiteral("Meeting minutes generation failed")));
}

TEST_F(MeetingMinutesTest, NotesMadeWhileTheSessionChangedTopicAreMadeAgainOnceThenRefused) {
    modelAnswers(kFencedNotes);
    payloads_.clear();
    // The first round begins under `budget` and finds `hiring` at its end, so its notes are
    // dropped. The second round sees the same topic before and after, and its notes stand.
    topicsTwin_->scopeKeys = {QStringLiteral("budget"), QStringLiteral("hiring")};
    const auto [again, none] = generate(request());
    EXPECT_TRUE(again) << none.toStdString();
    EXPECT_EQ(payloads_.size(), 2u) << "the notes are made again under the new topic";

    payloads_.clear();
    // Restarts the scripted answers for the new list. Round one now goes from `budget` to `hiring`
    // and round two from `hiring` to `roadmap`, so both are stale and the generation is refused
    // instead of trying a third time.
    topicsTwin_->scopeAsks = 0;
    topicsTwin_->scopeKeys = {QStringLiteral("budget"), QStringLiteral("hiring"), QStringLiteral("hiring"), QStringLiteral("roadmap")};
    const auto [minutes, failure] = generate(request());
    EXPECT_FALSE(minutes);
    EXPECT_EQ(failure, QStringLiteral("The Session Topic changed while generating detailed notes."));
    EXPECT_EQ(payloads_.size(), 2u) << "at most two rounds";
}

// A stream that keeps going past 900 virtual seconds ends in the time-out; what arrives after it
// never reaches the partials, and the stream is withdrawn.
TEST_F(MeetingMinutesTest, AnAnswerStillStreamingAfter900SecondsTimesOut) {
    // The server may delete the exchange while the test still runs. `QPointer` turns null in that
    // case, which the checks below use in place of a dangling pointer.
    QPointer<StreamedExchange> exchange;
    // Sends one chunk and no end marker, so the stream stays open until the client leaves it.
    cloud_.setStreamRoute(usPath(), [&exchange](StreamedExchange &e) {
        exchange = &e;
        e.event(deltaChunk(QStringLiteral("# Weekly sync\n")));
    });
    int partials = 0;
    MeetingMinutesRequest r = request();
    r.onPartial = [&partials](const QString &) { ++partials; };
    auto started = start(service_->generateMinutes(r));
    // The first partial shows that the stream is up. Moving the clock earlier could let time pass
    // before the request is under way.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return partials == 1; }));
    // A chunk every 100 s keeps the stream from stalling.
    for (int second = 100; second < 900 && !started->done(); second += 100) {
        clock_->advance(std::chrono::seconds(100));
        ASSERT_TRUE(exchange);
        exchange->event(deltaChunk(QStringLiteral("- item %1\n").arg(second)));
        // Waiting for each chunk keeps clock and stream in step: after the one for 100 s there are
        // 2 partials, after the one for 800 s there are 9.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return partials == second / 100 + 1; }));
    }
    EXPECT_FALSE(started->done());
    clock_->advance(std::chrono::seconds(100));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return started->done(); }));
    EXPECT_THROW(started->result(), TimeoutError);
    const int atTimeout = partials;
    // The client may already have closed the connection, in which case no late chunk can be sent.
    // Otherwise the chunk gets 50 ms of real event handling to show whether it still reaches the
    // callback.
    if (exchange && !exchange->clientClosed()) {
        exchange->event(deltaChunk(QStringLiteral("- late\n")));
        rozi::test::processEventsFor(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(partials, atTimeout);
    // A deleted exchange counts as withdrawn too, hence the null check before the call.
    EXPECT_TRUE(rozi::test::spinUntil([&] { return !exchange || exchange->clientClosed(); }));
}

// Two identical lines in one section are kept but reported with their bucket; clean notes send no
// report.
TEST_F(MeetingMinutesTest, RepeatedLinesAreReportedToTheCrashService) {
    const QByteArray repeated = "# Weekly sync\n\n## Discussion Points\n- The team reviewed the quarterly budget numbers\n"
                                "- The team reviewed the quarterly budget numbers";
    modelAnswers(repeated);
    const auto [minutes, failure] = generate(request());
    ASSERT_TRUE(minutes) << failure.toStdString();
    // The answer comes back unchanged: repetition is measured and reported, but the cleaning does
    // not remove the second line.
    EXPECT_EQ(*minutes, QString::fromUtf8(repeated));
    const auto logs = repetitionLogs();
    ASSERT_EQ(logs.size(), 1u);
    const Json &item = logs[0].payload["items"][0];
    EXPECT_EQ(item["level"], "warn");
    // Only the extra copy counts, so two identical lines make one duplicate and fall into the
    // lowest bucket.
    EXPECT_EQ(item["attributes"]["minutes.repetition_bucket"]["value"], "1-4 lines");
    EXPECT_EQ(item["attributes"]["minutes.duplicate_lines"]["value"], 1);
    EXPECT_EQ(item["attributes"]["minutes.truncated"]["value"], false);
    // No text of the notes reaches the report.
    EXPECT_EQ(logs[0].payloadText.indexOf("quarterly"), -1);

    // Drops the report of the first run; without this the empty check at the end would find it
    // again.
    crashServer_.clear();
    modelAnswers(kFencedNotes);
    ASSERT_TRUE(generate(request()).first);
    EXPECT_TRUE(repetitionLogs().empty());
}

TEST(MeetingMinutesQuality, BucketsFollowTheDuplicateCount) {
    // The counts sit on both sides of each boundary: 4 and 5, then 19 and 20. A scan that was cut
    // short with no duplicates found gets `bounded scan`, as zero then doesn't prove that the
    // notes are free of repetition.
    for (const auto &[duplicates, truncated, bucket] :
         std::vector<std::tuple<int, bool, const char *>>{{0, true, "bounded scan"}, {1, false, "1-4 lines"}, {4, false, "1-4 lines"},
                                                          {5, false, "5-19 lines"}, {19, false, "5-19 lines"}, {20, false, "20+ lines"}}) {
        ContentRepetitionMetrics m;
        m.duplicateLines = duplicates;
        m.truncated = truncated;
        const auto attributes = MeetingMinutesService::qualityLogAttributes(m);
        // `at` throws for a missing attribute and `std::get` for one of another type, so the
        // bucket has to be present and be a string.
        EXPECT_EQ(std::get<QString>(attributes.at(QStringLiteral("minutes.repetition_bucket"))), QLatin1String(bucket)) << duplicates;
    }
}

// Each session type has its own text; any other id takes the business text; only the seller's
// debrief carries the fifth output line.
TEST(MeetingMinutesPrompt, TypeTextsEndWithTheOutputRequirements) {
    // Checked with `endsWith`, so nothing may follow these lines in a type's text, apart from the
    // fifth line of the sales debrief.
    const QString fourLines = QStringLiteral(
        "Output requirements:\n- Respond with markdown only.\n- Do not include any preamble, explanation, or closing remarks outside the "
        "markdown.\n- The first line must be a single H1 title in the form `# [Title]`.\n- Use the markdown sections and formatting "
        "described above.");
    const QString fifth = QStringLiteral("\n- This is the seller's private debrief; never frame it as a grade or a report for anyone else.");
    const QStringList types = {"business_meetings", "lecture_class", "coaching_mentoring", "recruitment_call", "job_interview_candidate",
                               "negotiation", "sales_meeting", "journalism", "spiritual_teaching", "solo_brainstorm",
                               "group_brainstorm", "personal_conversation", "medical_consultation"};
    // Collects the texts so that two types sharing one by mistake make the set smaller than the
    // list of types.
    QSet<QString> distinct;
    for (const QString &type : types) {
        SCOPED_TRACE(type.toStdString());
        const QString text = MeetingMinutesService::meetingMinutesPrompt(type);
        distinct.insert(text);
        EXPECT_TRUE(text.endsWith(type == QLatin1String("sales_meeting") ? fourLines + fifth : fourLines));
        // Compares presence with membership in the list, so the section must be in these six types
        // and must be missing from the other seven.
        EXPECT_EQ(text.contains(QStringLiteral("## People & Context")),
                  QStringList({"business_meetings", "journalism", "recruitment_call", "coaching_mentoring", "negotiation", "sales_meeting"})
                      .contains(type));
        // The type text is used without filling anything in, so a placeholder left in it would
        // reach the model as it stands.
        EXPECT_FALSE(text.contains(QStringLiteral("{transcript}")));
        EXPECT_FALSE(text.contains(QStringLiteral("{duration}")));
    }
    EXPECT_EQ(distinct.size(), types.size());
    // A custom id, an empty one and one with different capitals all fall back to the business
    // text, so ids are matched exactly.
    for (const QString &other : {QStringLiteral("custom:ct-1"), QString(), QStringLiteral("Business_Meetings")})
        EXPECT_EQ(MeetingMinutesService::meetingMinutesPrompt(other), MeetingMinutesService::meetingMinutesPrompt(QStringLiteral("business_meetings")));
}

// The cleaning of an answer, with the headings localised from an explicit catalogue.
TEST(MeetingMinutesSanitizing, AnswersAreCleanedAndHeadingsLocalised) {
    // Stands in for the app's translations, so the expected headings depend on nothing but this
    // test. An empty result means that there is no catalogue and the headings stay as they are.
    const auto german = [](const QString &code) -> std::optional<MeetingMinutesSanitizer::HeadingMap> {
        if (!code.startsWith(QLatin1String("de"))) return std::nullopt;
        // The arguments are told apart by position alone: the third replaces `Action Items` and
        // the fifth `Next steps`, as the German case below shows. Swapping two would still
        // compile.
        return MeetingMinutesSanitizer::headingMap(QStringLiteral("Tagesordnung"), QStringLiteral("Diskussionspunkte"),
                                                   QStringLiteral("Aufgaben"), QStringLiteral("Beschlüsse"),
                                                   QStringLiteral("Nächste Schritte"), QStringLiteral("Personen & Kontext"));
    };
    struct Case {
        const char *name;
        QString answer;
        const char *language;
        QString cleaned;
    };
    // In the German case a heading is replaced only when the whole line matches, with a trailing
    // colon allowed: `## Action Items:` becomes `## Aufgaben`, but `## Action items for later`
    // stays, as does `## Agenda` inside a code block. For English the colon stays as well, since
    // no heading is rewritten there. The CRLF case loses its fence but keeps its inner line ends.
    const Case cases[] = {
        {"CRLF fence", "```md\r\n# T\r\n## Agenda\r\n- a\r\n```  ", "en", "# T\r\n## Agenda\r\n- a"},
        {"LaTeX arrows become symbols", "# T\n- a $\\rightarrow$ b", "en", "# T\n- a → b"},
        {"a fence that does not close is cut at the title", "```markdown\n# T\n- a", "en", "# T\n- a"},
        {"German headings, a colon dropped", "# T\n## Action Items:\n- a\n## Action items for later\n```\n## Agenda\n```\n## Next steps",
         "de_DE", "# T\n## Aufgaben\n- a\n## Action items for later\n```\n## Agenda\n```\n## Nächste Schritte"},
        {"en-US stays as written", "# T\n## Action Items:\n- a", "en-US", "# T\n## Action Items:\n- a"},
        {"a language without a catalogue stays", "# T\n## Agenda", "xx", "# T\n## Agenda"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingMinutesSanitizer::sanitize(c.answer, QString::fromLatin1(c.language), german), c.cleaned);
    }
}

// Where detailed notes are stored and what the save reports (the cloud document only while its
// user is signed in and the session may go there; a kept-back edit when the cloud copy is behind).
TEST_F(MeetingMinutesTest, SavingReportsWhereTheNotesWent) {
    struct Case {
        const char *name;
        bool syncOn;
        bool mayUpload;
        bool cloudFails;
        // A variant because the kind of id matters: a `qint64` names a local row, while a string
        // does not, even when it reads as a number.
        QVariant sessionId;
        std::optional<QString> rowOwner;  // the local row's user: "me" for the signed-in one
        QString cloudId;
        std::optional<MinutesSaveOutcome> outcome;  // none: "Failed to save meeting minutes"
        bool rowWritten;
        bool cloudWritten;
        bool editPending;
    };
    // The real user id is known only to the fixture, so the table uses this word and the loop
    // swaps it for `uid_` when it stores the row.
    const QString me = QStringLiteral("me");
    const QVariant local = QVariant::fromValue(qint64(1));
    const QVariant text = QVariant(QStringLiteral("1"));
    const QString cloudId = QStringLiteral("fs-1");
    const std::optional<MinutesSaveOutcome> saved = MinutesSaveOutcome::saved;
    const std::optional<MinutesSaveOutcome> failed = std::nullopt;
    // The outcome tells whether the notes were stored somewhere. A text id with sync on reaches
    // the cloud and counts as saved; with sync off neither place is left, so the save fails. A
    // kept-back edit is expected only where the row was written and a valid cloud document stayed
    // behind.
    const Case cases[] = {
        // name, sync on, may upload, cloud refuses, session id, row owner, cloud id, outcome, row, cloud, edit
        {"sync on: local and cloud", true, true, false, local, me, cloudId, saved, true, true, false},
        {"sync off: kept back", false, true, false, local, me, cloudId, saved, true, false, true},
        {"upload not allowed: kept back", true, false, false, local, me, cloudId, saved, true, false, true},
        {"a row kept before sign-in", false, true, false, local, std::nullopt, cloudId, saved, true, false, true},
        {"text id with sync on: the cloud only", true, true, false, text, me, cloudId, saved, false, true, false},
        {"text id with sync off: nothing stored", false, true, false, text, me, cloudId, failed, false, false, false},
        {"another user's row: nothing stored", false, true, false, local, QStringLiteral("uid-other"), cloudId, failed, false, false,
         false},
        {"a cloud id of two segments: local only", true, true, false, local, me, QStringLiteral("fs-1/x"), saved, true, false, false},
        // Last: the refused write stays queued in the cloud client and lands once the cloud answers again.
        {"a 503 from the cloud", true, true, true, local, me, cloudId, MinutesSaveOutcome::savedLocallyCloudSyncFailed, true, false,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db_->exec("DELETE FROM sessions");
        SyncOffNotesEdits::resetForTesting();
        // Edits are also kept in the preferences under a key for each user and field. Leaving that
        // key would let the edit of one case show up as pending in the next.
        prefs_->remove(SyncOffNotesEdits::keyFor(uid_, SyncOffSessionField::MeetingMinutes));
        cloud_.clearFaults();
        // A missing owner is not equal to `me` and so passes through as NULL, and another user's
        // id is stored as given.
        putRow(1, c.rowOwner == me ? std::optional<QString>(uid_) : c.rowOwner, QStringLiteral("# Old"));
        // Row and document both start as `# Old`, so each check can tell a place that was written
        // from one that was left alone.
        cloud_.putDocument(QStringLiteral("(default)"), cloudPath(), firebase::Map{{QStringLiteral("meeting_minutes"), QStringLiteral("# Old")}});
        if (c.cloudFails) {
            // Refuses each commit, retries included, so the write can't get through while the save
            // is waiting for it.
            firebase::fake::Fault fault;
            fault.pathContains = QStringLiteral("documents:commit");
            fault.method = "POST";
            fault.times = -1;
            cloud_.addFault(fault);
        }
        // The service reads both through callbacks, so they have to be set before the save starts,
        // but the service need not be made again.
        syncOn_ = c.syncOn;
        mayUpload_ = c.mayUpload;

        const auto [outcome, failure] = save(c.sessionId, QStringLiteral("# New"), c.cloudId, nullptr, c.cloudFails);
        EXPECT_EQ(outcome, c.outcome);
        if (!c.outcome) {
            EXPECT_EQ(failure, QStringLiteral("Failed to save meeting minutes"));
        }
        EXPECT_EQ(rowMinutes(1), Json(c.rowWritten ? "# New" : "# Old"));
        EXPECT_EQ(cloudMinutes(), c.cloudWritten ? QStringLiteral("# New") : QStringLiteral("# Old"));
        EXPECT_EQ(minutesEditPending(), c.editPending);
    }
}

TEST_F(MeetingMinutesTest, TeamTopicSavesGoThroughTheirScopeOnly) {
    putRow(1, uid_, QStringLiteral("# Old"));
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "dropped" : "kept");
        // A new scope for each round, so that `saved` holds just what this save handed over.
        auto scope = std::make_shared<rozi::test::TeamArtifactScopeTwin>();
        scope->discard = discard;
        const auto [outcome, failure] = save(QVariant::fromValue(qint64(1)), QStringLiteral("# New"), QStringLiteral("fs-1"), scope);
        EXPECT_EQ(outcome, discard ? MinutesSaveOutcome::discarded : MinutesSaveOutcome::saved);
        ASSERT_EQ(scope->saved.size(), discard ? 0u : 1u);
        if (!discard) {
            EXPECT_EQ(scope->saved[0].minutes, QStringLiteral("# New"));
            // The scope receives the minutes alone. Title and recap stay unset, which is different
            // from passing empty texts for them.
            EXPECT_FALSE(scope->saved[0].title);
            EXPECT_FALSE(scope->saved[0].recap);
        }
        // Row and cloud stay untouched in both rounds, kept or dropped: with a scope given, the
        // personal places are passed over. No document was put into the cloud, so a stray write
        // there would show up as one.
        EXPECT_EQ(rowMinutes(1), Json("# Old"));
        EXPECT_EQ(cloudMinutes(), QStringLiteral("<no document>"));
    }
}

// The stored notes of the signed-in user's own rows only.
TEST_F(MeetingMinutesTest, ReadingGivesOnlyTheUsersOwnNotes) {
    putRow(1, uid_, QStringLiteral("# Mine"));
    putRow(2, QStringLiteral("uid-other"), QStringLiteral("# Theirs"), QStringLiteral("fs-2"));
    // This row belongs to the user but has no notes. It has to read as no value, just like a
    // missing row or another user's row, so the caller can't tell these apart.
    putRow(3, uid_, std::nullopt, QStringLiteral("fs-3"));
    putRow(4, std::nullopt, QStringLiteral("# Before sign-in"), QStringLiteral("fs-4"));
    EXPECT_EQ(run(service_->getMinutes(1)), QStringLiteral("# Mine"));
    EXPECT_EQ(run(service_->getMinutes(2)), std::nullopt);
    EXPECT_EQ(run(service_->getMinutes(3)), std::nullopt);
    // A row without an owner was kept before sign-in and is readable by the signed-in user.
    EXPECT_EQ(run(service_->getMinutes(4)), QStringLiteral("# Before sign-in"));
    EXPECT_EQ(run(service_->getMinutes(99)), std::nullopt);
}

TEST(MeetingMinutesToasts, EachOutcomeHasItsToast) {
    const auto saved = MeetingMinutesService::saveOutcomeToast(MinutesSaveOutcome::saved);
    // The result is optional, so it has to be checked before the fields are read.
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->success);
    EXPECT_EQ(saved->description, QStringLiteral("Meeting minutes generated successfully"));
    const auto local = MeetingMinutesService::saveOutcomeToast(MinutesSaveOutcome::savedLocallyCloudSyncFailed);
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->success);
    EXPECT_EQ(local->description, QStringLiteral("Meeting notes were saved on this device but could not be synced to the cloud."));
    // Discarded notes give no toast at all, so callers have to handle an empty result.
    EXPECT_FALSE(MeetingMinutesService::saveOutcomeToast(MinutesSaveOutcome::discarded));
}

// The neighbours are required: a service made without them is refused instead of saving nowhere.
TEST(MeetingMinutesConstruction, IsRefusedWithoutNeighbours) {
    // Both lines pass the same kind of model requests, so the environment alone decides. The
    // refusal comes from the constructor, before any notes could be generated and lost.
    EXPECT_THROW(MeetingMinutesService(assistant::makeLlmModelRequests(), MeetingMinutesService::Environment{}), std::invalid_argument);
    EXPECT_NO_THROW(MeetingMinutesService(assistant::makeLlmModelRequests(), rozi::test::noMeetingMinutesNeighbours()));
}

}  // namespace
