// Capture of highlights in virtual time over a scripted App: the quote cut from the press's
// transcript, the 10-second wait, one analysis per press, the store for the account of the press,
// the upload decision with its analytics and webhook, and the failures that end only their own
// capture.
#include "features/highlights/highlight_controller.h"
#include "support/highlight_capture_sources_twin.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "support/run_task.h"
#include "support/scripted_highlight_store.h"
#include "ui/theme/toast_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <deque>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// ----------------------------------------------------------------------------- the quote

struct QuoteCase {
    const char *name;
    QString transcript;
    // The expected quote exactly as returned, so a case also fixes whether the ends are trimmed.
    QString want;
};

// `n` characters of filler words without any sentence end.
QString words(qsizetype n) {
    // The filler is 19 characters long and is repeated, then cut, so the result has exactly n
    // characters and may end inside a word or on a space. It starts with a letter, which lets the
    // cases below count positions exactly.
    QString out;
    while (out.size() < n) out += QStringLiteral("and then we talked ");
    return out.left(n);
}

std::vector<QuoteCase> quoteCases() {
    std::vector<QuoteCase> cases;
    // 1 + 478 + 1 = 480 characters. Being under 500 it is expected back whole, with its outer
    // spaces, unlike the longer cases, whose results are trimmed.
    const QString short480 = QStringLiteral(" ") + words(478) + QStringLiteral(" ");
    cases.push_back({"at_most_500_is_itself_untrimmed", short480, short480});
    // 1,200 characters whose last sentence end before position 700 ends at 640.
    const QString head = words(638) + QStringLiteral(". ");
    // 638 + 2 + 560 = 1,200, so the last 500 characters begin at 700. The sentence around that
    // point starts at 640, and the quote grows back to it: 560 characters instead of 500.
    const QString tail = words(560);
    cases.push_back({"starts_at_the_sentence_the_last_500_begin_in", head + tail, tail.trimmed()});
    // With nowhere to start a sentence the quote does not fall back to 500 characters or take the
    // whole text; it is the longest permitted length, 2,000, before trimming.
    const QString noEnds = words(5000);
    cases.push_back({"without_sentence_ends_the_last_2000", noEnds, noEnds.right(2000).trimmed()});
    // The sentence starts at 1,000 of 5,000, so going back to it would give 4,000 characters; the
    // limit moves the start to 3,000 instead.
    const QString earlyEnd = words(998) + QStringLiteral(". ") + words(4000);
    cases.push_back({"a_far_sentence_end_is_capped_at_2000", earlyEnd, earlyEnd.right(2000).trimmed()});
    // A sentence end followed by a no-break space counts; the quote starts right after it.
    const QString nbsp = words(690) + QStringLiteral("!") + QChar(0x00A0) + words(509);
    cases.push_back({"no_break_space_ends_a_sentence", nbsp, nbsp.mid(692).trimmed()});
    // An empty transcript gives an empty quote and no error; the capture turns that into its own
    // message after the wait.
    cases.push_back({"empty_is_empty", QString(), QString()});
    return cases;
}

class HighlightQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(HighlightQuote, IsCutFromTheEndOfTheTranscript) {
    const QuoteCase &c = GetParam();
    EXPECT_EQ(highlight_capture::extractQuote(c.transcript), c.want);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(HighlightCapture, HighlightQuote, ::testing::ValuesIn(quoteCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HighlightCaptureQuote, ALongTranscriptNeverGivesLessThan500CharactersBeforeTrimming) {
    // The text has 3,002 characters, so the last 500 begin at 2,502. Sentence starts at 522 and
    // 902 are more than 2,000 from the end, 1,402 is within reach at 1,600, and 2,602 lies too
    // late: starting there would leave 400 characters.
    for (qsizetype end : {520, 900, 1400, 2600}) {
        const QString t = words(end) + QStringLiteral(". ") + words(3000 - end);
        const QString quote = highlight_capture::extractQuote(t);
        EXPECT_GE(quote.size(), 498) << end;  // 500 less what trimming takes
        EXPECT_LE(quote.size(), 2000) << end;
        // Wherever the start falls, the quote must run to the end of what was said.
        EXPECT_TRUE(t.trimmed().endsWith(quote)) << end;
    }
}

// ----------------------------------------------------------------------------- the press

struct CancelledError : std::runtime_error {
    // Derives from the same base as the scripted disk error, so telling a cancellation from a
    // failure depends on this exact type and not on catching std::runtime_error.
    CancelledError() : std::runtime_error("cancelled") { }
};

// The arguments of one analysis request, kept to show that they come from the moment of the press.
struct AnalysisCall {
    QString quote;
    QString transcript;
    std::optional<QString> sessionFirestoreId;
    QString sessionId;
};

// One call of the store, with the highlight as it was handed over, before the store gave it ids.
struct StoreCall {
    Highlight highlight;
    QString uid;
    bool upload;
};

// Drives a controller whose surroundings are scripted: the sources and the store are closures over
// the members below, read at call time, so a test can change the account, the session or the
// transcript in the middle of a capture. The calls are recorded in vectors, and the two events can
// hold a capture at the analysis or at the upload decision.
class HighlightCaptureFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ToastOverlay::setCurrent(&toasts_);
        // Fixed once, 95 minutes before the clock's first value. A press after some virtual time
        // therefore gets a larger time index: 5 seconds later it is 5,705,000.
        const QDateTime start = clock_->now().addSecs(-95 * 60);
        session_ = Json{{"id", 7}, {"firestore_id", "cloud-7"}, {"date", start.toString(Qt::ISODateWithMs).toStdString()},
                        {"topic_id", nullptr}};
        HighlightCaptureSourcesTwin::Script e;
        e.isSessionActive = [this] { return active_; };
        e.currentSession = [this] { return session_; };
        e.liveTranscript = [this] { return transcript_; };
        e.signedInUid = [this] { return uid_; };
        e.analyse = [this](QString quote, QString transcript, std::optional<QString> cloudId, QString id) -> QCoro::Task<HighlightAnalysis> {
            // Recorded before the possible hold, so a test can see that the analysis has started
            // while it is still unanswered.
            analyses_.push_back({quote, transcript, cloudId, id});
            if (holdAnalysis_) co_await *holdAnalysis_;
            // Read after the hold, so a test may also decide on the cancellation while the
            // analysis is waiting.
            if (cancelAnalysis_) throw CancelledError();
            co_return HighlightAnalysis{QStringLiteral("Friday release"), QStringLiteral("We ship Friday."), QStringLiteral("The date is fixed."),
                                        QStringLiteral("Fixed dates focus work.")};
        };
        e.isCancellation = [](const std::exception_ptr &error) {
            // An exception_ptr can be examined only by rethrowing it; whatever is not a
            // CancelledError falls through to false and counts as a failure.
            try {
                std::rethrow_exception(error);
            } catch (const CancelledError &) {
                return true;
            } catch (...) {
            }
            return false;
        };
        e.failureDescription = [](const std::exception_ptr &) { return QStringLiteral("Failed to capture highlight. Please try again."); };
        e.isCloudSyncEnabled = [this] { return cloud_; };
        e.mayUpload = [this](QString uid, std::optional<qint64> localId, std::optional<QString> cloudId) -> QCoro::Task<bool> {
            // The question is recorded before the hold, and eligible_ is read after it, so the
            // answer is the one in force when the event is set.
            eligibilityAsked_.push_back({uid, localId, cloudId});
            if (holdUpload_) co_await *holdUpload_;
            co_return eligible_;
        };
        e.logHighlightSaved = [this](bool hasTopic, bool cloud) { saved_.push_back({hasTopic, cloud}); };
        e.createHighlightEvent = [this](Json row) -> QCoro::Task<void> {
            webhooks_.push_back(std::move(row));
            co_return;
        };
        // Stands in for the local table and the cloud write. A failing call is recorded too, so
        // stores_ counts attempts, not successes.
        controller_.store = [this](Highlight h, QString uid, bool upload) -> QCoro::Task<Highlight> {
            stores_.push_back({h, uid, upload});
            // Each call uses up one entry from the front, and an empty queue means success. {true,
            // false} fails the first store and lets the second through.
            if (!storeFailures_.empty() && storeFailures_.front()) {
                storeFailures_.pop_front();
                throw std::runtime_error("disk I/O error");
            }
            if (!storeFailures_.empty()) storeFailures_.pop_front();
            // Ids are the number of calls so far: the first store gives local id "1" and, when
            // uploaded, "doc-1". Clearing stores_ starts the numbering again.
            h.localId = QString::number(stores_.size());
            if (upload) h.firestoreId = QStringLiteral("doc-%1").arg(stores_.size());
            co_return h;
        };
        controller_.setCaptureSources(e);
        // Keeps the count at each change signal, so a test can check the whole course, such as 1,
        // 2, 1, 0, and not just the final value.
        QObject::connect(&controller_, &HighlightController::pendingCaptureCountChanged,
                         [this] { counts_.push_back(controller_.pendingCaptureCount()); });
    }
    void TearDown() override { ToastOverlay::setCurrent(nullptr); }

public:  // the cases' arrangements reach the script
    // Moves virtual time on in small steps, letting the loop run the tasks that wake.
    void advance(std::chrono::milliseconds span) {
        // 250 ms become steps of 100, 100 and 50. After each step the event loop runs, so a task
        // that wakes continues close to its due time; in one big jump it would wake with the clock
        // already at the end.
        for (auto left = span; left > 0ms; left -= 100ms) {
            clock_->advance(std::min(left, std::chrono::milliseconds(100)));
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }
    // Titles and descriptions of the toasts shown since the last call.
    std::vector<std::pair<QString, QString>> takeToasts() {
        // The overlay is cleared as it is read, so a second call returns just what came later;
        // tests also call it to drop toasts they do not care about.
        std::vector<std::pair<QString, QString>> out;
        for (const QString &id : toasts_.ids())
            if (const auto *card = toasts_.card(id)) out.emplace_back(card->title, card->description);
        toasts_.clear();
        return out;
    }

    // Declared ahead of the controller, so virtual time is in place before the controller is built
    // and lasts until after it is destroyed.
    ScopedVirtualClock clock_;
    ToastOverlay toasts_;
    rozi::test::ScriptedStoreHighlights controller_;
    bool active_ = true;
    // Optional, as the App may have no session. The cases replace it or edit fields in it, and
    // later presses see the change.
    std::optional<Json> session_;
    QString transcript_ = words(1200);
    QString uid_ = QStringLiteral("ann");
    bool cloud_ = false;
    bool eligible_ = true;
    // Null lets the analysis answer at once. A waiting capture refers to the event itself, so set
    // it and let the capture finish before resetting the pointer.
    std::shared_ptr<AsyncEvent> holdAnalysis_;
    std::shared_ptr<AsyncEvent> holdUpload_;  // set: the upload decision waits for it
    bool cancelAnalysis_ = false;
    std::deque<bool> storeFailures_;  // per store, in order: true fails it

    std::vector<AnalysisCall> analyses_;
    std::vector<StoreCall> stores_;
    std::vector<std::tuple<QString, std::optional<qint64>, std::optional<QString>>> eligibilityAsked_;
    std::vector<std::pair<bool, bool>> saved_;
    std::vector<Json> webhooks_;
    std::vector<int> counts_;
};

TEST_F(HighlightCaptureFixture, APressIsAnalysedFromItsOwnSnapshotAfterTenSecondsAndStoredForItsUser) {
    // A copy is needed because transcript_ is extended below, while the capture is still waiting.
    const QString atPress = transcript_;
    const QDateTime pressed = clock_->now();
    controller_.captureHighlight();
    EXPECT_EQ(controller_.pendingCaptureCount(), 1);
    EXPECT_EQ(takeToasts(), (std::vector<std::pair<QString, QString>>{
                                {QStringLiteral("Saving Highlight"), QStringLiteral("Your highlight will be available shortly.")}}));
    transcript_ += QStringLiteral(" Later talk that the press never saw.");

    // 9,900 ms stay just under the 10 seconds and the next 200 cross it, which pins the wait to a
    // window of 0.2 seconds.
    advance(9900ms);
    EXPECT_TRUE(analyses_.empty()) << "analysed before the 10 s wait ended";
    advance(200ms);
    ASSERT_EQ(analyses_.size(), 1u);
    EXPECT_EQ(analyses_[0].transcript, atPress);
    EXPECT_EQ(analyses_[0].quote, highlight_capture::extractQuote(atPress));
    EXPECT_EQ(analyses_[0].sessionFirestoreId, QStringLiteral("cloud-7"));
    EXPECT_EQ(analyses_[0].sessionId, QStringLiteral("7"));

    ASSERT_EQ(stores_.size(), 1u);
    const Highlight &h = stores_[0].highlight;
    EXPECT_EQ(stores_[0].uid, QStringLiteral("ann"));
    EXPECT_FALSE(stores_[0].upload);
    // The highlight reaches the store without ids; the local one and the cloud one are both given
    // there.
    EXPECT_FALSE(h.localId);
    EXPECT_TRUE(h.firestoreId.isEmpty());
    EXPECT_EQ(h.localSessionId, QStringLiteral("7"));
    EXPECT_EQ(h.sessionFirestoreId, QStringLiteral("cloud-7"));
    // The time is that of the press and not of the store some 10 seconds later, and timeIndex is
    // counted from the same moment.
    EXPECT_EQ(h.timestamp, pressed);
    EXPECT_EQ(h.timeIndex, 5'700'000);  // 95 minutes from the start; paused minutes count too
    EXPECT_EQ(h.rawQuote, analyses_[0].quote);
    EXPECT_EQ(h.title, QStringLiteral("Friday release"));
    EXPECT_EQ(h.cleanedQuote, QStringLiteral("We ship Friday."));
    EXPECT_EQ(h.mainIdea, QStringLiteral("The date is fixed."));
    EXPECT_EQ(h.aiInsight, QStringLiteral("Fixed dates focus work."));
    EXPECT_EQ(controller_.pendingCaptureCount(), 0);
    // One signal when the press is taken and one when it ends, with no repeats between them.
    EXPECT_EQ(counts_, (std::vector<int>{1, 0}));
    // Success is silent: the toast at the press is the sole message the user gets.
    EXPECT_TRUE(takeToasts().empty());
}

TEST_F(HighlightCaptureFixture, TwoPressesFiveSecondsApartMakeTwoHighlightsEachWithItsOwnSnapshot) {
    controller_.captureHighlight();
    advance(5000ms);
    transcript_ = words(3000);
    controller_.captureHighlight();
    // The first capture is due 10 seconds after the start and the second at 15, so 20 seconds in
    // total cover both.
    advance(15000ms);
    ASSERT_EQ(stores_.size(), 2u);
    EXPECT_EQ(analyses_[0].transcript, words(1200));
    EXPECT_EQ(analyses_[1].transcript, words(3000));
    // The index follows the presses, which were 5 seconds apart, and both were measured from the
    // same session start.
    EXPECT_EQ(stores_[1].highlight.timeIndex - stores_[0].highlight.timeIndex, 5000);
    EXPECT_EQ(counts_, (std::vector<int>{1, 2, 1, 0}));
}

// One capture failing leaves the others waiting: they are still stored.
TEST_F(HighlightCaptureFixture, AFailedCaptureEndsOnlyItself) {
    // The first store fails and the second succeeds, in the order in which the waits end.
    storeFailures_ = {true, false};
    controller_.captureHighlight();
    advance(3000ms);
    controller_.captureHighlight();
    takeToasts();
    // The clock now stands at 11 seconds: the first capture was due at 10, the second is due at
    // 13.
    advance(8000ms);  // the first is stored (and fails) while the second still waits
    EXPECT_EQ(takeToasts(), (std::vector<std::pair<QString, QString>>{
                                {QStringLiteral("Error"), QStringLiteral("Failed to capture highlight. Please try again.")}}));
    EXPECT_EQ(controller_.pendingCaptureCount(), 1);
    advance(3000ms);
    ASSERT_EQ(stores_.size(), 2u);
    EXPECT_EQ(controller_.pendingCaptureCount(), 0);
    EXPECT_EQ(counts_, (std::vector<int>{1, 2, 1, 0}));
    // Two stores were tried and one was saved; the failed one must not be reported as a saved
    // highlight.
    EXPECT_EQ(saved_.size(), 1u) << "analytics for the failed store";
}

// The highlight belongs to the account of the press: a switch during the analysis stores nothing
// in the other account, and a sign-out during the wait ends the capture there.
TEST_F(HighlightCaptureFixture, AnAccountChangeDuringACaptureStoresNothing) {
    holdAnalysis_ = std::make_shared<AsyncEvent>();
    controller_.captureHighlight();
    // The wait is over and the analysis has been asked for, but the event holds its answer, so the
    // switch below falls inside the analysis.
    advance(10100ms);
    ASSERT_EQ(analyses_.size(), 1u);
    uid_ = QStringLiteral("bob");
    holdAnalysis_->set();
    advance(100ms);
    EXPECT_TRUE(stores_.empty());
    EXPECT_EQ(controller_.pendingCaptureCount(), 0);

    // The second part needs an unheld analysis. The first capture has already ended, so nothing
    // waits on the event any more.
    holdAnalysis_.reset();
    uid_ = QStringLiteral("ann");
    controller_.captureHighlight();
    advance(4000ms);
    // The sign-out itself must bring the count to zero at 4 seconds, without waiting for the
    // remaining 6.
    rozi::test::runTask(controller_.resetUserData());
    EXPECT_EQ(controller_.pendingCaptureCount(), 0);
    // 4 + 7 = 11 seconds, past the moment at which the dropped capture would have asked for its
    // analysis. The count of 1 below is left from the first part.
    advance(7000ms);
    EXPECT_EQ(analyses_.size(), 1u) << "a capture of a signed-out account went on after its wait";
    EXPECT_TRUE(stores_.empty());

    // The account changes while the upload decision is awaited: nothing is stored, and the account
    // now signed in is not told of a failed capture it never made.
    takeToasts();
    // Sync has to be on for the upload decision to be asked for at all; with it off the capture
    // would go straight to the store.
    cloud_ = true;
    holdUpload_ = std::make_shared<AsyncEvent>();
    controller_.captureHighlight();
    advance(10100ms);
    ASSERT_EQ(eligibilityAsked_.size(), 1u);
    // Drops the "Saving Highlight" toast of ann's press, so that what is read later was shown
    // after the switch to bob.
    takeToasts();
    uid_ = QStringLiteral("bob");
    holdUpload_->set();
    advance(100ms);
    EXPECT_TRUE(stores_.empty());
    EXPECT_TRUE(takeToasts().empty());
    EXPECT_EQ(controller_.pendingCaptureCount(), 0);
}

// Two kinds of refusal are told apart by when they speak. Without a session or a row id the press
// ends at once with an error and no "Saving" toast. An empty transcript is accepted at first and
// reported after the wait, and a cancelled analysis ends without a word.
TEST_F(HighlightCaptureFixture, PressesThatCannotBeCapturedSayWhyOrStayQuiet) {
    struct Case {
        const char *name;
        std::function<void(HighlightCaptureFixture &)> arrange;
        std::vector<std::pair<QString, QString>> toastsAfterPress;
        std::vector<std::pair<QString, QString>> toastsAfterWait;
        // Number of analysis requests expected: 0 shows that the capture stopped before the model
        // was asked, 1 that it got that far.
        std::size_t analyses;
    };
    const std::pair<QString, QString> saving{QStringLiteral("Saving Highlight"), QStringLiteral("Your highlight will be available shortly.")};
    const std::vector<Case> cases{
        {"no_active_session", [](auto &f) { f.active_ = false; },
         {{QStringLiteral("Error"), QStringLiteral("No active session to capture highlight from")}}, {}, 0},
        {"no_session_row_id", [](auto &f) { f.session_ = Json{{"firestore_id", "cloud-7"}}; },
         {{QStringLiteral("Error"), QStringLiteral("Failed to capture highlight. Please try again.")}}, {}, 0},
        {"nothing_said_yet", [](auto &f) { f.transcript_.clear(); }, {saving},
         {{QStringLiteral("Error"), QStringLiteral("No recent conversation to highlight")}}, 0},
        {"analysis_cancelled", [](auto &f) { f.cancelAnalysis_ = true; }, {saving}, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so what an earlier case changed is put back before the next
        // one is arranged; the session is restored at the end of the round.
        active_ = true;
        transcript_ = words(1200);
        cancelAnalysis_ = false;
        analyses_.clear();
        const std::optional<Json> keptSession = session_;
        // Must come after the resets above and before the press, because the press takes its
        // snapshot of session and transcript at once.
        c.arrange(*this);
        controller_.captureHighlight();
        EXPECT_EQ(takeToasts(), c.toastsAfterPress);
        advance(10100ms);
        EXPECT_EQ(takeToasts(), c.toastsAfterWait);
        EXPECT_EQ(analyses_.size(), c.analyses);
        // None of these cases may leave a stored highlight, whatever point it reached.
        EXPECT_TRUE(stores_.empty());
        EXPECT_EQ(controller_.pendingCaptureCount(), 0);
        session_ = keptSession;
    }
}

// A controller never given the App's sources has no session to capture from; null sources are refused.
TEST(HighlightCaptureSourcesGiven, WithoutTheAppsSourcesAPressFindsNoSessionAndNullIsRefused) {
    HighlightController controller;
    ToastOverlay toasts;
    ToastOverlay::setCurrent(&toasts);
    controller.captureHighlight();
    EXPECT_EQ(controller.pendingCaptureCount(), 0);
    // Null is refused with an exception both here and in the constructor below, so a mistake in
    // the wiring shows at start-up and not at the first press.
    EXPECT_THROW(controller.setCaptureSources(nullptr), std::invalid_argument);
    EXPECT_THROW(HighlightController(std::shared_ptr<HighlightController::Sources>()), std::invalid_argument);
    // The toast of the refused press is dismissed while the overlay is still current; the overlay
    // is a local object and must be unregistered before it goes.
    ToastService::dismissAll();
    ToastOverlay::setCurrent(nullptr);
}

// Without an active session a press is still taken while another capture waits.
TEST_F(HighlightCaptureFixture, AWaitingCaptureAdmitsAPressAfterTheSessionStopped) {
    controller_.captureHighlight();
    advance(2000ms);
    // The same press without a waiting capture gives "No active session"; here the first capture,
    // 2 seconds into its wait, is what lets the second one in.
    active_ = false;
    controller_.captureHighlight();
    // 2 + 11 = 13 seconds, past the end of the second wait at 12.
    advance(11000ms);
    EXPECT_EQ(stores_.size(), 2u);
}

// Sync and eligibility both have to agree before a cloud copy is made. The webhook follows that
// result, while the analytics report the sync setting itself: with sync on and the session not
// eligible, nothing is uploaded but the second flag is still true.
TEST_F(HighlightCaptureFixture, TheUploadDecisionGovernsTheCloudCopyTheWebhookAndTheAnalytics) {
    struct Case {
        const char *name;
        bool cloud;
        bool eligible;
        Json topicId;
        // With sync off the answer cannot matter, so the question must not be asked.
        bool asksEligibility;
        bool upload;
        std::pair<bool, bool> analytics;  // has_topic, cloud_sync_enabled
    };
    const std::vector<Case> cases{
        {"sync_off", false, true, nullptr, false, false, {false, false}},
        {"sync_on_not_eligible", true, false, nullptr, true, false, {false, true}},
        {"sync_on_eligible_with_topic", true, true, 12, true, true, {true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Also restarts the store's numbering, which is why the webhook of the last case carries
        // "1" and "doc-1" although it is the third capture.
        stores_.clear();
        saved_.clear();
        webhooks_.clear();
        eligibilityAsked_.clear();
        cloud_ = c.cloud;
        eligible_ = c.eligible;
        (*session_)["topic_id"] = c.topicId;
        controller_.captureHighlight();
        advance(10100ms);
        ASSERT_EQ(stores_.size(), 1u);
        EXPECT_EQ(stores_[0].upload, c.upload);
        EXPECT_EQ(eligibilityAsked_.size(), c.asksEligibility ? 1u : 0u);
        if (c.asksEligibility)
            EXPECT_EQ(eligibilityAsked_[0], std::make_tuple(QStringLiteral("ann"), std::optional<qint64>(7), std::optional<QString>("cloud-7")));
        // Saved highlights are reported whether or not they are uploaded, once per capture.
        EXPECT_EQ(saved_, (std::vector<std::pair<bool, bool>>{c.analytics}));
        ASSERT_EQ(webhooks_.size(), c.upload ? 1u : 0u);
        if (c.upload) {
            // The cloud id exists only after the store has returned, so finding it here shows that
            // the webhook is sent from the stored highlight and not from the one handed in.
            EXPECT_EQ(webhooks_[0]["firestore_id"], "doc-1");
            EXPECT_EQ(webhooks_[0]["id"], "1");
            EXPECT_EQ(webhooks_[0]["title"], "Friday release");
        }
    }
}

}  // namespace
