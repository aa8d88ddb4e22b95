// A press end to end over the loopback cloud: after the 10-second wait one "highlight_analysis"
// request through the cloud proxy, then the highlight in the local table (with the user's id), in
// the user's cloud collection and at the head of the list; a refused cloud write keeps the row
// without a cloud id and takes the entry off the list again, an unavailable server only delays it.
#include "features/assistant/llm_model_requests.h"
#include "support/highlight_sources_twin.h"
#include "support/highlight_capture_sources_twin.h"
#include "features/highlights/highlight_controller.h"

#include "app/features/assistant/llm_gateway_fixture.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/history/session_history_schema.h"
#include "core/ai/llm_exception.h"
#include "features/meeting_ai/highlight_analysis_service.h"
#include "ui/theme/toast_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

using namespace llm_test;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Test bed for a real HighlightController wired to a real SQLite file and the fake cloud of the
// base fixture. Both scripts hold closures that read the members below at call time, so a test
// changes sync_, sessionId_ or deleteWhileAnalysed_ and the next call sees it. The HTTP route
// plays the language model and records what reached the proxy, while rows(), documents() and
// highlights() give the three places a test compares.
class HighlightCaptureStore : public GatewayFixture {
protected:
    // The order matters: the base creates app_, cloud_, clock_ and uid_, the app is registered
    // before the regional service is initialised, and the tables exist before insertSession()
    // writes its row.
    void SetUp() override {
        GatewayFixture::SetUp();
        ToastOverlay::setCurrent(&toasts_);
        firebase::FirebaseApp::setInstance(app_.get());
        RegionalFirestoreService::setApp(app_.get());
        run(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
        db_ = std::make_unique<SQLite::Database>((dir_.path() + QStringLiteral("/sessions.db")).toStdString(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        session_schema::createSessionsTable(*db_);
        session_schema::createHighlightsTable(*db_);
        session_schema::runStartupChecks(*db_);
        insertSession(4);

        HighlightSourcesTwin::Script e;
        e.currentUid = [this] { return app_->auth().currentUid(); };
        e.database = [this] { return db_.get(); };
        e.isCloudSyncEnabled = [this] { return sync_; };
        // A database is handed out for the test's own user and null for another uid, so a write
        // aimed at another account has no cloud to go to.
        e.regionalDatabaseFor = [this](QString uid) -> firebase::Firestore * {
            return uid == uid_ ? RegionalFirestoreService::instance().firestore : nullptr;
        };
        highlights_ = std::make_unique<HighlightController>(std::move(e));

        HighlightCaptureSourcesTwin::Script c;
        c.isSessionActive = [] { return true; };
        // The session follows sessionId_, so insertSession() alone moves later presses to a new
        // session. The date is worked out on each call as 95 minutes before the current virtual
        // time; a press therefore gets a time index of 95 * 60 * 1000 = 5,700,000 ms however far
        // the clock has run.
        c.currentSession = [this] {
            return std::optional<Json>(Json{{"id", sessionId_},
                                            {"firestore_id", sessionCloudId().toStdString()},
                                            {"date", clock_->now().addSecs(-95 * 60).toString(Qt::ISODateWithMs).toStdString()}});
        };
        // The sentence with its space is 35 characters, so 35 copies make 1,225, which are cut to
        // 1,200. That is long enough to give a quote that is not the whole transcript.
        c.liveTranscript = [] {
            QString text;
            while (text.size() < 1200) text += QStringLiteral("The harbour budget moves to March. ");
            return text.left(1200);
        };
        c.signedInUid = [this] { return app_->auth().currentUid(); };
        // The request goes through the actual analysis service, so prompt building, the proxy call
        // and the parsing of the reply are part of what these tests cover.
        c.analyse = [this](QString quote, QString transcript, std::optional<QString> cloudId, QString id) {
            return analysis_.generateAnalysis(std::move(quote), std::move(transcript), std::move(cloudId), std::move(id));
        };
        c.isCancellation = [](const std::exception_ptr &error) { return LlmErrorMessageResolver::isCancellation(error); };
        c.failureDescription = [](const std::exception_ptr &error) { return highlightCaptureErrorDescription(error); };
        c.isCloudSyncEnabled = [this] { return sync_; };
        // Upload is permitted for any session here, which leaves sync_ as the switch that decides
        // whether a cloud copy is made.
        c.mayUpload = [](QString, std::optional<qint64>, std::optional<QString>) -> QCoro::Task<bool> { co_return true; };
        highlights_->setCaptureSources(c);

        // Runs while the analysis request is being served. The request is recorded first, then the
        // session may be deleted, and the reply still goes out, so the controller gets a good
        // analysis for a session that no longer exists.
        cloud_.setHttpRoute(usPath(), [this](const firebase::fake::RecordedRequest &request) {
            proxied_.push_back(Json::parse(request.body.toStdString()));
            // The empty check makes the delete happen once per round, even if a second request
            // should arrive.
            if (deleteWhileAnalysed_ && deletions_.empty()) deleteSession();
            const Json note = {{"title", "Budget moves to March"},
                               {"cleaned_quote", "The harbour budget moves to March."},
                               {"main_idea", "The budget date moved."},
                               {"insight", "Plans follow the money."}};
            // The note is dumped to a string before it goes into "content": the model's answer is
            // JSON text inside the JSON reply, and the service has to parse it a second time.
            const Json reply = {{"choices", Json::array({{{"message", {{"content", note.dump()}}}}})}};
            return firebase::fake::HttpReply{200, QByteArray::fromStdString(reply.dump()), "application/json", {}};
        });
    }
    // The controller goes first because its closures use the database, the app and analysis_; the
    // base, which owns the app and the cloud, is torn down last.
    void TearDown() override {
        highlights_.reset();
        ToastOverlay::setCurrent(nullptr);
        RegionalFirestoreService::reset();
        RegionalFirestoreService::setApp(nullptr);
        firebase::FirebaseApp::setInstance(nullptr);
        GatewayFixture::TearDown();
    }

    // Presses the button, lets the 10 virtual seconds pass and waits for the capture to end.
    void pressAndSettle() {
        // proxied_ must be empty on entry, or the check after 9 seconds fails on an old request; a
        // test that presses twice clears it in between.
        highlights_->captureHighlight();
        clock_->advance(9s);
        QCoreApplication::processEvents();
        EXPECT_TRUE(proxied_.empty()) << "asked before the wait ended";
        clock_->advance(1s);
        // An ASSERT here returns from this helper and not from the calling test, so after a
        // timeout the caller still runs its own checks.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            clock_->advance(100ms);  // the cloud client's retries wait on the virtual clock
            return highlights_->pendingCaptureCount() == 0;
        }));
    }
    // One stored highlight. firestoreId is nullopt for SQL NULL, which keeps "no cloud copy" apart
    // from an empty string.
    struct Row {
        QString userId;
        std::optional<QString> firestoreId;
        qint64 timeIndex;
        QString title;
    };
    std::vector<Row> rows() {
        std::vector<Row> out;
        SQLite::Statement q(*db_, "SELECT user_id, firestore_id, time_index, title FROM highlights ORDER BY id");
        while (q.executeStep())
            out.push_back({QString::fromStdString(q.getColumn(0).getString()),
                           q.getColumn(1).isNull() ? std::nullopt : std::optional<QString>(QString::fromStdString(q.getColumn(1).getString())),
                           q.getColumn(2).getInt64(), QString::fromStdString(q.getColumn(3).getString())});
        return out;
    }
    // Paths of the documents in the user's highlight collection; the last part of a path is the
    // document id, which the first test compares with the row.
    QStringList documents() { return cloud_.documentPaths(QStringLiteral("(default)"), "users/" + uid_ + "/highlights/"); }
    // The live session's row; the highlights name it.
    void insertSession(qint64 id) {
        // Set before the binds, because sessionCloudId() derives the cloud id from it:
        // insertSession(11) stores "s-cloud-11", while session 4 has the plain "s-cloud".
        sessionId_ = id;
        SQLite::Statement session(*db_, "INSERT INTO sessions(id, user_id, firestore_id, date) VALUES (?, ?, ?, ?)");
        session.bind(1, static_cast<int64_t>(id));
        session.bind(2, uid_.toStdString());
        session.bind(3, sessionCloudId().toStdString());
        session.bind(4, clock_->now().addSecs(-95 * 60).toString(Qt::ISODateWithMs).toStdString());
        session.exec();
    }
    QString sessionCloudId() const { return sessionId_ == 4 ? QStringLiteral("s-cloud") : QStringLiteral("s-cloud-%1").arg(sessionId_); }
    // The live session deleted as the session store deletes one: its row and its highlight rows at
    // once, then the highlights' own removal from the list and the cloud, started without waiting.
    void deleteSession() {
        // Both SQL deletes are finished before the controller hears of the session, so a capture
        // still under way finds neither the session row nor its highlights.
        SQLite::Statement row(*db_, "DELETE FROM sessions WHERE id = ?");
        row.bind(1, static_cast<int64_t>(sessionId_));
        row.exec();
        SQLite::Statement rows(*db_, "DELETE FROM highlights WHERE session_id = ?");
        rows.bind(1, static_cast<int64_t>(sessionId_));
        rows.exec();
        // The tasks are kept so the test can run them to their end before it looks at the cloud.
        // The session is named by its local id and then by its cloud id, since a highlight carries
        // both.
        deletions_.push_back(highlights_->deleteHighlightsForSession(sessionId_));
        deletions_.push_back(highlights_->deleteHighlightsForFirestoreSession(sessionCloudId()));
    }

    ToastOverlay toasts_;
    std::unique_ptr<SQLite::Database> db_;
    std::unique_ptr<HighlightController> highlights_;
    HighlightAnalysisService analysis_{assistant::makeLlmModelRequests()};
    bool sync_ = true;
    std::vector<Json> proxied_;
    qint64 sessionId_ = 4;
    bool deleteWhileAnalysed_ = false;
    // Doubles as the mark that this round's delete has happened; it must be cleared before the
    // next round or no delete is triggered from the route or the observer.
    std::vector<QCoro::Task<void>> deletions_;
};

TEST_F(HighlightCaptureStore, APressIsAnalysedOnceAndStoredInTheTableTheCloudAndTheList) {
    pressAndSettle();
    ASSERT_EQ(proxied_.size(), 1u);
    // The request type is searched for in the whole dump, so the check does not depend on where
    // the proxy envelope holds it.
    EXPECT_NE(proxied_[0].dump().find("\"highlight_analysis\""), std::string::npos);
    EXPECT_NE(proxied_[0]["body"]["messages"][0]["content"].get<std::string>().find("<raw_quote>"), std::string::npos);

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].userId, uid_);
    // 95 minutes in milliseconds, measured at the press; the 10 seconds of waiting are not part of
    // it.
    EXPECT_EQ(stored[0].timeIndex, 5'700'000);
    EXPECT_EQ(stored[0].title, QStringLiteral("Budget moves to March"));
    ASSERT_TRUE(stored[0].firestoreId);
    const QStringList docs = documents();
    ASSERT_EQ(docs.size(), 1);
    // The id saved in the row is the id of the document, so a later delete or update can find the
    // cloud copy from the table.
    EXPECT_TRUE(docs.front().endsWith(*stored[0].firestoreId));
    const firebase::Map doc = *cloud_.document(QStringLiteral("(default)"), docs.front());
    // The exact count catches a field added to or dropped from the cloud document, which checks on
    // single fields would miss.
    EXPECT_EQ(doc.size(), 10);
    EXPECT_TRUE(doc.value(u"timestamp").toString().endsWith(u'Z'));
    EXPECT_EQ(doc.value(u"sessionFirestoreId").toString(), QStringLiteral("s-cloud"));
    ASSERT_EQ(highlights_->highlights().size(), 1u);
    EXPECT_EQ(highlights_->highlights().front().firestoreId, *stored[0].firestoreId);
}

// A refusal is final: the row stays without a cloud id and the entry leaves the list. An
// unavailable server is not: the write waits queued and lands on the retry.
TEST_F(HighlightCaptureStore, ACloudWriteTheServerRefusesKeepsOnlyTheRowAndAnUnavailableOneLandsLater) {
    struct Case {
        const char *name;
        int status;
        bool stored;
    };
    const std::vector<Case> cases{{"refused", 403, false}, {"unavailable_once", 503, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The table is emptied so that rows() holds this round's row alone. The in-memory list is
        // left as it is, which is why its size is compared with listedBefore.
        SQLite::Statement(*db_, "DELETE FROM highlights").exec();
        highlights_->setSelectedHighlight(std::nullopt);
        toasts_.clear();
        proxied_.clear();
        firebase::fake::Fault fault;
        fault.method = "POST";
        fault.pathContains = ":commit";
        fault.status = c.status;
        if (c.status == 403)
            fault.body = R"({"error":{"code":403,"message":"Missing or insufficient permissions.","status":"PERMISSION_DENIED"}})";
        // The fault hits one commit. With 503 the retry meets a healthy server and the write
        // lands; with 403 one answer is enough, as it is not retried.
        fault.times = 1;
        cloud_.addFault(fault);
        const std::size_t listedBefore = highlights_->highlights().size();
        pressAndSettle();
        const auto stored = rows();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].userId, uid_);
        EXPECT_EQ(stored[0].firestoreId.has_value(), c.stored);
        // Refused: the list goes from 0 back to 0. Unavailable: it goes from 0 to 1.
        EXPECT_EQ(highlights_->highlights().size(), listedBefore + (c.stored ? 1 : 0));
        std::vector<QString> descriptions;
        for (const QString &id : toasts_.ids()) descriptions.push_back(toasts_.card(id)->description);
        const bool toldUser = std::find(descriptions.begin(), descriptions.end(),
                                        QStringLiteral("Failed to capture highlight. Please try again.")) != descriptions.end();
        EXPECT_EQ(toldUser, !c.stored);
    }
}

// A delete of the session wins over a press made before it, wherever the capture is when the
// delete comes: nothing of the highlight stays in the table, the cloud or the list, and the user
// is told of no failure.
TEST_F(HighlightCaptureStore, ASessionDeletedDuringTheCaptureKeepsNoHighlight) {
    // The three points at which the delete can overtake the capture: before the model is asked,
    // while it is answering, and while the document is on its way to the cloud.
    enum class When { wait, analysis, upload };
    struct Case {
        const char *name;
        When when;
    };
    const Case cases[] = {{"during_the_wait", When::wait}, {"during_the_analysis", When::analysis}, {"during_the_upload", When::upload}};
    // Rounds use sessions 11, 12 and 13, so a round cannot pass or fail because of ids that an
    // earlier round deleted.
    qint64 session = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insertSession(++session);
        deletions_.clear();
        toasts_.clear();
        deleteWhileAnalysed_ = c.when == When::analysis;
        if (c.when == When::upload) {
            // The highlight's write arrives, the delete runs, and only then does the write land.
            firebase::fake::Fault late;
            // The commit is held for 300 ms, which lets the delete run between the arrival of the
            // write and its effect. Without the delay the document could land before there was
            // anything to race.
            late.kind = firebase::fake::Fault::Kind::Delay;
            late.method = "POST";
            late.pathContains = ":commit";
            late.delayMs = 300;
            cloud_.addFault(late);
            cloud_.setRequestObserver([this](const firebase::fake::RecordedRequest &request) {
                // Narrowed to commits that touch a highlight, and to the first of them, so the
                // delete's own commits do not start another delete.
                if (request.path.contains(":commit") && request.body.contains("/highlights/") && deletions_.empty()) deleteSession();
            });
        }
        highlights_->captureHighlight();
        if (c.when == When::wait) {
            // Halfway through the 10 seconds; the 10 that follow bring the total to 15, past the
            // end of the wait.
            clock_->advance(5s);
            deleteSession();
        }
        clock_->advance(10s);
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            clock_->advance(100ms);
            return highlights_->pendingCaptureCount() == 0;
        }));
        ASSERT_FALSE(deletions_.empty()) << "the session was deleted";
        // The cloud removal must be complete before documents() is read, otherwise a document
        // about to be removed would count as left behind.
        for (QCoro::Task<void> &deletion : deletions_) rozi::test::runTask(std::move(deletion));
        // Taken off before the next round, where the observer would otherwise delete the session
        // at a moment that round did not choose.
        cloud_.setRequestObserver(nullptr);
        EXPECT_TRUE(rows().empty());
        EXPECT_TRUE(documents().isEmpty()) << documents().join(u' ').toStdString();
        EXPECT_TRUE(highlights_->highlights().empty());
        std::vector<QString> titles;
        for (const QString &id : toasts_.ids()) titles.push_back(toasts_.card(id)->title);
        EXPECT_EQ(std::count(titles.begin(), titles.end(), QStringLiteral("Error")), 0);
    }
}

TEST_F(HighlightCaptureStore, WithCloudSyncOffOnlyTheRowAndTheListGetTheHighlight) {
    sync_ = false;
    pressAndSettle();
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    // No cloud id is stored as NULL in the row, while the list entry below shows the same state as
    // an empty string.
    EXPECT_FALSE(stored[0].firestoreId);
    EXPECT_TRUE(documents().isEmpty());
    ASSERT_EQ(highlights_->highlights().size(), 1u);
    EXPECT_TRUE(highlights_->highlights().front().firestoreId.isEmpty());
}

}  // namespace
