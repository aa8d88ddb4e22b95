/*
 * Runs the overview model against scripted coroutines that count requests, record what is stored
 * or copied, and can sign another account in at a chosen step. A generation passes from the
 * context to the stream, in some failures on to a one-shot request, then to the store and back to
 * the topic's owner. Tests set the fake's fields first, run the task while virtual time advances,
 * then read the outcome from the fake, the toasts and the model. The account guard is
 * process-wide, so the fixture signs in its own account before it builds the model.
 */
#include <QSignalSpy>
// The topic screen's overview tab: when the stored overview is used, how a streamed generation
// grows, falls back or stops, what is stored, and the cards, chips and copies it shows.
#include "features/topic_details/topic_overview_tab_model.h"
#include "../../../support/topic_overview_tab_twin.h"

#include "core/ai/llm_exception.h"
#include "runtime/account_guard.h"
#include "runtime/clock.h"

#include "../../../support/run_task.h"
#include "../../../support/toast_capture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Builds two paragraphs and one section with the given number of items. The "[p1]" in front of
// each item is input for the model, which splits "[p1] Item 0" into a priority chip and a
// headline.
TopicOverviewResponse overviewWith(int items) {
    TopicOverviewResponse r;
    r.topicName = QStringLiteral("Budget");
    r.sessionType = QStringLiteral("business_meetings");
    r.overviewParagraphs = {QStringLiteral("One."), QStringLiteral("Two.")};
    TopicInsightSection actions{QStringLiteral("action_items"), QStringLiteral("Actions"), {}};
    for (int i = 0; i < items; ++i) actions.items.push_back({QStringLiteral("task"), QStringLiteral("[p1] Item %1").arg(i), {}, {}, {}});
    r.insightSections = {actions};
    return r;
}

// How the scripted stream ends. The choice takes effect after the first partial update, so each
// failure happens with a paragraph already delivered.
enum class StreamOutcome { done, serverError, tooLarge, cancelled };

// The scripted outside world and its records. The functions from environment() capture this
// object's address, so it must stay in place and outlive the model that holds them.
struct Fake {
    Topic topic;
    // One session by default, because a topic without sessions generates nothing.
    std::vector<nlohmann::ordered_json> sessions{nlohmann::ordered_json{{"id", 1}}};
    bool inviteShared = false;
    bool uploadableOnly = true;
    StreamOutcome outcome = StreamOutcome::done;
    std::optional<TopicOverviewResponse> streamed;  // the finished overview, else overviewWith(2)
    int streams = 0;
    int oneShots = 0;
    std::vector<QString> stored;
    std::optional<Topic> handedBack;
    QString copied;
    std::vector<std::size_t> paragraphsSeen;  // per streamed update, as the model showed them
    // The step during which another account signs in: "context", "stream", "oneShot" or "store".
    QString switchAccountAt;

    // Signs in another account if this is the chosen step. An empty switchAccountAt matches none
    // of the names, so by default the account stays the same.
    void step(const char *name) {
        if (switchAccountAt == QLatin1String(name)) AccountGuard::instance().bump(QStringLiteral("someone-else"));
    }

    // Most of these lambdas are coroutines, which read their captured pointer from the lambda
    // object even after a suspension. The script must therefore be kept until a running task has
    // ended.
    TopicOverviewTabTwin::Script environment() {
        TopicOverviewTabTwin::Script e;
        e.context = [this](Topic, std::vector<nlohmann::ordered_json>, bool) -> QCoro::Task<TopicOverviewTabModel::GenerationContext> {
            step("context");
            TopicOverviewTabModel::GenerationContext c;
            c.text = QStringLiteral("ctx");
            c.sessionType = QStringLiteral("business_meetings");
            c.sessionCount = 1;
            c.uploadableOnly = uploadableOnly;
            co_return c;
        };
        // Delivers a partial update, waits, then fails or delivers the full response. The counter
        // rises before anything can fail, so it counts streams begun, not streams finished.
        e.stream = [this](std::optional<QString>, int, QString, QString, std::function<void(const TopicOverviewStreamUpdate &)> onUpdate,
                          std::shared_ptr<AsyncEvent>) -> QCoro::Task<TopicOverviewResponse> {
            ++streams;
            TopicOverviewResponse full = streamed.value_or(overviewWith(2));
            TopicOverviewStreamUpdate first;
            first.response = full;
            // The partial response keeps one of the two paragraphs and no sections, so a test can
            // tell it from the finished one by the paragraph count.
            first.response.overviewParagraphs = {QStringLiteral("One.")};
            first.response.insightSections.clear();
            onUpdate(first);
            // Virtual time, so this ends only as the test advances the clock: two steps of 5 ms.
            // The pause gives the model room to show the partial text before the end arrives.
            co_await Clock::instance().sleep(10ms);
            // The account changes after the partial update and before the outcome, so a success
            // and a failure alike reach the model under the new account.
            step("stream");
            switch (outcome) {
            case StreamOutcome::serverError: throw LLMException(QStringLiteral("Internal error"), true, QStringLiteral("server_error"));
            case StreamOutcome::tooLarge: throw LLMException(QStringLiteral("This request is too large to process."), false, QStringLiteral("prompt_too_large"));
            case StreamOutcome::cancelled: throw LLMException(QStringLiteral("cancelled"), false, QStringLiteral("cancelled"));
            case StreamOutcome::done: break;
            }
            // The last update and the returned value carry the same response; done marks the end
            // within the updates.
            TopicOverviewStreamUpdate last;
            last.response = full;
            last.done = true;
            onUpdate(last);
            co_return full;
        };
        e.generate = [this](std::optional<QString>, int, QString, QString) -> QCoro::Task<TopicOverviewResponse> {
            // Counted before the account can change, so a request that was begun still counts when
            // its answer is dropped.
            ++oneShots;
            step("oneShot");
            co_return overviewWith(1);
        };
        e.store = [this](Topic, QString json, QDateTime) -> QCoro::Task<bool> {
            // Recorded before the account can change: a write already begun cannot be taken back,
            // but what follows it can still be dropped.
            stored.push_back(json);
            step("store");
            co_return true;
        };
        e.copyText = [this](QString text) { copied = text; };
        return e;
    }
};

class TopicOverviewTab : public ::testing::Test {
protected:
    // The model gets functions rather than values, so a test can change the topic, the sessions or
    // the sharing flag between two loads without building a new model.
    TopicOverviewTab() {
        AccountGuard::instance().bump(QStringLiteral("u1"));
        fake_.topic.id = 5;
        fake_.topic.name = QStringLiteral("Budget");
        fake_.topic.updatedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        model_ = std::make_unique<TopicOverviewTabModel>(
            fake_.environment(), [this] { return fake_.topic; }, [this] { return fake_.sessions; }, [this] { return fake_.inviteShared; },
            [this](Topic t) {
                // The handed-back topic replaces the current one, as it would in the owning
                // screen, so later calls see the stored overview.
                fake_.handedBack = t;
                fake_.topic = t;
            });
        // Notes the paragraph count at each change while the typewriter runs. This is how a test
        // can prove that partial text was visible, since the final state no longer shows it.
        QObject::connect(model_.get(), &TopicOverviewTabModel::changed, [this] {
            if (model_->typewriterActive()) fake_.paragraphsSeen.push_back(std::size_t(model_->paragraphs().size()));
        });
    }
    // Moves the virtual clock on in 5 ms steps until the load has finished. Without that, the
    // stream's sleep and the typewriter's timing would not progress.
    void load() { rozi::test::runTaskAdvancing(model_->loadOverview(), [this] { clock_->advance(5ms); }); }

    // The order of the members matters: they are destroyed in reverse, so the model goes first,
    // while the fake it points into and the clock still exist.
    ScopedVirtualClock clock_;
    rozi::test::ToastCapture toasts_;
    Fake fake_;
    std::unique_ptr<TopicOverviewTabModel> model_;
};

TEST_F(TopicOverviewTab, AStoredOverviewIsUsedUntilTheTopicChangesAfterIt) {
    fake_.topic.cachedOverview = overviewWith(1).toJsonText();
    // Equal times count as current, so the stored overview is used and no stream starts.
    fake_.topic.overviewUpdatedAt = fake_.topic.updatedAt;
    load();
    EXPECT_EQ(fake_.streams, 0);
    ASSERT_EQ(model_->paragraphs().size(), 2);
    EXPECT_FALSE(model_->isGenerating());

    // One millisecond is enough to make the stored overview stale, and the next load starts a
    // stream.
    fake_.topic.updatedAt = fake_.topic.updatedAt.addMSecs(1);
    load();
    EXPECT_EQ(fake_.streams, 1);

    // A stored overview that is plain text is shown as it is.
    fake_.topic.cachedOverview = QStringLiteral("Old plain overview");
    // The text must be as recent as the topic, or the load would generate a new overview instead
    // of reading it.
    fake_.topic.overviewUpdatedAt = fake_.topic.updatedAt;
    load();
    EXPECT_EQ(model_->summaryText(), QStringLiteral("Old plain overview"));
    EXPECT_TRUE(model_->sections().isEmpty());
}

TEST_F(TopicOverviewTab, AStreamGrowsIsStoredAndHandedBack) {
    load();
    // Looks for a moment with exactly one paragraph. Checking the final state would pass even if
    // all the text had appeared at once.
    EXPECT_NE(std::find(fake_.paragraphsSeen.begin(), fake_.paragraphsSeen.end(), 1u), fake_.paragraphsSeen.end())
        << "the first paragraph shows before the stream ends";
    ASSERT_EQ(fake_.stored.size(), 1u);
    // The marker is the last key of the stored JSON, and the context's uploadableOnly decides
    // whether it is written.
    EXPECT_TRUE(fake_.stored[0].endsWith(QStringLiteral("\"bg\":\"uploadable\"}")));
    ASSERT_TRUE(fake_.handedBack);
    // The topic handed back holds the very text that was stored, marker included, so the two
    // cannot drift apart.
    EXPECT_EQ(fake_.handedBack->cachedOverview, fake_.stored[0]);
    EXPECT_FALSE(model_->typewriterActive());
    EXPECT_FALSE(model_->isGenerating());
    EXPECT_EQ(fake_.oneShots, 0);

    // Without cloud sync the stored text carries no marker.
    fake_.uploadableOnly = false;
    // A refresh generates again although the load has just handed back a stored overview.
    rozi::test::runTaskAdvancing(model_->refreshOverview(), [this] { clock_->advance(5ms); });
    ASSERT_EQ(fake_.stored.size(), 2u);
    EXPECT_FALSE(fake_.stored[1].contains(QStringLiteral("\"bg\"")));
}

TEST_F(TopicOverviewTab, StreamFailuresFallBackExceptForOverlongAndCancelledRequests) {
    struct Case {
        StreamOutcome outcome;
        int oneShots;
        std::size_t stored;
        QString toast;  // of the regenerate button
    };
    // A server error is retried once as a one-shot request, whose result is stored without a
    // toast. An over-long request is not retried, and its message is shown with advice added. A
    // cancelled one ends silently, with nothing stored.
    const Case cases[] = {
        {StreamOutcome::serverError, 1, 1, {}},
        {StreamOutcome::tooLarge, 0, 0, QStringLiteral("Error: This request is too large to process. Shorten it, or start a new session, and try again.")},
        {StreamOutcome::cancelled, 0, 0, {}},
    };
    for (const Case &c : cases) {
        fake_.outcome = c.outcome;
        // One fake and one model serve all the cases, so the counters and toasts are cleared to
        // keep each row's numbers its own.
        fake_.oneShots = 0;
        fake_.stored.clear();
        toasts_.reset();
        rozi::test::runTaskAdvancing(model_->refreshOverview(), [this] { clock_->advance(5ms); });
        EXPECT_EQ(fake_.oneShots, c.oneShots) << int(c.outcome);
        EXPECT_EQ(fake_.stored.size(), c.stored) << int(c.outcome);
        EXPECT_EQ(toasts_.texts(), c.toast.isEmpty() ? QStringList() : QStringList{c.toast}) << int(c.outcome);
        EXPECT_FALSE(model_->isGenerating());
        EXPECT_FALSE(model_->typewriterActive());
    }
}

// A sign-out or another account's sign-in while the overview is being made: what was made for the
// previous account is neither shown, stored, retried nor reported to the next one.
TEST_F(TopicOverviewTab, AnAccountChangeDropsTheGenerationUnstoredAndUnreported) {
    struct Case {
        const char *name;
        const char *switchAt;
        StreamOutcome outcome;
        int oneShots;        // requests begun before the change
        std::size_t stored;  // writes begun before the change
        int paragraphsShown;
    };
    // The numbers follow from where the change falls. During the context nothing has been shown
    // yet; during the stream the one partial paragraph is already there. The one-shot row uses a
    // server error, since that is what leads to the one-shot request. During the store both
    // paragraphs are shown and one write has begun, but the topic is not handed back.
    const Case cases[] = {
        {"while the context is gathered", "context", StreamOutcome::done, 0, 0, 0},
        {"while the stream runs", "stream", StreamOutcome::done, 0, 0, 1},
        {"before the stream fails", "stream", StreamOutcome::serverError, 0, 0, 1},
        {"before an over-long request fails", "stream", StreamOutcome::tooLarge, 0, 0, 1},
        {"while the one-shot request runs", "oneShot", StreamOutcome::serverError, 1, 0, 1},
        {"while the overview is stored", "store", StreamOutcome::done, 0, 1, 2},
    };
    for (const Case &c : cases) {
        // The previous round left another account signed in, so this one signs in again before its
        // model is built.
        AccountGuard::instance().bump(QStringLiteral("u1"));
        fake_.topic.cachedOverview.reset();
        fake_.topic.overviewUpdatedAt.reset();
        fake_.stored.clear();
        fake_.handedBack.reset();
        fake_.oneShots = 0;
        fake_.outcome = c.outcome;
        fake_.switchAccountAt = QString::fromLatin1(c.switchAt);
        // A new model for each round, or paragraphs shown in the last one would spoil the counts.
        // Its hand-back records the topic without replacing the current one.
        model_ = std::make_unique<TopicOverviewTabModel>(
            fake_.environment(), [this] { return fake_.topic; }, [this] { return fake_.sessions; }, [] { return false; },
            [this](Topic t) { fake_.handedBack = t; });
        toasts_.reset();
        rozi::test::runTaskAdvancing(model_->refreshOverview(), [this] { clock_->advance(5ms); });
        EXPECT_EQ(fake_.stored.size(), c.stored) << c.name;
        EXPECT_FALSE(fake_.handedBack) << c.name;
        EXPECT_EQ(fake_.oneShots, c.oneShots) << c.name;
        EXPECT_EQ(toasts_.texts(), QStringList()) << c.name;
        // What was on screen before the change remains in this model; the check is that nothing is
        // added afterwards.
        EXPECT_EQ(model_->paragraphs().size(), c.paragraphsShown) << c.name;
        EXPECT_FALSE(model_->isGenerating()) << c.name;
        EXPECT_FALSE(model_->typewriterActive()) << c.name;
    }
    fake_.switchAccountAt.clear();
}

TEST_F(TopicOverviewTab, AStreamedOverviewWithNothingToShowIsNeverStored) {
    struct Case {
        const char *name;
        QStringList paragraphs;
    };
    // An empty list and a list of blank texts are treated alike. The responses have no sections
    // either, so there is truly nothing to show.
    const Case cases[] = {{"no paragraphs", {}}, {"blank paragraphs", {QString(), QStringLiteral(" \n ")}}};
    for (const Case &c : cases) {
        TopicOverviewResponse empty;
        empty.overviewParagraphs = c.paragraphs;
        fake_.streamed = empty;
        fake_.stored.clear();
        rozi::test::runTaskAdvancing(model_->refreshOverview(), [this] { clock_->advance(5ms); });
        // Proves that the stream did run, so the missing write comes from the empty result and not
        // from a generation that was skipped.
        EXPECT_EQ(fake_.streams, 1) << c.name;
        EXPECT_TRUE(fake_.stored.empty()) << c.name;
        fake_.streams = 0;
    }
}

TEST_F(TopicOverviewTab, InviteSharedOverviewsAreShownButNeverStored) {
    // The model asks for this flag through a function, so setting it after construction still
    // works.
    fake_.inviteShared = true;
    load();
    EXPECT_EQ(model_->paragraphs().size(), 2);
    EXPECT_TRUE(fake_.stored.empty());
    // Without a place to store the result, regenerating is not offered either.
    EXPECT_FALSE(model_->canRegenerate());
}

TEST_F(TopicOverviewTab, NoSessionsGeneratesNothing) {
    fake_.sessions.clear();
    load();
    EXPECT_EQ(fake_.streams, 0);
    // The notice takes the place of the summary, and the copy below contains it too, so copying
    // still gives the user some text.
    EXPECT_EQ(model_->summaryText(), QStringLiteral("There are no sessions in this topic to generate an overview from."));
    model_->copyAsText(true);
    EXPECT_TRUE(fake_.copied.contains(QStringLiteral("There are no sessions")));
}

TEST_F(TopicOverviewTab, CardsChipsOverflowAndCopies) {
    // Six items are one more than a collapsed section shows, which is the smallest number that
    // brings up the "view all" text.
    fake_.topic.cachedOverview = overviewWith(6).toJsonText();
    fake_.topic.overviewUpdatedAt = fake_.topic.updatedAt;
    load();
    QVariantList sections = model_->sections();
    ASSERT_EQ(sections.size(), 1);
    QVariantMap section = sections[0].toMap();
    EXPECT_EQ(section["items"].toList().size(), 5);
    EXPECT_EQ(section["viewAllText"].toString(), QStringLiteral("View all 6 items"));
    const QVariantMap item = section["items"].toList()[0].toMap();
    // "[p1] Item 0" is split here: the tag becomes the upper-case chip P1 and the headline keeps
    // the rest without the brackets.
    EXPECT_EQ(item["priority"].toString(), QStringLiteral("P1"));
    EXPECT_EQ(item["headline"].toString(), QStringLiteral("Item 0"));
    model_->expandSection(QStringLiteral("action_items"));
    // Read again from the model, because the earlier list is a copy and does not follow the
    // expansion. Now all six items are there and the "view all" text is empty.
    section = model_->sections()[0].toMap();
    EXPECT_EQ(section["items"].toList().size(), 6);
    EXPECT_EQ(section["viewAllText"].toString(), QString());

    model_->copyAsText(true);
    // The copied text opens with a block fenced by "---" that holds the tags, before the overview
    // itself.
    EXPECT_TRUE(fake_.copied.startsWith(QStringLiteral("---\n")));
    EXPECT_TRUE(fake_.copied.contains(QStringLiteral("tags: [rozi-topic-insights]")));
    EXPECT_EQ(toasts_.texts(), QStringList{QStringLiteral("Success: Content copied to clipboard")});
}

// The typewriter shows a paragraph by whole characters, 2 ms each: an accent written as its own code
// point and an emoji with its skin tone are one step each, so "he\u0301llo" is typed in five steps.
TEST_F(TopicOverviewTab, TheTypewriterStepsByWholeCharacters) {
    TopicOverviewResponse r = overviewWith(1);
    r.overviewParagraphs = {QStringLiteral("he\u0301llo"), QStringLiteral("  \U0001F44D\U0001F3FD ok "), QStringLiteral("  ")};
    fake_.topic.cachedOverview = r.toJsonText();
    fake_.topic.overviewUpdatedAt = fake_.topic.updatedAt;
    load();
    const QVariantList paragraphs = model_->paragraphs();
    ASSERT_EQ(paragraphs.size(), 2) << "a blank paragraph is left out";
    // Each number is where a visible character ends, counted in UTF-16 units: h ends at 1, e with
    // its separate accent at 3, then l, l and o at 4, 5 and 6.
    EXPECT_EQ(paragraphs[0].toMap()["graphemeEnds"].toList(), (QVariantList{1, 3, 4, 5, 6}));
    EXPECT_EQ(paragraphs[1].toMap()["text"].toString(), QStringLiteral("\U0001F44D\U0001F3FD ok"));
    // The text is trimmed before the ends are counted. The thumb and its skin tone take two units
    // each and end together at 4, followed by the blank at 5, o at 6 and k at 7. Stopping at 2
    // would show the thumb in the wrong colour for one step.
    EXPECT_EQ(paragraphs[1].toMap()["graphemeEnds"].toList(), (QVariantList{4, 5, 6, 7}));
}

TEST_F(TopicOverviewTab, NothingToShareSaysSo) {
    // Nothing is loaded first, so the model has no overview. Sharing must then end in a toast,
    // without the signal that opens the share sheet.
    QSignalSpy sheet(model_.get(), &TopicOverviewTabModel::shareSheetRequested);
    model_->share();
    EXPECT_EQ(sheet.count(), 0);
    EXPECT_EQ(toasts_.texts(), QStringList{QStringLiteral("Info: Overview is empty. Nothing to share.")});
}

}  // namespace
