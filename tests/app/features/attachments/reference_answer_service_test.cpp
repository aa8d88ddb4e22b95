// The reference scope around a live-suggestion request: what makes it stale while the request
// runs (stop, pause, session, provider, sign-in, run token, the files it used), what passes
// through unchanged, and the waits of drain and reset on virtual time.
#include "features/attachments/ports.h"
#include "features/attachments/app_services.h"
#include "features/attachments/reference_answer_service.h"
#include "core/ai/llm_exception.h"
#include "runtime/clock.h"
#include "runtime/service_registry.h"
#include "support/attachment_sources_twin.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// One request run inside the scope: it records what it was handed, reports its passages, and
// waits until the test releases it.
struct HeldRequest {
    // Set before the coroutine first suspends, so start() can check it as soon as startTask() has
    // returned.
    bool ran = false;
    // Empty when the request ran unscoped. It is kept after the request has ended, so a test can
    // still ask whether the finished scope counts as current.
    std::optional<ReferenceShownHistory> history;
    // Must be filled before the request starts, because runHeld() reads it once, ahead of its
    // wait. An unscoped request ignores it.
    std::vector<ReferencePassage> passages;
    // While this is unset the request stays parked and its scope counts as running. A test may
    // also set it beforehand, and the request then runs straight through.
    AsyncEvent release;
    // Rethrown after the release, so the error comes later than whatever the test changed while
    // the request was parked.
    std::exception_ptr failWith;
};

// Takes the request as a shared pointer by value: the coroutine frame then owns a share and can
// still read `release` and `failWith` after the caller's scope has moved on.
QCoro::Task<void> runHeld(std::shared_ptr<HeldRequest> request, std::optional<ReferenceShownHistory> history) {
    request->ran = true;
    request->history = history;
    if (history && !request->passages.empty()) {
        // The passages are retained before the request parks itself. A test that has its task back
        // from start() can therefore check the open watches or change the files at once.
        QCoro::Task<void> retaining = history->retainSources(request->passages);
        co_await std::move(retaining);
    }
    co_await request->release;
    if (request->failWith) std::rethrow_exception(request->failWith);
}

// Wraps the request as the action the service calls. The service decides whether a history is
// passed; `std::nullopt` means the action runs without a scope.
std::function<QCoro::Task<void>(std::optional<ReferenceShownHistory>)> held(std::shared_ptr<HeldRequest> request) {
    return [request](std::optional<ReferenceShownHistory> history) { return runHeld(request, std::move(history)); };
}

// Turns the outcome of a task into one comparable value: no error gives `std::nullopt`, an
// LLMException gives its code, another standard exception gives its text. The LLMException handler
// stands first so that its code is preferred to its text.
std::optional<QString> codeOf(const std::exception_ptr &error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const LLMException &e) {
        // An error without a code still needs a value of its own, since `std::nullopt` already
        // stands for success.
        return e.code().value_or(QStringLiteral("<no code>"));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

// The attachment id and the ordinal form the pair looked up in `twin_.current`; the parent is the
// id under which changes are watched and fired.
ReferencePassage passage(const QString &attachment, int ordinal, const QString &parent) {
    return ReferencePassage{attachment, ordinal, QStringLiteral("topic"), parent, QStringLiteral("Budget table")};
}

// Members are public so that the case tables can change the world while a request runs.
class ReferenceScope : public ::testing::Test {
public:
    // Installs the virtual clock before the service exists, so that the waits of drain and reset
    // run on time the test moves itself. The key describes an active session, from which each
    // stale case departs in one point.
    void SetUp() override {
        Clock::setInstance(&clock_);
        key_.localId = 7;
        key_.cloudId = QStringLiteral("cloud-7");
        key_.sessionType = QStringLiteral("business_meetings");
        key_.llmApi = QStringLiteral("portkey");
        key_.active = true;
        service_ = std::make_unique<ReferenceAnswerService>(
            ReferenceAnswerService::Collaborators{.runTokens = twin_, .sources = twin_, .scope = scope_});
    }
    // Undoes SetUp() in reverse: the registry is emptied while the service, whose raw pointer one
    // test hands out, still exists, and the clock is taken away last.
    void TearDown() override {
        registry().removeAll();
        service_.reset();
        Clock::setInstance(nullptr);
    }

    // Runs the request inside the service and expects it to have been entered by the time the task
    // is returned. The tests rely on this, as they read `request->history` on the next line.
    std::unique_ptr<rozi::test::Started<void>> start(const std::shared_ptr<HeldRequest> &request) {
        auto task = rozi::test::startTask(service_->withShownHistory(held(request)));
        EXPECT_TRUE(request->ran);
        return task;
    }
    // Lets the parked request go, turns the event loop until its task is done and returns the
    // outcome as codeOf() tells it, so `std::nullopt` means it ended without an error.
    std::optional<QString> finish(const std::shared_ptr<HeldRequest> &request, rozi::test::Started<void> &task) {
        request->release.set();
        EXPECT_TRUE(rozi::test::spinUntil([&] { return task.done(); }));
        return codeOf(task.error());
    }

    // The clock, the twin and the scope source are declared ahead of `service_`, which refers to
    // them, so they are destroyed after it.
    VirtualClock clock_;
    rozi::test::AttachmentSourcesTwin twin_;
    // Read anew at each userId() call, so assigning to it in the middle of a request signs the
    // user out or switches the account.
    QString uid_ = QStringLiteral("ann");
    ReferenceScopeKey key_;
    // The scope's source: the fixture's user and key.
    struct FixtureScope : ReferenceAnswerService::ScopeSource {
        // The source keeps no values of its own. It looks through this pointer at each call, which
        // is how a change to the fixture reaches a scope that is already running.
        ReferenceScope *fixture;
        explicit FixtureScope(ReferenceScope *fixture) : fixture(fixture) {}
        QString userId() const override { return fixture->uid_; }
        ReferenceScopeKey scopeKey() const override { return fixture->key_; }
        // The code given here is the one that tests expect from finish() when a scope went stale,
        // which tells the scope's own cancellation apart from an error of the request.
        std::exception_ptr cancellationError() const override {
            return std::make_exception_ptr(LLMException::local(QStringLiteral("local_generation_cancelled")));
        }
    } scope_{this};
    std::unique_ptr<ReferenceAnswerService> service_;
};

// Two causes leave the service without a run token: no signed-in user, and stopped attachment
// work. In both the action still runs, gets no history, and has no scope that could end it as
// cancelled.
TEST_F(ReferenceScope, WithoutARunTokenTheRequestRunsUnscopedAndNeverFailsAsCancelled) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "attachment work stopped" : "nobody signed in");
        // One cause at a time: in the stopped case the user stays signed in, in the other case the
        // work is not stopped.
        uid_ = stopped ? QStringLiteral("ann") : QString();
        twin_.stopped = stopped;
        auto request = std::make_shared<HeldRequest>();
        auto task = start(request);
        EXPECT_FALSE(request->history.has_value());
        // A scoped request would end as cancelled after this call, as the stale cases show. This
        // one has no scope, so it must still end without an error.
        service_->invalidate();
        EXPECT_EQ(finish(request, *task), std::nullopt);
    }
    // The port runs the action unscoped while no service is registered.
    auto request = std::make_shared<HeldRequest>();
    // Released in advance, because runTask() waits for the end and nobody could release the
    // request meanwhile.
    request->release.set();
    rozi::test::runTask(attachments::withReferenceScope(held(request)));
    EXPECT_TRUE(request->ran);
    EXPECT_FALSE(request->history.has_value());
}

// The baseline for the stale cases: with nothing changed the scope is current, its signal is unset
// and it counts as one piece of running work. The end of the request alone takes the count back to
// 0 and makes the history no longer current.
TEST_F(ReferenceScope, AnUnchangedScopeHandsAnEmptyShownBlockAndEndsWithTheRequest) {
    auto request = std::make_shared<HeldRequest>();
    auto task = start(request);
    ASSERT_TRUE(request->history.has_value());
    EXPECT_EQ(request->history->prompt, QString());
    EXPECT_TRUE(request->history->isCurrent());
    EXPECT_FALSE(request->history->invalidated->isSet());
    EXPECT_EQ(service_->runningWorkCount(), 1);
    EXPECT_EQ(finish(request, *task), std::nullopt);
    EXPECT_EQ(service_->runningWorkCount(), 0);
    EXPECT_FALSE(request->history->isCurrent()) << "a scope that has ended is never current again";
    EXPECT_TRUE(rozi::test::runTask(service_->shownAnswers()).isEmpty());
}

struct StaleCase {
    const char *name;
    // Applied while the request is parked. It gets the fixture, so it can act through the service
    // or alter the user, the key or the twin.
    std::function<void(ReferenceScope &)> change;
    bool invalidates;  // the invalidation signal fires (withdrawing the request at once)
};

class ReferenceScopeStale : public ReferenceScope, public ::testing::WithParamInterface<StaleCase> {};

// Being stale and being signalled are separate things. In the "pause" case the flag in the key
// flips, isCurrent() turns false and the signal stays unset, yet the request that then returns
// normally is still ended as cancelled. Both are checked before the release, while the scope is
// still open.
TEST_P(ReferenceScopeStale, AChangeDuringTheRequestEndsItAsCancelled) {
    auto request = std::make_shared<HeldRequest>();
    auto task = start(request);
    ASSERT_TRUE(request->history.has_value());
    GetParam().change(*this);
    EXPECT_FALSE(request->history->isCurrent());
    EXPECT_EQ(request->history->invalidated->isSet(), GetParam().invalidates);
    EXPECT_EQ(finish(request, *task), QStringLiteral("local_generation_cancelled"));
    EXPECT_EQ(service_->runningWorkCount(), 0);
}

// The first two entries act on the service, which fires the signal. The others change what the
// scope source or the twin reports; nobody is told, and the difference shows when the scope is
// next compared.
const StaleCase kStaleCases[] = {
    {"stop", [](ReferenceScope &t) { rozi::test::runTask(t.service_->stop()); }, true},
    {"invalidate", [](ReferenceScope &t) { t.service_->invalidate(); }, true},
    {"pause", [](ReferenceScope &t) { t.key_.paused = true; }, false},
    {"stopping", [](ReferenceScope &t) { t.key_.stopping = true; }, false},
    {"other_session", [](ReferenceScope &t) { t.key_.localId = 8; }, false},
    {"session_type", [](ReferenceScope &t) { t.key_.sessionType = QStringLiteral("sales_meeting"); }, false},
    {"custom_type_snapshot", [](ReferenceScope &t) { t.key_.customSessionTypeSnapshot = QStringLiteral("{}"); }, false},
    {"provider", [](ReferenceScope &t) { t.key_.llmApi = QStringLiteral("local"); }, false},
    {"local_model", [](ReferenceScope &t) { t.key_.localSelectedModel = QStringLiteral("tiny"); }, false},
    {"ai_choice_generation", [](ReferenceScope &t) { t.key_.aiProcessingGeneration = 3; }, false},
    {"sign_out", [](ReferenceScope &t) { t.uid_.clear(); }, false},
    {"account_switch", [](ReferenceScope &t) { t.uid_ = QStringLiteral("bob"); }, false},
    {"attachment_run_ended", [](ReferenceScope &t) { ++t.twin_.generation; }, false},
};

// The case name becomes part of the test's name, so it must be unique in the table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Reference, ReferenceScopeStale, ::testing::ValuesIn(kStaleCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Staleness seen by comparison is not remembered: paused true gives not current, paused false
// gives current again, and the request ends without an error. What counts is the state at the end.
TEST_F(ReferenceScope, AChangeUndoneBeforeTheEndLeavesTheScopeCurrent) {
    auto request = std::make_shared<HeldRequest>();
    auto task = start(request);
    key_.paused = true;
    EXPECT_FALSE(request->history->isCurrent());
    key_.paused = false;
    EXPECT_TRUE(request->history->isCurrent());
    EXPECT_EQ(finish(request, *task), std::nullopt);
}

// Without an error of its own this request would end as cancelled after the stop. The error it
// throws takes precedence, so the caller learns the real reason.
TEST_F(ReferenceScope, AFailedRequestPassesOnItsOwnErrorEvenWhenTheScopeWentStale) {
    auto request = std::make_shared<HeldRequest>();
    request->failWith = std::make_exception_ptr(LLMException(QStringLiteral("Reference request expired"), false,
                                                             QStringLiteral("reference_request_expired")));
    auto task = start(request);
    rozi::test::runTask(service_->stop());
    EXPECT_EQ(finish(request, *task), QStringLiteral("reference_request_expired"));
    EXPECT_EQ(service_->runningWorkCount(), 0) << "the failed scope still ends its source work";
}

// Two files under two parents are current, but the request retains a passage of one. The test
// changes the unused file first and the used one second, and expects the scope to react to the
// second alone.
TEST_F(ReferenceScope, AChangedUsedFileInvalidatesAndAnUnrelatedParentDoesNot) {
    const QString used = QStringLiteral("topic-1");
    const QString other = QStringLiteral("topic-2");
    twin_.current = {{QStringLiteral("att-1"), 0}, {QStringLiteral("att-9"), 3}};
    auto request = std::make_shared<HeldRequest>();
    request->passages = {passage(QStringLiteral("att-1"), 0, used)};
    auto task = start(request);
    ASSERT_TRUE(request->history.has_value());
    EXPECT_TRUE(request->history->isCurrent()) << "the recorded passage is current";
    EXPECT_EQ(twin_.openWatches(used), 1);
    EXPECT_EQ(twin_.openWatches(other), 0) << "only the parents the prompt used are watched";

    // Another file of another parent goes away: nothing this request used.
    twin_.current.remove({QStringLiteral("att-9"), 3});
    // No watch is open on this parent, so the event reaches no one in the scope.
    twin_.fireChanged(other);
    EXPECT_TRUE(request->history->isCurrent());
    EXPECT_FALSE(request->history->invalidated->isSet());

    // The used file changes: its passage is no longer current.
    twin_.current.remove({QStringLiteral("att-1"), 0});
    // The passage was taken out before the event is fired, because the event makes the scope look
    // at the files again and it must then find the passage gone.
    twin_.fireChanged(used);
    EXPECT_TRUE(rozi::test::spinUntil([&] { return request->history->invalidated->isSet(); }));
    EXPECT_FALSE(request->history->isCurrent());
    EXPECT_EQ(finish(request, *task), QStringLiteral("local_generation_cancelled"));
    EXPECT_EQ(twin_.openWatches(used), 0) << "the scope's subscriptions end with it";
}

// The attachments' stop erases files once drain() is over; a request that has not returned yet
// must not start reading them again from a change event.
TEST_F(ReferenceScope, AStopEndsTheChangeStreamsOfRunningScopesAtOnce) {
    const QString used = QStringLiteral("topic-1");
    twin_.current = {{QStringLiteral("att-1"), 0}};
    auto request = std::make_shared<HeldRequest>();
    request->passages = {passage(QStringLiteral("att-1"), 0, used)};
    auto task = start(request);
    ASSERT_EQ(twin_.openWatches(used), 1);
    // Remembered before the stop, so that a read caused by the later event would show as a higher
    // count.
    const int captures = twin_.captures;

    rozi::test::runTask(service_->stop());
    EXPECT_EQ(twin_.openWatches(used), 0) << "the stop cancels the subscriptions, the request is still running";
    twin_.fireChanged(used);
    // Gives a queued revalidation its chance to run. Without this turn of the event loop an
    // unchanged count could just mean that the read had not happened yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(twin_.captures, captures) << "no revalidation reads the attachments after the stop";

    EXPECT_EQ(finish(request, *task), QStringLiteral("local_generation_cancelled"));
}

// No event is fired here: isCurrent() has to look at the files itself, so emptying the twin is
// enough to turn it false and to cancel the request at its end.
TEST_F(ReferenceScope, AFileChangedWithoutAnEventIsSeenByTheCurrencyTest) {
    twin_.current = {{QStringLiteral("att-1"), 0}};
    auto request = std::make_shared<HeldRequest>();
    request->passages = {passage(QStringLiteral("att-1"), 0, QStringLiteral("topic-1"))};
    auto task = start(request);
    EXPECT_TRUE(request->history->isCurrent());
    twin_.current.clear();
    EXPECT_FALSE(request->history->isCurrent());
    EXPECT_EQ(finish(request, *task), QStringLiteral("local_generation_cancelled"));
}

struct SourceFailureCase {
    const char *name;
    std::function<void(rozi::test::AttachmentSourcesTwin &)> before;  // before the passages are recorded
    std::function<void(rozi::test::AttachmentSourcesTwin &)> during;  // while the request runs
};

class ReferenceScopeSourceFailure : public ReferenceScope, public ::testing::WithParamInterface<SourceFailureCase> {};

// A source that fails is treated like a source that changed: the request is not thrown out of
// retainSources(), but the scope is invalidated and the end is the usual cancellation. Either hook
// of a case may be null and is then skipped.
TEST_P(ReferenceScopeSourceFailure, InvalidatesTheScopeInsteadOfFailingTheRequest) {
    twin_.current = {{QStringLiteral("att-1"), 0}};
    if (GetParam().before) GetParam().before(twin_);
    auto request = std::make_shared<HeldRequest>();
    request->passages = {passage(QStringLiteral("att-1"), 0, QStringLiteral("topic-1"))};
    auto task = start(request);
    ASSERT_FALSE(task->done()) << "recording the passages never fails the request";
    if (GetParam().during) GetParam().during(twin_);
    EXPECT_TRUE(rozi::test::spinUntil([&] { return request->history->invalidated->isSet(); }));
    EXPECT_EQ(finish(request, *task), QStringLiteral("local_generation_cancelled"));
}

// The first two cases fail while the passages are being recorded, the last two after that, through
// the change stream of the parent.
const SourceFailureCase kSourceFailureCases[] = {
    {"passage_gone_when_recorded", [](rozi::test::AttachmentSourcesTwin &t) { t.current.clear(); }, nullptr},
    {"store_fails_when_recorded", [](rozi::test::AttachmentSourcesTwin &t) { t.failCaptures = true; }, nullptr},
    {"change_stream_error", nullptr, [](rozi::test::AttachmentSourcesTwin &t) { t.fireFailed(QStringLiteral("topic-1")); }},
    {"store_fails_on_change",
     nullptr,
     [](rozi::test::AttachmentSourcesTwin &t) {
         // Switched on once recording has succeeded, so the read that fails is the one set off by
         // the change event on the next line.
         t.failCaptures = true;
         t.fireChanged(QStringLiteral("topic-1"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Reference, ReferenceScopeSourceFailure, ::testing::ValuesIn(kSourceFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The drain waits for the scopes it finds when called. The first request is among them and holds
// it; the second is opened afterwards and is still running when the drain ends. Waiting for it too
// could keep a drain open as long as new requests arrive.
TEST_F(ReferenceScope, DrainWaitsForTheScopesRunningAtTheCall) {
    rozi::test::runTask(service_->drain());  // nothing runs: at once

    auto first = std::make_shared<HeldRequest>();
    auto firstTask = start(first);
    auto draining = rozi::test::startTask(service_->drain());
    auto second = std::make_shared<HeldRequest>();
    auto secondTask = start(second);
    // Lets the drain get as far as it can before the test claims that it is still waiting.
    QCoreApplication::processEvents();
    EXPECT_FALSE(draining->done());
    EXPECT_EQ(finish(first, *firstTask), std::nullopt);
    EXPECT_TRUE(rozi::test::spinUntil([&] { return draining->done(); })) << "a scope opened after the call is not waited for";
    EXPECT_FALSE(secondTask->done());
    EXPECT_EQ(finish(second, *secondTask), std::nullopt);
}

TEST_F(ReferenceScope, ResetEndsEveryScopeAndWaitsAtMostTwoSecondsForAHangingRequest) {
    auto hanging = std::make_shared<HeldRequest>();
    auto task = start(hanging);
    const qint64 started = clock_.monotonicMs();
    // The virtual clock moves 100 ms at each step of the wait, so the limit of 2,000 ms is reached
    // after 20 steps without real time passing.
    rozi::test::runTaskAdvancing(service_->resetUserData(), [this] { clock_.advance(100ms); });
    // Together with the next check this demands exactly 2,000 ms: no longer than the limit, and no
    // early return while the request hangs.
    EXPECT_LE(clock_.monotonicMs() - started, 2'000);
    EXPECT_GE(clock_.monotonicMs() - started, 2'000) << "the reset waited for the running request up to its limit";
    EXPECT_TRUE(hanging->history->invalidated->isSet());
    EXPECT_EQ(finish(hanging, *task), QStringLiteral("local_generation_cancelled"));

    // With nothing running it does not wait at all.
    const qint64 idle = clock_.monotonicMs();
    // A clock that has not moved proves that no step of waiting took place.
    rozi::test::runTaskAdvancing(service_->resetUserData(), [this] { clock_.advance(100ms); });
    EXPECT_EQ(clock_.monotonicMs(), idle);
}

// The ports other features call, answered by the service start-up hands over: a scoped request,
// the stop of a timer re-evaluation, and the attachments' stop before an account's files are erased.
TEST_F(ReferenceScope, ThePortsReachTheServiceStartUpHandsOver) {
    // Hands over the plain pointer; the fixture's `service_` stays the owner, which is why
    // TearDown() empties the registry before it destroys the service.
    attachments::installReferenceAnswers(service_.get());
    ReferenceAnswerService *registered = service_.get();

    auto request = std::make_shared<HeldRequest>();
    // Started through the port instead of start(), so the path from the free function to the
    // handed-over service is what gets tested.
    auto task = rozi::test::startTask(attachments::withReferenceScope(held(request)));
    ASSERT_TRUE(request->history.has_value()) << "the request runs inside a scope";
    rozi::test::runTask(attachments::stopReferenceScopes());
    EXPECT_TRUE(request->history->invalidated->isSet());
    EXPECT_EQ(finish(request, *task), QStringLiteral("local_generation_cancelled"));

    // A request that does not end holds the attachments' stop for at most 2 s.
    auto hanging = std::make_shared<HeldRequest>();
    auto hangingTask = rozi::test::startTask(attachments::withReferenceScope(held(hanging)));
    const qint64 started = clock_.monotonicMs();
    rozi::test::runTaskAdvancing(attachments::stop(), [this] { clock_.advance(100ms); });
    // The hanging request uses up the whole limit, 20 steps of 100 ms. The stop then returns
    // although the request is still parked, and the request ends as cancelled when it is released
    // later.
    EXPECT_EQ(clock_.monotonicMs() - started, 2'000);
    EXPECT_TRUE(hanging->history->invalidated->isSet());
    EXPECT_EQ(finish(hanging, *hangingTask), QStringLiteral("local_generation_cancelled"));
    EXPECT_EQ(registered->runningWorkCount(), 0);
}

}  // namespace
