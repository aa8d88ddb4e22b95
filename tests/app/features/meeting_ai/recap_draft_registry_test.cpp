// Which overlapping recap generation may show its draft and which may store its result: the
// background drafts, the manual draft owner and the commit tokens of a details screen, and the
// manual regeneration that uses them.
#include "features/meeting_ai/recap_draft_registry.h"

#include "features/meeting_ai/meeting_summary_service.h"

#include "support/manual_recap_sources_twin.h"
#include "support/run_task.h"

#include <QPointer>
#include <QSignalSpy>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

using Json = nlohmann::ordered_json;
using rozi::test::runTask;

namespace {

// One request's answer, released by the test.
class Pending : public QObject {
    Q_OBJECT
public:
    // The test calls this request's onPartial itself, standing in for the generation that would
    // stream text.
    MeetingSummaryRequest request;
    // None until the test releases it. A JSON string here stands for a failure, which await()
    // throws; an object is a normal answer.
    std::optional<Json> answer;
    // Stores the answer before the signal. The waiting coroutine resumes from the signal and tests
    // answer again, so with the two steps swapped it would find nothing and wait for a second
    // signal that does not come.
    void answerWith(Json value) {
        answer = std::move(value);
        emit answered();
    }
signals:
    void answered();
};

// A recap generation whose answers the test releases, one request at a time.
struct ScriptedGeneration {
    // Kept in the order the generations were started, so pending[0] belongs to the first
    // regenerate call and pending[1] to the second, whichever the test answers first.
    std::deque<std::shared_ptr<Pending>> pending;

    // Static, and given the shared pointer by value, so the coroutine's own frame keeps the
    // request alive while it is suspended. An answer given before the wait begins is found by the
    // loop test, without any signal.
    static QCoro::Task<Json> await(std::shared_ptr<Pending> p) {
        while (!p->answer) co_await qCoro(p.get(), &Pending::answered);
        // Turns a string answer into an exception that leaves through the co_await of the
        // regeneration. With Json("cancelled") the caller sees a std::runtime_error whose text is
        // "cancelled".
        if (p->answer->is_string()) throw std::runtime_error(p->answer->get<std::string>());
        co_return *p->answer;
    }
    // An ordinary function that returns await()'s task: the request is already in pending when the
    // call returns, so a test may index it right after starting a regeneration.
    QCoro::Task<Json> generate(MeetingSummaryRequest request) {
        auto p = std::make_shared<Pending>();
        p->request = std::move(request);
        pending.push_back(p);
        return await(p);
    }
};

// An answer in the shape of a successful generation, with no topic suggested and no to-dos. An
// empty title is passed on as it is; the regeneration decides what to make of it.
Json recapResult(const char *title, const char *recap) {
    return Json{{"title", title}, {"suggested_topic_key", nullptr}, {"recap", recap}, {"user_todos", Json::array()}};
}

// One store call that went through. A title of none means the regeneration handed over no title,
// which differs from handing over an empty one.
struct Saved {
    QVariant sessionId;
    QString recap;
    std::optional<QString> title;
};

// The regeneration of a screen over a scripted generation and a store that records what it got.
struct Screen {
    ScriptedGeneration generation;
    std::vector<Saved> saved;
    // Makes the next store call report false and record nothing. store() resets it as it reads it,
    // so one setting covers one call.
    bool discardNext = false;
    std::function<void()> whileStoring;  // runs inside the store
    // Declared last and therefore destroyed first, while the members that its source callbacks
    // reach through the Screen pointer still exist.
    std::unique_ptr<ManualRecapRegeneration> regen;

    // The callbacks capture this, so a Screen must stay at its address for as long as its
    // regeneration can call them.
    Screen() {
        rozi::test::ManualRecapSourcesTwin::Script e;
        e.generate = [this](MeetingSummaryRequest r) { return generation.generate(std::move(r)); };
        // Forwards to a static coroutine instead of being one. A coroutine lambda reads its
        // captures through the closure object, which may be gone after a suspension; parameters
        // are copied into the coroutine's frame.
        e.save = [this](QVariant id, QString recap, std::optional<QString> title) -> QCoro::Task<bool> {
            return store(this, std::move(id), std::move(recap), std::move(title));
        };
        regen = std::make_unique<ManualRecapRegeneration>(std::shared_ptr<ManualRecapRegenerator::Sources>(e));
        // The same key as the request's firestoreId, so partials and results count as belonging to
        // the shown session until a test changes the key.
        regen->setShownKey(QStringLiteral("cloud-1"));
    }
    // The hook runs before the discard flag is read and before anything is recorded, so a test can
    // change the world between the checks made before the store and those made after it.
    static QCoro::Task<bool> store(Screen *screen, QVariant id, QString recap, std::optional<QString> title) {
        if (screen->whileStoring) screen->whileStoring();
        if (std::exchange(screen->discardNext, false)) co_return false;
        screen->saved.push_back({std::move(id), std::move(recap), std::move(title)});
        co_return true;
    }
    // Carries both ids because they serve different ends: the draft goes by "cloud-1", while the
    // store is handed the local id 7.
    static MeetingSummaryRequest request() {
        MeetingSummaryRequest r;
        r.transcript = QStringLiteral("Speaker 1: the budget");
        r.firestoreId = QStringLiteral("cloud-1");
        r.sessionId = 7;
        return r;
    }
};

// A task started now and finished later, its value kept.
template <typename T>
struct Started {
    // Shared with the keep() coroutine, which may write it long after the constructor returned.
    std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
    // Takes the task and the target by value, so nothing here depends on the Started object. If
    // the task throws, the value stays empty and the exception is held in the returned task until
    // get() runs it.
    static QCoro::Task<void> keep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> into) { into->emplace(co_await std::move(task)); }
    // A QCoro task starts running when it is created, so by the time the constructor ends the
    // regeneration has reached its first wait. That is what lets two of them overlap in one test.
    explicit Started(QCoro::Task<T> task) { keeping = keep(std::move(task), value); }
    QCoro::Task<void> keeping;
    // Call it once, since it moves the task away. It runs the event loop until the task ends, and
    // a failure is rethrown by runTask before the value, still empty then, is dereferenced.
    T get() {
        runTask(std::move(keeping));
        return **value;
    }
};

}  // namespace

// Each change of the draft must present the lease it was granted. The return value tells whether
// the lease still counts, so a generation that was overtaken can keep calling without any effect
// on what is shown.
TEST(RecapDraftsManualOwner, InvalidateOrANewerLeaseMakesTheEarlierOneInert) {
    ManualRecapDraftOwner owner;
    QSignalSpy changes(&owner, &ManualRecapDraftOwner::draftChanged);
    // The draft is an optional text: none means that no draft shows, while an empty text means
    // that one has begun and has nothing to show yet. The checks below keep the two apart.
    EXPECT_FALSE(owner.draft());
    const ManualRecapDraftLease first = owner.begin(QStringLiteral("s1"));
    EXPECT_EQ(owner.draft(), QString()) << "the draft exists at once";
    EXPECT_TRUE(owner.isActiveFor(QStringLiteral("s1")));
    EXPECT_FALSE(owner.isActiveFor(QStringLiteral("s2")));
    EXPECT_TRUE(owner.update(first, QStringLiteral("## Ov")));

    // Any later grant, for any key, takes over.
    const ManualRecapDraftLease second = owner.begin(QStringLiteral("s2"));
    // The refused calls must also leave the newer draft alone: it is still the empty text of s2
    // afterwards, neither "late" nor hidden.
    EXPECT_FALSE(owner.update(first, QStringLiteral("late")));
    EXPECT_FALSE(owner.finish(first));
    EXPECT_EQ(owner.draft(), QString());
    EXPECT_TRUE(owner.isActiveFor(QStringLiteral("s2")));

    // Invalidated mid-generation: hidden at once; the generation's later calls do nothing.
    EXPECT_TRUE(owner.update(second, QStringLiteral("text")));
    // Needs no lease, so the screen can hide the draft without knowing which generation holds it.
    owner.invalidate();
    EXPECT_FALSE(owner.draft());
    EXPECT_FALSE(owner.isActiveFor(QStringLiteral("s2")));
    EXPECT_FALSE(owner.update(second, QStringLiteral("more")));
    EXPECT_FALSE(owner.finish(second));
    EXPECT_FALSE(owner.draft());

    // Unlike close(), an invalidation is not final: the next begin() gives a working lease, even
    // for the key that was just invalidated.
    const ManualRecapDraftLease third = owner.begin(QStringLiteral("s2"));
    EXPECT_TRUE(owner.finish(third));
    EXPECT_FALSE(owner.draft());
    EXPECT_FALSE(owner.isActiveFor(QStringLiteral("s2")));

    // Closed on disposal: nothing shows any more.
    owner.close();
    // begin() still returns a lease after close(), so a caller needs no special case, but that
    // lease is inert from the start.
    const ManualRecapDraftLease afterClose = owner.begin(QStringLiteral("s3"));
    EXPECT_FALSE(owner.update(afterClose, QStringLiteral("x")));
    EXPECT_FALSE(owner.draft());
    // Checks merely that changes are announced at all; how many signals a step sends is left open.
    EXPECT_GT(changes.count(), 0);
}

// Were the tracker to forget a key when its newest token finishes, the older token could pass for
// the latest again and store an outdated recap. Here first and second share s1: second finishes,
// and first must still be refused.
TEST(RecapDraftsCommitTracker, AStaleTokenStaysStaleAfterTheNewerOneFinished) {
    ManualRecapCommitTracker tracker;
    const ManualRecapCommitToken first = tracker.begin(QStringLiteral("s1"));
    const ManualRecapCommitToken other = tracker.begin(QStringLiteral("s2"));
    EXPECT_TRUE(tracker.isLatest(first)) << "keys are counted apart";
    const ManualRecapCommitToken second = tracker.begin(QStringLiteral("s1"));
    EXPECT_FALSE(tracker.isLatest(first));
    EXPECT_TRUE(tracker.finish(second));
    EXPECT_FALSE(tracker.isLatest(first));
    EXPECT_FALSE(tracker.finish(first));
    // A finished token is not the latest either, so one run cannot commit twice with it.
    EXPECT_FALSE(tracker.isLatest(second)) << "finished";
    // The token of s2 has been untouched by everything that happened to s1 and still finishes as
    // the latest of its own key.
    EXPECT_TRUE(tracker.finish(other));
}

TEST(RecapDraftsPresentation, ManualDraftThenBackgroundDraftThenStoredRecap) {
    RecapDraftRegistry registry;
    ManualRecapDraftOwner owner;
    const QString stored = QStringLiteral("## Overview\nStored.");
    struct Case {
        const char *name;
        bool background;
        const char *manualKey;  // nullptr: no manual draft
        const char *shownKey;
        // Text and source are compared together, so the right text from the wrong source also
        // fails.
        SessionRecapPresentation want;
    };
    const Case cases[] = {
        {"manual wins over background", true, "s1", "s1", {QStringLiteral("manual"), RecapPresentationSource::manualDraft}},
        {"background without manual", true, nullptr, "s1", {QStringLiteral("background"), RecapPresentationSource::backgroundDraft}},
        {"manual of another session", true, "s2", "s1", {QStringLiteral("background"), RecapPresentationSource::backgroundDraft}},
        {"neither", false, nullptr, "s1", {stored, RecapPresentationSource::persisted}},
        {"empty key never takes a draft", true, nullptr, "", {stored, RecapPresentationSource::persisted}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The registry and the owner outlive the cases, so both are emptied first; a draft left by
        // the case before would otherwise win in the next one.
        registry.clear();
        owner.invalidate();
        // The background draft is always filed under s1, so the case with the empty shown key
        // proves that an existing draft is not picked up by a screen without a key.
        if (c.background) registry.update(registry.begin(QStringLiteral("s1")), QStringLiteral("background"));
        if (c.manualKey) owner.update(owner.begin(QString::fromLatin1(c.manualKey)), QStringLiteral("manual"));
        EXPECT_EQ(resolveSessionRecapPresentation(QString::fromLatin1(c.shownKey), stored, &registry, &owner), c.want);
    }
    // A manual draft just begun shows as an empty text; without an owner the background draft shows.
    registry.clear();
    // The lease is thrown away on purpose of the check: dropping it does not end the draft, which
    // stays active until it is finished, invalidated or overtaken.
    owner.begin(QStringLiteral("s1"));
    EXPECT_EQ(resolveSessionRecapPresentation(QStringLiteral("s1"), stored, &registry, &owner),
              (SessionRecapPresentation{QString(), RecapPresentationSource::manualDraft}));
    // The manual draft of s1 is still active here. The next call leaves the owner out, so it
    // cannot see that draft and falls to the background one, which is empty but present.
    registry.begin(QStringLiteral("s1"));
    EXPECT_EQ(resolveSessionRecapPresentation(QStringLiteral("s1"), stored, &registry),
              (SessionRecapPresentation{QString(), RecapPresentationSource::backgroundDraft}));
    // Without a registry there is no background draft to ask for, and the stored recap is used.
    EXPECT_EQ(resolveSessionRecapPresentation(QStringLiteral("s1"), stored, nullptr).source, RecapPresentationSource::persisted);

    // The cloud id comes first, then the local id in decimal, then the empty key, which the cases
    // above show takes no background draft.
    EXPECT_EQ(sessionRecapDraftKey(QStringLiteral("abc"), 42), "abc");
    EXPECT_EQ(sessionRecapDraftKey(QString(), 42), "42");
    EXPECT_EQ(sessionRecapDraftKey(QString(), std::nullopt), "");
}

// The commit asks its isLatest callback instead of taking a fixed answer, because the reply can
// change while the store is running: it is needed once before storing and once more before
// applying.
TEST(RecapDraftsCommit, OnlyTheLatestTokenStoresAndAppliesWhileStillLatest) {
    ManualRecapCommitTracker tracker;
    int stores = 0, applies = 0;
    // Counts the call at once and returns the task of an inner coroutine that captures nothing, so
    // no closure has to outlive the expression.
    const auto store = [&stores]() -> QCoro::Task<bool> {
        ++stores;
        return []() -> QCoro::Task<bool> { co_return true; }();
    };
    const auto apply = [&applies] { ++applies; };

    const ManualRecapCommitToken stale = tracker.begin(QStringLiteral("s1"));
    const ManualRecapCommitToken latest = tracker.begin(QStringLiteral("s1"));
    EXPECT_FALSE(runTask(commitLatestManualRecapResult([&] { return tracker.isLatest(stale); }, store, apply)));
    EXPECT_EQ(stores, 0) << "a stale token stores nothing";

    // Made stale while storing: stored, reported, but not applied to the shown session.
    ManualRecapCommitToken overtaken = latest;
    const auto storeThenOvertake = [&]() -> QCoro::Task<bool> {
        ++stores;
        // A newer run for the same key begins in the middle of the store. From here on
        // isLatest(overtaken) is false, though it was true when the store was allowed.
        tracker.begin(QStringLiteral("s1"));
        return []() -> QCoro::Task<bool> { co_return true; }();
    };
    // The result is true because the recap was written; applies staying at 0 shows that the second
    // check held back the screen update.
    EXPECT_TRUE(runTask(commitLatestManualRecapResult([&] { return tracker.isLatest(overtaken); }, storeThenOvertake, apply)));
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(applies, 0);

    // Discarded by the team scope: false, nothing applied.
    const ManualRecapCommitToken fresh = tracker.begin(QStringLiteral("s1"));
    const auto discard = []() -> QCoro::Task<bool> { return []() -> QCoro::Task<bool> { co_return false; }(); };
    EXPECT_FALSE(runTask(commitLatestManualRecapResult([&] { return tracker.isLatest(fresh); }, discard, apply)));
    EXPECT_EQ(applies, 0);
    // The same token works after the discarded attempt: the commit itself does not finish a token,
    // so it stays the latest until the tracker is told otherwise.
    EXPECT_TRUE(runTask(commitLatestManualRecapResult([&] { return tracker.isLatest(fresh); }, store, apply)));
    EXPECT_EQ(applies, 1);
}

// Both runs use the key cloud-1 and overlap from start to end. The second is answered first, so by
// the time the first gets its answer no newer run is active, and just the remembered order of the
// tokens can refuse it.
TEST(RecapDraftsManualRegeneration, TheFirstOfTwoIsNotStoredEvenWhenTheSecondFinishedFirst) {
    Screen screen;
    std::vector<Json> applied;
    const auto apply = [&applied](Json r) { applied.push_back(std::move(r)); };
    Started<ManualRecapRegeneration::Outcome> first(screen.regen->regenerate(Screen::request(), apply));
    Started<ManualRecapRegeneration::Outcome> second(screen.regen->regenerate(Screen::request(), apply));
    // Starting the second run does not stop the first: both requests are out, and the first is
    // held back later, at its partials and at its commit.
    ASSERT_EQ(screen.generation.pending.size(), 2u);

    // Partials: only the newest lease reaches the draft.
    screen.generation.pending[0]->request.onPartial(QStringLiteral("first draft"));
    // An empty text, not none: the second run's draft has begun and the first run's text did not
    // get into it.
    EXPECT_EQ(screen.regen->drafts()->draft(), QString());
    screen.generation.pending[1]->request.onPartial(QStringLiteral("second draft"));
    EXPECT_EQ(screen.regen->drafts()->draft(), QStringLiteral("second draft"));

    screen.generation.pending[1]->answerWith(recapResult("Second", "## Overview\nSecond."));
    // The answer is only released above; get() is what runs the loop until the regeneration has
    // stored, applied and ended its draft.
    EXPECT_EQ(second.get(), ManualRecapRegeneration::Outcome::stored);
    EXPECT_FALSE(screen.regen->drafts()->draft()) << "the finished lease hides the draft";
    screen.generation.pending[0]->answerWith(recapResult("First", "## Overview\nFirst."));
    // Superseded is an ordinary outcome and not an exception, and the list of saved recaps still
    // holds the second one alone.
    EXPECT_EQ(first.get(), ManualRecapRegeneration::Outcome::superseded);

    ASSERT_EQ(screen.saved.size(), 1u);
    EXPECT_EQ(screen.saved[0].recap, "## Overview\nSecond.");
    EXPECT_EQ(screen.saved[0].title, QStringLiteral("Second"));
    EXPECT_EQ(screen.saved[0].sessionId.toLongLong(), 7);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0]["title"], "Second");
}

// A draft left behind would hide the stored recap, so each case shows a partial first and then
// checks that the draft is gone, also when the generation throws.
TEST(RecapDraftsManualRegeneration, EveryPathEndsTheDraftAndStoresOnlyASuccess) {
    struct Case {
        const char *name;
        Json answer;  // a string: the generation throws it
        bool discard;
        ManualRecapRegeneration::Outcome want;  // unused when it throws
        size_t saved;
    };
    const Case cases[] = {
        {"failure summary", MeetingSummaryService::buildFailureSummary(QStringLiteral("generic")), false,
         ManualRecapRegeneration::Outcome::failed, 0},
        {"team artefact discarded", recapResult("T", "## Overview\nx"), true, ManualRecapRegeneration::Outcome::discarded, 0},
        {"an empty title keeps the stored one", recapResult("", "## Overview\nx"), false, ManualRecapRegeneration::Outcome::stored, 1},
        {"cancelled by clean-up", Json("cancelled"), false, ManualRecapRegeneration::Outcome::failed, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh screen per case, so saved counts just this case's stores and no token or lease
        // carries over.
        Screen screen;
        screen.discardNext = c.discard;
        // No apply callback is given; the case that stores must get through without one.
        Started<ManualRecapRegeneration::Outcome> running(screen.regen->regenerate(Screen::request(), {}));
        ASSERT_EQ(screen.generation.pending.size(), 1u);
        screen.generation.pending[0]->request.onPartial(QStringLiteral("partial"));
        EXPECT_EQ(screen.regen->drafts()->draft(), QStringLiteral("partial"));
        screen.generation.pending[0]->answerWith(c.answer);
        // A string answer is thrown inside the generation, so there is no outcome to compare and
        // the exception itself must reach the caller.
        if (c.answer.is_string()) {
            EXPECT_THROW(running.get(), std::runtime_error);
        } else {
            EXPECT_EQ(running.get(), c.want);
        }
        EXPECT_FALSE(screen.regen->drafts()->draft());
        // Checked besides the missing draft, since a run that still held its lease would keep the
        // session marked as being regenerated.
        EXPECT_FALSE(screen.regen->drafts()->isActiveFor(QStringLiteral("cloud-1")));
        ASSERT_EQ(screen.saved.size(), c.saved);
        // The one case that stores answers with an empty title. It must arrive as none, because an
        // empty text would be a title to write over the stored one.
        if (c.saved) EXPECT_FALSE(screen.saved[0].title);
    }
}

// A generation cannot be assumed to stop when the user moves on, so its partial callback must stay
// callable after the shown key changed and even after the regeneration object is destroyed.
TEST(RecapDraftsManualRegeneration, PartialsStopWhenTheScreenShowsAnotherSessionOrCloses) {
    Screen screen;
    Started<ManualRecapRegeneration::Outcome> running(screen.regen->regenerate(Screen::request(), {}));
    // A reference into the Pending object on the heap, not into the deque or the regeneration, so
    // it stays valid after regen is reset below.
    auto &partial = screen.generation.pending[0]->request.onPartial;
    partial(QStringLiteral("one"));
    // "7" is the request's local id as text, yet it does not match: the run is known by its cloud
    // id, and keys are compared as they are.
    screen.regen->setShownKey(QStringLiteral("7"));
    partial(QStringLiteral("two"));
    // The late partial is dropped while the draft keeps its last text; changing the shown key does
    // not by itself clear it.
    EXPECT_EQ(screen.regen->drafts()->draft(), QStringLiteral("one"));

    // The screen goes while the generation runs: nothing is stored, nothing is touched.
    auto pending = screen.generation.pending[0];
    // Destroys the regeneration while its coroutine waits for the answer. When the coroutine
    // resumes it has to notice this before it reaches for any member, and it then ends as
    // superseded.
    screen.regen.reset();
    partial(QStringLiteral("three"));
    pending->answerWith(recapResult("T", "## Overview\nx"));
    EXPECT_EQ(running.get(), ManualRecapRegeneration::Outcome::superseded);
    EXPECT_TRUE(screen.saved.empty());
}

// Storing and applying answer to different questions. The store follows the session the run began
// for, whatever is shown; the apply callback follows the key shown when the result arrives.
TEST(RecapDraftsManualRegeneration, AResultIsStoredForItsSessionButAppliedOnlyWhileTheScreenShowsIt) {
    struct Case {
        const char *name;
        QString shownAtTheEnd;
        size_t applied;
    };
    const Case cases[] = {
        {"still shown", QStringLiteral("cloud-1"), 1},
        {"another session shown meanwhile", QStringLiteral("cloud-2"), 0},
        {"shown again before the answer", QStringLiteral("cloud-1"), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        std::vector<Json> applied;
        Started<ManualRecapRegeneration::Outcome> running(
            screen.regen->regenerate(Screen::request(), [&applied](Json r) { applied.push_back(std::move(r)); }));
        // Each case moves to cloud-2 before taking its final key. A count of 1 therefore shows
        // that the key at the time of the answer decides, and not whether it ever changed during
        // the run.
        screen.regen->setShownKey(QStringLiteral("cloud-2"));
        screen.regen->setShownKey(c.shownAtTheEnd);
        screen.generation.pending[0]->answerWith(recapResult("One", "## Overview\nOne."));
        EXPECT_EQ(running.get(), ManualRecapRegeneration::Outcome::stored);
        ASSERT_EQ(screen.saved.size(), 1u);
        EXPECT_EQ(screen.saved[0].sessionId.toLongLong(), 7) << "stored for the session it began for";
        EXPECT_EQ(applied.size(), c.applied);
    }
}

// The caller's account check and title: a run whose account is gone stores nothing; one whose
// account goes while it stores is stored for that account but not applied; the caller's title is the
// one stored and applied.
TEST(RecapDraftsManualRegeneration, TheCallersAccountAndTitleDecideWhatIsStoredAndApplied) {
    struct Case {
        const char *name;
        bool goneAfterTheGeneration;
        bool goneWhileStoring;
        ManualRecapRegeneration::Outcome want;
        size_t saved;
        size_t applied;
    };
    const Case cases[] = {
        {"the same account throughout", false, false, ManualRecapRegeneration::Outcome::stored, 1, 1},
        {"gone before the answer", true, false, ManualRecapRegeneration::Outcome::accountChanged, 0, 0},
        {"gone while storing", false, true, ManualRecapRegeneration::Outcome::stored, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        // Read by reference through the hook, so a change made after the run started is seen at
        // its next check. It is declared before the run and outlives it.
        bool signedIn = true;
        // Flips the account inside the store, after the check that allowed storing and before the
        // one that allows applying.
        if (c.goneWhileStoring) screen.whileStoring = [&signedIn] { signedIn = false; };
        std::vector<std::pair<QString, std::optional<QString>>> applied;
        ManualRecapRegeneration::Hooks hooks;
        hooks.sameAccount = [&signedIn] { return signedIn; };
        // Ignores the model's answer, whose title is "Own". Finding "Chosen" in both the saved row
        // and the applied values shows that the hook's title replaced it in both places.
        hooks.title = [](const Json &) { return std::optional<QString>(QStringLiteral("Chosen")); };
        hooks.apply = [&applied](const Json &, const QString &recap, const std::optional<QString> &title) { applied.emplace_back(recap, title); };
        Started<ManualRecapRegeneration::Result> running(screen.regen->regenerateWith(Screen::request(), hooks));
        // The run is already waiting for its answer here, so the account was still the same when
        // it began.
        if (c.goneAfterTheGeneration) signedIn = false;
        screen.generation.pending[0]->answerWith(recapResult("Own", "## Overview\nx"));
        EXPECT_EQ(running.get().outcome, c.want);
        EXPECT_FALSE(screen.regen->drafts()->draft());
        ASSERT_EQ(screen.saved.size(), c.saved);
        if (c.saved) {
            EXPECT_EQ(screen.saved[0].title, QStringLiteral("Chosen"));
        }
        ASSERT_EQ(applied.size(), c.applied);
        if (c.applied) {
            EXPECT_EQ(applied[0].first, QStringLiteral("## Overview\nx"));
            EXPECT_EQ(applied[0].second, QStringLiteral("Chosen"));
        }
    }
}

// A caller that names its sessions by another key than the request's ids: the draft, the token and
// the apply go by the caller's key.
TEST(RecapDraftsManualRegeneration, TheCallersDraftKeyNamesTheRun) {
    Screen screen;
    screen.regen->setShownKey(QString());
    ManualRecapRegeneration::Hooks hooks;
    // An empty key that was set is a key like any other and is not treated as unset. In the test
    // above, which sets none, the run matches the shown cloud-1 of its request.
    hooks.draftKey = QString();
    int applied = 0;
    hooks.apply = [&applied](const Json &, const QString &, const std::optional<QString> &) { ++applied; };
    Started<ManualRecapRegeneration::Result> running(screen.regen->regenerateWith(Screen::request(), hooks));
    screen.generation.pending[0]->request.onPartial(QStringLiteral("partial"));
    // The partial gets through because the shown key and the run's key are both empty, and so they
    // match.
    EXPECT_TRUE(screen.regen->drafts()->isActiveFor(QString()));
    EXPECT_EQ(screen.regen->drafts()->draft(), QStringLiteral("partial"));
    screen.generation.pending[0]->answerWith(recapResult("T", "## Overview\nx"));
    EXPECT_EQ(running.get().outcome, ManualRecapRegeneration::Outcome::stored);
    EXPECT_EQ(applied, 1);
    ASSERT_EQ(screen.saved.size(), 1u);
    EXPECT_EQ(screen.saved[0].sessionId.toLongLong(), 7) << "stored under the request's local id";
}

// The sources are required: a regeneration made without them is refused.
TEST(RecapDraftsRegeneration, IsRefusedWithoutSources) {
    // Refused on construction, so the mistake shows where the object is made and not at the first
    // regeneration.
    EXPECT_THROW(ManualRecapRegeneration(nullptr), std::invalid_argument);
    EXPECT_THROW(makeManualRecapRegenerator(nullptr), std::invalid_argument);
}

#include "recap_draft_registry_test.moc"
