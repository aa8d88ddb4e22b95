// The rolling summary and the reference scopes over the real session history store, as the app
// wires them: a chunk's state lands in the live row's local column and survives a reload of the
// row; a session started while a chunk runs keeps its own row untouched; and a reference scope
// opened for one live row is stale once another row is current.
#include "app/features/history/session_history_fixture.h"

#include "core/ai/llm_request.h"
#include "core/ai/llm_exception.h"
#include "runtime/async_event.h"
#include "runtime/service_registry.h"
#include "shell/live_context_wiring.h"
#include "shell/session_history_wiring.h"

#include <gtest/gtest.h>
#include "support/session_history_neighbours_twin.h"
#include "support/transcript_summary_live_session_twin.h"

namespace {

using rozi::test::runTask;
using rozi::test::spinUntil;

struct HeldModel {
    int requests = 0;
    std::shared_ptr<AsyncEvent> gate = std::make_shared<AsyncEvent>();
    static QCoro::Task<QString> answer(HeldModel *self, QString, Request) {
        ++self->requests;
        const std::shared_ptr<AsyncEvent> gate = self->gate;
        co_await *gate;
        co_return QStringLiteral("Ana opened the budget review.");
    }
};

// A signed-in store registered as the app's history store; the registry owns it from then on.
struct RegisteredStore : rozi::test::StoreFixture {
    SessionHistoryController *history = nullptr;

    RegisteredStore() {
        account->uid = QStringLiteral("user-a");
        SessionHistoryController::Options options;
        options.ports = session_history_wiring::storePorts();
        options.cloud = {account, cloudSync, keptBack};
        options.databaseDirectory = databaseDirectory();
        auto neighbours = SessionHistoryNeighboursTwin::make();
        neighbours->liveSessionCloudIdFor = [](const QString &) { return QStringLiteral("unused"); };
        neighbours->device = [] { return std::optional<QString>(QStringLiteral("device-1")); };
        options.neighbours = neighbours;
        auto owned = std::make_unique<SessionHistoryController>(std::move(options));
        runTask(owned->initDatabase());
        history = registry().put(std::move(owned));
    }
    ~RegisteredStore() { registry().removeAll(); }

    void startSession(const char *cloudId) {
        SessionHistoryController::NewSession s;
        s.uploadAdmission = true;
        s.firestoreId = QString::fromLatin1(cloudId);
        s.sessionType = QStringLiteral("business_meetings");
        s.transcriptSource = QStringLiteral("whisper");
        runTask(history->startNewSession(s));
        ASSERT_TRUE(history->currentSession().has_value());
    }
    std::optional<std::string> storedState(const char *cloudId) {
        SQLite::Statement q(history->database(), "SELECT transcript_summary_state FROM sessions WHERE firestore_id = ?");
        q.bind(1, cloudId);
        if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
        return q.getColumn(0).getString();
    }
};

TEST(LiveContextWiring, TheSummaryStateIsStoredInTheLiveRowAndNeverInARowStartedDuringTheChunk) {
    RegisteredStore f;
    HeldModel model;
    QString transcript(15'000, QLatin1Char('a'));
    TranscriptSummaryLiveSessionTwin::Script environment{.base = transcriptSummaryLiveSession({.history = f.history})};
    environment.liveTranscript = [&transcript] { return transcript; };
    TranscriptSummaryService summary([&model](QString intent, Request request) { return HeldModel::answer(&model, intent, request); },
                                     environment);

    // One chunk for session A, completed while A is live.
    f.startSession("cloud-a");
    summary.maybeGenerateSummary();
    ASSERT_TRUE(spinUntil([&] { return model.requests == 1; }));
    model.gate->set();
    ASSERT_TRUE(spinUntil([&] { return !summary.isGenerationInProgress(QStringLiteral("cloud-a")); }));
    const auto storedA = f.storedState("cloud-a");
    ASSERT_TRUE(storedA.has_value());
    const auto stateA = TranscriptSummaryState::fromDatabaseString(QString::fromStdString(*storedA));
    ASSERT_TRUE(stateA.has_value());
    EXPECT_EQ(stateA->summarizedUpToPosition, 10'000);
    EXPECT_TRUE(summary.contextForCurrentSession(QString(16'000, QLatin1Char('a'))).isSummarized)
        << "the in-memory live row carries the new state";

    // The next chunk of A is still running when session B starts.
    model.gate = std::make_shared<AsyncEvent>();
    transcript = QString(30'000, QLatin1Char('a'));
    summary.maybeGenerateSummary();
    ASSERT_TRUE(spinUntil([&] { return model.requests == 2; }));
    f.startSession("cloud-b");
    model.gate->set();
    ASSERT_TRUE(spinUntil([&] { return !summary.isGenerationInProgress(QStringLiteral("cloud-a")); }));
    EXPECT_EQ(f.storedState("cloud-b"), std::nullopt) << "the new row is left alone";
    EXPECT_EQ(f.storedState("cloud-a"), storedA) << "the old row keeps what it had";
    EXPECT_FALSE(summary.contextForCurrentSession(QString(30'000, QLatin1Char('a'))).isSummarized);
}

TEST(LiveContextWiring, AReferenceScopeOfOneLiveRowIsStaleOnceAnotherIsCurrent) {
    RegisteredStore f;
    f.startSession("cloud-a");
    const std::unique_ptr<ReferenceAnswerService::ScopeSource> scope = referenceScopeSource({.history = f.history});
    const ReferenceAnswerService::ScopeSource &source = *scope;
    const ReferenceScopeKey first = source.scopeKey();
    EXPECT_EQ(first.cloudId, QStringLiteral("cloud-a"));
    ASSERT_TRUE(first.localId.has_value());
    EXPECT_EQ(first.sessionType, QStringLiteral("business_meetings"));
    EXPECT_TRUE(source.scopeKey() == first);
    f.startSession("cloud-b");
    EXPECT_FALSE(source.scopeKey() == first);

    // The shipped cancellation is the language model's "cancelled" kind.
    try {
        std::rethrow_exception(source.cancellationError());
    } catch (const LLMException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("local_generation_cancelled"));
        EXPECT_EQ(LlmErrorMessageResolver::kindFor(e), QStringLiteral("cancelled"));
    }
}

}  // namespace
