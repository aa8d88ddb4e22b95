// The Details tab: the recap made on request (its size limit, identifiers, failure texts, a switch
// to another session mid-run, the title it may write), the detailed notes with their generate button
// and generation, the documents saved through an injected save, and the QML tab over an overlay on
// scripted sources, light and dark.
#include "features/session_details/session_details_tab_model.h"
#include "features/session_details/session_details_overlay_host.h"

#include "features/transcripts/transcript_view_services.h"
#include "l10n/localization_manager.h"
#include "runtime/service_registry.h"
#include "support/session_edit_writer_twin.h"
#include "runtime/clock.h"
#include "support/log_capture.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "ui/controls/markdown_rich_text.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/toast_service.h"

#include "scripted_sources.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Every toast shown while it lives, as "title / description".
class ShownToasts {
public:
    // Toasts left over from an earlier test are dismissed before this overlay becomes the current
    // one, so all() starts from an empty list.
    ShownToasts() {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(&overlay_);
    }
    // The toasts are dismissed while the overlay is still current, and the global pointer is
    // cleared before the member it points to is destroyed.
    ~ShownToasts() {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }
    // Pending events are processed first so that a toast that is still queued is counted. Reading
    // removes nothing, so a second call returns the earlier toasts together with the newer ones.
    QStringList all() {
        QCoreApplication::processEvents();
        QStringList out;
        for (const QString &id : overlay_.ids())
            if (const auto *card = overlay_.card(id)) out << card->title + " / " + card->description;
        return out;
    }

private:
    ToastOverlay overlay_;
};

// This is the common starting point: a real title, a stored recap, empty notes and one open to-do.
// Since it is constant, tests copy it and change a key, and checks such as id 7, cloud id fs-7 or
// "Budget review." refer back to these values.
const Json kWeeklySync = {{"id", 7},
                          {"firestore_id", "fs-7"},
                          {"title", "Weekly sync"},
                          {"date", "2024-03-05T14:30:00.000"},
                          {"duration", 42},
                          {"transcript", "Ann: We went through the budget."},
                          {"recap", "## Overview\n\nBudget review."},
                          {"meeting_minutes", ""},
                          {"user_todos", Json::array({{{"id", "t1"}, {"text", "Send the budget"}, {"completed", false}}})}};

// A started overlay over scripted sources, showing `session`, with its details model.
struct Tab {
    // The virtual clock comes first so that it is in force while the others are built. The overlay
    // is declared after the sources it points to and is destroyed before them; model is a plain
    // pointer obtained from the overlay and is valid only as long as it.
    ScopedVirtualClock clock;
    ScriptedSources sources;
    std::unique_ptr<SessionDetailsOverlayScreen> overlay;
    SessionDetailsTabModel *model = nullptr;
    explicit Tab(const Json &session, bool active = false) {
        SessionDetailsOverlayInputs inputs;
        inputs.session = session;
        inputs.isActive = active;
        overlay = std::make_unique<SessionDetailsOverlayScreen>(&sources, inputs);
        runTask(overlay->start());
        // The session is handed over again once start() has run to its end, so the model begins
        // from this very map. Tests then change fields of sources directly; the model's answers
        // follow those changes at the next question.
        overlay->updateSessionData(session, true);
        model = overlay->detailsTab();
    }
};

// The session is taken by value, so the constant passed in stays as it was. A null value leaves
// the key in place holding null; tests that need the key to be missing call erase() instead.
Json with(Json session, const char *key, Json value) {
    session[key] = std::move(value);
    return session;
}

}  // namespace

// ---------------------------------------------------------------- the recap made on request

TEST(DetailsTabRecap, TranscriptLimitIsInclusiveAndARefusalSendsNothing) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // The two lengths sit on either side of the limit: 750000 characters are sent, 750001 are
    // refused. generateSummary() is called in both cases, so the refusal is checked in the run
    // itself and not only in the hidden button.
    for (const int length : {750000, 750001}) {
        ShownToasts toasts;
        ScopedLogCapture logs;
        Tab tab(with(kWeeklySync, "transcript", QString(length, u'a').toStdString()));
        // Either button would do. This session has a recap, so regenerating is the action it
        // offers, and the sum of both answers must be false once the transcript is one character
        // too long.
        EXPECT_EQ(tab.model->showUpdateSummaryButton() || tab.model->canRegenerateSummary(), length == 750000) << length;
        runTask(tab.model->generateSummary());
        EXPECT_FALSE(tab.model->summaryGenerating());
        if (length == 750000) {
            ASSERT_EQ(tab.sources.recapRequests.size(), 1u);
            EXPECT_EQ(tab.sources.recapRequests[0].transcript.size(), 750000);
            EXPECT_EQ(toasts.all(), QStringList{"Success / The summary has been updated."});
        } else {
            EXPECT_TRUE(tab.sources.recapRequests.empty());
            EXPECT_TRUE(tab.sources.recapSaves.empty());
            EXPECT_EQ(toasts.all(), QStringList{"Error / " + t.transcriptUnprocessableError()});
            EXPECT_EQ(t.transcriptUnprocessableError(),
                      "Something went wrong with this session's transcript, so it can't be processed. Get in touch and we'll "
                      "help sort it out.");
            EXPECT_TRUE(logs->contains("Manual recap rejected (code=prompt_too_large, transcriptChars=750001, limit=750000)"));
        }
    }
}

// The limit is checked against the transcript shown now: each new version of a stored session, and
// the growing transcript of a running one, which gets no new version (paused, the stored one counts).
TEST(DetailsTabRecap, TheTranscriptLimitFollowsEachVersionAndTheRunningTranscript) {
    const std::string tooLong(750001, 'a');
    {
        Tab tab(kWeeklySync);
        EXPECT_TRUE(tab.model->canRegenerateSummary());
        // Going from short to long and back checks that the answer is not remembered from an
        // earlier version: the button disappears with the long transcript and returns with the
        // short one.
        tab.overlay->updateSessionData(with(kWeeklySync, "transcript", tooLong), false);
        EXPECT_FALSE(tab.model->canRegenerateSummary());
        tab.overlay->updateSessionData(kWeeklySync, false);
        EXPECT_TRUE(tab.model->canRegenerateSummary());
    }
    Json session = kWeeklySync;
    // The recap is removed because the update button is offered only to a session without one.
    // With it in place, every step below would read false whatever the transcript.
    session.erase("recap");
    Tab tab(session, true);
    tab.sources.running = true;
    // The stored transcript stays short throughout, and only the live one grows. While paused, the
    // overlong live text does not count and the button stays; while running, the same text takes
    // it away. Repeating both states at the end shows that the choice is made anew at each
    // question.
    const struct {
        const char *name;
        bool paused;
        std::string live;
        bool offered;
    } steps[] = {
        {"paused_short_stored", true, tooLong, true},
        {"running_short", false, "Ann: Hello.", true},
        {"running_grown_past_the_limit", false, tooLong, false},
        {"paused_again", true, tooLong, true},
        {"running_again", false, tooLong, false},
    };
    for (const auto &s : steps) {
        tab.sources.paused = s.paused;
        tab.sources.live.permanent = QString::fromStdString(s.live);
        EXPECT_EQ(tab.model->showUpdateSummaryButton(), s.offered) << s.name;
    }
}

TEST(DetailsTabRecap, RequestCarriesTheSessionAndTheResultIsStoredAndShown) {
    ShownToasts toasts;
    // "Session Summary" is a placeholder title, which is what lets the generated title be written.
    // With a real title the run saves the recap alone.
    Tab tab(with(kWeeklySync, "title", "Session Summary"));
    // The gate stops the scripted recap after its request and its first draft, so the state in the
    // middle of a run can be looked at for as long as the test needs.
    tab.sources.recapGate = std::make_shared<AsyncEvent>();
    auto run = startTask(tab.model->generateSummary());
    ASSERT_TRUE(spinUntil([&] { return !tab.sources.recapRequests.empty(); }));
    // While it runs: the streamed draft is shown, a second press starts nothing.
    EXPECT_TRUE(tab.model->summaryGenerating());
    EXPECT_EQ(tab.model->recapText(), "Partial recap");
    EXPECT_TRUE(tab.model->recapInProgress());
    // This second call returns without waiting for the gate, since a run is already going on. The
    // request count staying at 1 confirms it; a second request would also have been held by the
    // same gate.
    runTask(tab.model->generateSummary());
    EXPECT_EQ(tab.sources.recapRequests.size(), 1u);

    const MeetingSummaryRequest &request = tab.sources.recapRequests[0];
    EXPECT_EQ(request.transcript, "Ann: We went through the budget.");
    EXPECT_EQ(request.sessionId, 7);
    EXPECT_EQ(request.firestoreId, "fs-7");
    EXPECT_EQ(request.durationMinutes, 42);
    ASSERT_TRUE(request.date);
    // The stored date ends in .000, while Qt's ISODate format prints whole seconds, so the
    // expected text has no milliseconds although the moment is the same.
    EXPECT_EQ(request.date->toString(Qt::ISODate), "2024-03-05T14:30:00");

    tab.sources.recapGate->set();
    ASSERT_TRUE(spinUntil([&] { return run->done(); }));
    ASSERT_EQ(tab.sources.recapSaves.size(), 1u);
    EXPECT_EQ(tab.sources.recapSaves[0].sessionId, Json(7));
    EXPECT_EQ(tab.sources.recapSaves[0].recap, "## Overview\n\nScripted recap.");
    // The placeholder title gives way to the generated one.
    EXPECT_EQ(tab.sources.recapSaves[0].title, "Scripted title");
    EXPECT_EQ(tab.overlay->sessionData()["recap"], "## Overview\n\nScripted recap.");
    EXPECT_EQ(tab.overlay->sessionData()["title"], "Scripted title");
    EXPECT_FALSE(tab.model->summaryGenerating());
    EXPECT_FALSE(tab.model->manualDrafts().draft().has_value()) << "the draft ends with the run";
    EXPECT_EQ(tab.model->recapText(), "## Overview\n\nScripted recap.");
    EXPECT_EQ(toasts.all(), QStringList{"Success / The summary has been updated."});
}

// A recap or detailed notes whose topic material drew on team history go into the team topic the
// session was filed under when they began (by the snake_case or the camelCase fields); without team
// history, or for an own topic, they take the session's own road.
TEST(DetailsTabTeamTopic, ResultsDrawnOnTeamHistoryGoIntoTheTeamTopicTheSessionWasFiledUnder) {
    // This local helper hides the one with the same name above. It merges a whole object of extra
    // keys into the base session, since a team topic needs several fields at once.
    const auto with = [](const Json &extra) {
        Json map = kWeeklySync;
        for (auto it = extra.begin(); it != extra.end(); ++it) map[it.key()] = it.value();
        return map;
    };
    const TeamArtifactTopic team{"fs-7", "topic-t", "org-1"};
    // A team target needs four things together: team history used in the run, a topic's cloud id,
    // the topic's organisation and a cloud id for the session itself. Each row with no target
    // lacks one: the third used no history, the fourth has no organisation, and the fifth has a
    // null firestore_id.
    const struct {
        const char *name;
        Json session;
        bool teamHistory;
        std::optional<TeamArtifactTopic> want;
    } cases[] = {
        {"team topic, team history", with({{"topic_firestore_id", "topic-t"}, {"topic_org_id", "org-1"}}), true, team},
        {"camelCase fields", with({{"topicId", "topic-t"}, {"topicOrgId", "org-1"}}), true, team},
        {"team topic, no team history", with({{"topic_firestore_id", "topic-t"}, {"topic_org_id", "org-1"}}), false, std::nullopt},
        {"own topic", with({{"topic_id", 3}, {"topic_firestore_id", "topic-t"}}), true, std::nullopt},
        {"no cloud id", with({{"firestore_id", nullptr}, {"topic_firestore_id", "topic-t"}, {"topic_org_id", "org-1"}}), true,
         std::nullopt},
    };
    for (const auto &c : cases) {
        Tab tab(c.session);
        tab.sources.teamHistoryUsed = c.teamHistory;
        runTask(tab.model->generateSummary());
        runTask(tab.model->generateMinutes());
        // There is one entry per save even when the target is empty, so a size of 1 with an empty
        // value means that the result was saved by the ordinary way, not that it was lost.
        ASSERT_EQ(tab.sources.recapSaveTeams.size(), 1u) << c.name;
        EXPECT_EQ(tab.sources.recapSaveTeams[0], c.want) << c.name;
        ASSERT_EQ(tab.sources.minutesSaveTeams.size(), 1u) << c.name;
        EXPECT_EQ(tab.sources.minutesSaveTeams[0], c.want) << c.name;
    }
}

// The session left the team topic meanwhile: neither the recap nor the notes are shown as stored,
// and nothing is toasted.
TEST(DetailsTabTeamTopic, ADiscardedTeamArtifactChangesNothingShownAndToastsNothing) {
    ShownToasts toasts;
    Json session = kWeeklySync;
    session["topic_firestore_id"] = "topic-t";
    session["topic_org_id"] = "org-1";
    Tab tab(session);
    tab.sources.teamHistoryUsed = true;
    // The scripted store answers that neither result was kept: false for the recap, and discarded
    // for the notes. The run must take that as a quiet end, neither a success to show nor a
    // failure to report.
    tab.sources.recapSaveAnswer = false;
    tab.sources.minutesOutcome = MinutesSaveOutcome::discarded;
    runTask(tab.model->generateSummary());
    runTask(tab.model->generateMinutes());
    EXPECT_EQ(tab.overlay->sessionData()["recap"], "## Overview\n\nBudget review.");
    EXPECT_EQ(tab.overlay->sessionData()["meeting_minutes"], "");
    EXPECT_FALSE(tab.model->summaryGenerating());
    EXPECT_TRUE(toasts.all().isEmpty()) << toasts.all().join("\n").toStdString();
}

// The removal a team topic's screen hands the overlay's host reaches the overlay's inputs; once the
// removal object is gone the action answers false and closes nothing.
TEST(SessionDetailsMenu, TheHostHandsTheTeamTopicRemovalToTheOverlay) {
    SessionDetailsOverlayHost host;
    // Without a removal object the function in the inputs is empty. Callers can therefore test it
    // before offering the action, and do not need to call it to find out.
    EXPECT_FALSE(host.builtInputs().onRemoveFromTeamTopic);
    int calls = 0;
    struct CountingRemoval final : SessionTeamTopicRemoval {
        int &calls;
        explicit CountingRemoval(int &count) : calls(count) {}
        QCoro::Task<bool> removeShownSession() override { return removed(calls); }
        // The coroutine is static and works on the counter, not on the object, so its frame holds
        // no pointer to a CountingRemoval that may be destroyed. The counter lives in the test and
        // outlasts both.
        static QCoro::Task<bool> removed(int &calls) {
            ++calls;
            co_return true;
        }
    };
    auto removal = std::make_unique<CountingRemoval>(calls);
    host.setTeamTopicRemoval(removal.get());
    // The inputs are taken before the removal object is destroyed and used again after it. The
    // function copied into them has to notice by itself that its target is gone, because nothing
    // replaces it in this copy.
    const SessionDetailsOverlayInputs inputs = host.builtInputs();
    ASSERT_TRUE(inputs.onRemoveFromTeamTopic);
    EXPECT_TRUE(runTask(inputs.onRemoveFromTeamTopic()));
    EXPECT_EQ(calls, 1);
    removal.reset();
    EXPECT_FALSE(runTask(inputs.onRemoveFromTeamTopic()));
    EXPECT_EQ(calls, 1);
}

TEST(DetailsTabRecap, ARealTitleIsKeptAndNotWrittenAgain) {
    Tab tab(kWeeklySync);
    runTask(tab.model->generateSummary());
    ASSERT_EQ(tab.sources.recapSaves.size(), 1u);
    // The scripted generator offers a title here as well, but the save must carry none, so that
    // the stored title is left alone and not merely rewritten with the same text.
    EXPECT_EQ(tab.sources.recapSaves[0].title, std::nullopt);
    EXPECT_EQ(tab.overlay->sessionData()["title"], "Weekly sync");
}

TEST(DetailsTabRecap, ASwitchMidRunSavesToTheFirstSessionAndLeavesTheShownOne) {
    ShownToasts toasts;
    Tab tab(kWeeklySync);
    tab.sources.recapGate = std::make_shared<AsyncEvent>();
    auto run = startTask(tab.model->generateSummary());
    ASSERT_TRUE(spinUntil([&] { return !tab.sources.recapRequests.empty(); }));
    const Json other = {{"id", 8}, {"firestore_id", "fs-8"}, {"title", "Budget call"}, {"recap", "Other recap."}};
    // The shown session changes while the request is held. From here on the run may write only to
    // session 7, by the id it began with; session 8 must show its own recap, and not the draft
    // that is still streaming.
    tab.overlay->updateSessionData(other, true);
    EXPECT_EQ(tab.model->recapText(), "Other recap.") << "the other session never shows the first one's draft";
    tab.sources.recapGate->set();
    ASSERT_TRUE(spinUntil([&] { return run->done(); }));
    ASSERT_EQ(tab.sources.recapSaves.size(), 1u);
    EXPECT_EQ(tab.sources.recapSaves[0].sessionId, Json(7));
    // The whole map is compared, not just the recap, so that a generated title or any other key
    // laid over the second session would be noticed too.
    EXPECT_EQ(tab.overlay->sessionData(), other);
    EXPECT_EQ(toasts.all(), QStringList{"Success / The summary has been updated."});
}

TEST(DetailsTabRecap, IdentifiersDecideWhereTheRecapIsSaved) {
    // A local id wins over a cloud id and is always saved as an integer, so "12" becomes 12. An
    // empty cloud id counts as missing. A cloud id alone is used as text. "abc" is no integer, and
    // without a cloud id nothing names a session, so the run is refused before a request is sent.
    const struct {
        const char *name;
        Json id;
        Json firestoreId;
        Json savedTo;  // null: refused
    } cases[] = {
        {"integer id", 12, nullptr, 12},
        {"text holding an integer", "12", nullptr, 12},
        {"empty cloud id with a local id", 12, "", 12},
        {"cloud only", nullptr, "fs-1", "fs-1"},
        {"text that is no integer, no cloud id", "abc", nullptr, nullptr},
        {"nothing", nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        ShownToasts toasts;
        Json session = kWeeklySync;
        // Both keys are removed first and only the non-null ones are put back, so null in the
        // table means a session without the key.
        session.erase("id");
        session.erase("firestore_id");
        if (!c.id.is_null()) session["id"] = c.id;
        if (!c.firestoreId.is_null()) session["firestore_id"] = c.firestoreId;
        Tab tab(session);
        runTask(tab.model->generateSummary());
        EXPECT_FALSE(tab.model->summaryGenerating()) << c.name;
        if (c.savedTo.is_null()) {
            EXPECT_TRUE(tab.sources.recapRequests.empty()) << c.name;
            EXPECT_EQ(toasts.all(), QStringList{"Error / Cannot update summary due to an error."}) << c.name;
        } else {
            ASSERT_EQ(tab.sources.recapSaves.size(), 1u) << c.name;
            EXPECT_EQ(tab.sources.recapSaves[0].sessionId, c.savedTo) << c.name;
        }
    }
}

TEST(DetailsTabRecap, FailedGenerationsShowTheTextOfTheirKindAndStoreNothing) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // Each kind of failure has a text of its own, an unknown kind falls back to the general one,
    // and cancelled gives no toast at all, since that run did not go wrong.
    const struct {
        const char *kind;
        QStringList toasts;
    } cases[] = {
        {"local_overloaded", {"Error / " + t.localAiTemporarilyUnavailableError()}},
        {"prompt_too_large", {"Error / This request is too large to process. Shorten it, or start a new session, and try again."}},
        {"missing_transcript", {"Error / Rozi can’t generate a recap or detailed notes because this session has no transcript."}},
        {"something_else", {"Error / Failed to generate summary. Please try again."}},
        {"cancelled", {}},
    };
    for (const auto &c : cases) {
        ShownToasts toasts;
        Tab tab(kWeeklySync);
        // A failure comes back as an ordinary result with empty texts and a flag. If the flag were
        // missed, the empty recap would be saved over the stored one, so both the save list and
        // the shown recap are checked.
        tab.sources.recapResult = {{"title", ""}, {"recap", ""}, {"generation_failed", true}, {"error_kind", c.kind}};
        runTask(tab.model->generateSummary());
        EXPECT_EQ(toasts.all(), c.toasts) << c.kind;
        EXPECT_TRUE(tab.sources.recapSaves.empty()) << c.kind;
        EXPECT_EQ(tab.overlay->sessionData()["recap"], "## Overview\n\nBudget review.") << c.kind;
        EXPECT_FALSE(tab.model->summaryGenerating()) << c.kind;
        EXPECT_FALSE(tab.model->manualDrafts().draft().has_value()) << c.kind;
    }
    EXPECT_EQ(t.localAiTemporarilyUnavailableError(),
              "Local AI is temporarily unavailable. Rozi will restore it automatically if the current operation returns, but "
              "a stuck operation cannot recover in this build. This request was not retried.");
}

TEST(DetailsTabRecap, ButtonsFollowTheRecapTheViewerAndTheBackgroundDraft) {
    {
        Tab tab(kWeeklySync);  // a real recap: actions and regenerate, no update button
        EXPECT_FALSE(tab.model->showUpdateSummaryButton());
        EXPECT_TRUE(tab.model->showRecapActions());
        EXPECT_TRUE(tab.model->canRegenerateSummary());
    }
    {
        Json session = kWeeklySync;
        session.erase("recap");
        Tab tab(session);  // no recap: the placeholder text and the update button
        EXPECT_EQ(tab.model->recapText(), "No summary available.");
        EXPECT_TRUE(tab.model->showUpdateSummaryButton());
        EXPECT_FALSE(tab.model->showRecapActions());
        // The right to use AI is withdrawn after the tab was built, and the button goes without a
        // new version of the session.
        tab.sources.aiAuthorized = false;
        EXPECT_FALSE(tab.model->showUpdateSummaryButton());
    }
    {
        Json session = with(kWeeklySync, "is_shared", true);
        session["owner_id"] = "someone-else";
        Tab tab(session);  // a viewer of someone else's session
        EXPECT_TRUE(tab.model->isReadOnly());
        EXPECT_FALSE(tab.model->canRegenerateSummary());
        EXPECT_FALSE(tab.model->showUpdateSummaryButton());
    }
    {
        Tab tab(kWeeklySync);  // finalized in the background: hidden until its draft streams
        // The session is marked as being processed by its cloud id, and the draft is keyed in the
        // same way. Before a draft exists the whole recap group is hidden; once it streams, its
        // text takes the place of the stored recap and regenerating is blocked.
        tab.sources.processingKeys = {"fs-7"};
        EXPECT_FALSE(tab.model->showRecapGroup());
        tab.sources.backgroundDrafts = {{"fs-7", "Streaming recap"}};
        EXPECT_TRUE(tab.model->showRecapGroup());
        EXPECT_EQ(tab.model->recapText(), "Streaming recap");
        EXPECT_TRUE(tab.model->recapInProgress());
        EXPECT_FALSE(tab.model->canRegenerateSummary());
    }
}

// ---------------------------------------------------------------- status cards

TEST(DetailsTabCards, AStalledSessionOffersToCompleteItsProcessingWhereItCan) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // What makes this session stalled is what it lacks: it has a transcript but no recap, no notes
    // and no to-dos, and it still bears the placeholder title.
    const Json stalled = {{"id", 7},         {"firestore_id", "fs-7"}, {"title", "Session Summary"}, {"transcript", "Ann: hi."},
                          {"recap", ""},     {"meeting_minutes", ""},  {"user_todos", Json::array()}};
    // The route decides which condition counts. The local route needs the local model to be ready,
    // and without it the card stays but offers no action. The pcc route works with AI off, the
    // cloud routes need it on, and the off route gives no card. A transcript one character over
    // the limit shows a card that explains and cannot retry.
    const struct {
        const char *name;
        const char *route;
        bool aiEnabled;
        bool localReady;
        int transcriptLength;  // 0: the short one above
        QString body;          // empty: no card
        bool retry;
    } cases[] = {
        {"local, ready", "local", true, true, 0, t.sessionRecoveryBody(), true},
        {"local, not ready", "local", true, false, 0, t.localAiTemporarilyUnavailableError(), false},
        {"pcc", "pcc", false, true, 0, t.sessionRecoveryBody(), true},
        {"cloud route with AI on", "portkey", true, true, 0, t.sessionRecoveryBody(), true},
        {"cloud route with AI off", "vertex", false, true, 0, {}, false},
        {"AI off", "off", true, true, 0, {}, false},
        {"transcript too long", "local", true, true, 750001, t.sessionRecoveryBodyUnavailable(), false},
    };
    for (const auto &c : cases) {
        Json session = stalled;
        if (c.transcriptLength) session["transcript"] = QString(c.transcriptLength, u'a').toStdString();
        Tab tab(session);
        tab.sources.route = c.route;
        tab.sources.aiAuthorized = c.aiEnabled;
        tab.sources.localAiReady = c.localReady;
        const QVariantMap card = tab.model->recoveryCard();
        EXPECT_EQ(card.value("body").toString(), c.body) << c.name;
        EXPECT_EQ(tab.model->showRecapGroup(), c.body.isEmpty()) << c.name << ": the card takes the recap's place";
        EXPECT_EQ(!card.value("actionLabel").toString().isEmpty(), c.retry) << c.name;
        // The retry is called even when the card offers none. The list must then stay empty, which
        // shows that the model checks the conditions itself and does not rely on a hidden button.
        tab.model->retryProcessing();
        EXPECT_EQ(tab.sources.retries, c.retry ? std::vector<qint64>{7} : std::vector<qint64>{}) << c.name;
    }
    // A session with a recap, or one finalized right now, is not stalled.
    Tab withRecap(with(stalled, "recap", "## Overview"));
    EXPECT_TRUE(withRecap.model->recoveryCard().isEmpty());
    Tab finalizing(stalled);
    finalizing.sources.finalizingKey = QStringLiteral("fs-7");
    EXPECT_TRUE(finalizing.model->recoveryCard().isEmpty());
}

TEST(DetailsTabCards, ALiveSessionWithCloudProcessingShowsWhatItWillProduce) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    Tab tab(kWeeklySync, true);
    tab.sources.running = true;
    // The session is already live at this point, so the card's absence is due to the account
    // setting alone. Switching cloudProcessing on below makes it appear and moves the recap group
    // out of its place.
    EXPECT_FALSE(tab.model->showLiveCard()) << "without the account settings there is no card";
    EXPECT_TRUE(tab.model->showRecapGroup());
    EXPECT_FALSE(tab.model->showTodosAndNotes()) << "a session live here shows no to-dos or notes";
    tab.sources.cloudProcessing = true;
    EXPECT_TRUE(tab.model->showLiveCard());
    EXPECT_FALSE(tab.model->showRecapGroup());
    EXPECT_EQ(tab.model->liveCardChips(), (QStringList{t.sessionLiveExpectationsChipTitle(), t.sessionLiveExpectationsChipSummary(),
                                                       t.sessionLiveExpectationsChipTodos()}));
    // With automatic notes the list grows from three chips to four, and the new one takes index 2,
    // where the to-dos chip stood before.
    tab.sources.autoMinutes = true;
    EXPECT_EQ(tab.model->liveCardChips().size(), 4);
    EXPECT_EQ(tab.model->liveCardChips()[2], t.sessionLiveExpectationsChipDetailedNotes());
}

// ---------------------------------------------------------------- detailed notes

TEST(DetailsTabNotes, ShortStoredNotesKeepTheGenerateButton) {
    // The limit is 100 characters. Notes of 99 characters are shown and keep the button, so the
    // user can replace such a scrap; at exactly 100 the button goes. A viewer and a user without
    // AI get the unavailable text instead, even when 50 characters of notes exist.
    const struct {
        const char *name;
        int length;
        bool shared;
        bool ai;
        bool button;
        bool unavailable;
    } cases[] = {
        {"none", 0, false, true, true, false},          {"99 characters", 99, false, true, true, false},
        {"100 characters", 100, false, true, false, false}, {"shared viewer", 0, true, true, false, true},
        {"AI off", 50, false, false, false, true},
    };
    for (const auto &c : cases) {
        Json session = with(kWeeklySync, "meeting_minutes", QString(c.length, u'n').toStdString());
        if (c.shared) {
            session["is_shared"] = true;
            session["owner_id"] = "someone-else";
        }
        Tab tab(session);
        tab.sources.aiAuthorized = c.ai;
        EXPECT_EQ(tab.model->showGenerateMinutesButton(), c.button) << c.name;
        EXPECT_EQ(tab.model->showMinutesUnavailable(), c.unavailable) << c.name;
        // Any stored text counts as notes here, however short. This is a different question from
        // whether the button is offered, and both can be true at once.
        EXPECT_EQ(tab.model->hasMinutes(), c.length > 0) << c.name;
    }
}

TEST(DetailsTabNotes, GeneratedNotesAreSavedShownAndToastedAndFailuresExplainThemselves) {
    {
        ShownToasts toasts;
        Tab tab(kWeeklySync);
        runTask(tab.model->generateMinutes());
        ASSERT_EQ(tab.sources.minutesSaves.size(), 1u);
        EXPECT_EQ(tab.sources.minutesSaves[0].first, Json(7));
        // The date reaches the request as a date and time value; the sessions's text
        // "2024-03-05T14:30:00.000" has already been parsed. The last block shows the other side,
        // where a date that cannot be parsed ends the run.
        EXPECT_EQ(tab.sources.minutesRequests[0].date.toString(Qt::ISODate), "2024-03-05T14:30:00");
        EXPECT_EQ(tab.overlay->sessionData()["meeting_minutes"], "# Weekly sync\n\nScripted notes.");
        EXPECT_FALSE(tab.model->isStreamingMinutes());
        EXPECT_FALSE(tab.model->minutesGenerationActive());
        EXPECT_EQ(toasts.all(), QStringList{"Success / Meeting minutes generated successfully"});
    }
    {
        ShownToasts toasts;
        Tab tab(kWeeklySync);
        // The notes run fails with a kind, as the recap does, and prompt_too_large gives the same
        // text in both. Nothing is saved and the shown notes stay empty.
        tab.sources.failMinutesWith = QStringLiteral("prompt_too_large");
        runTask(tab.model->generateMinutes());
        EXPECT_TRUE(tab.sources.minutesSaves.empty());
        EXPECT_EQ(tab.overlay->sessionData()["meeting_minutes"], "");
        EXPECT_EQ(toasts.all(),
                  QStringList{"Error / This request is too large to process. Shorten it, or start a new session, and try again."});
    }
    {
        ShownToasts toasts;
        Tab tab(with(kWeeklySync, "date", nullptr));  // no date: the run fails before any request
        runTask(tab.model->generateMinutes());
        // The empty request list proves that the missing date was noticed first. The toast is the
        // general one, because this failure has no kind of its own.
        EXPECT_TRUE(tab.sources.minutesRequests.empty());
        EXPECT_EQ(toasts.all(), QStringList{"Error / Failed to generate meeting minutes. Please try again."});
    }
}

// A sign-out or another account during a run: the recap and the notes made for the first account
// are neither stored (a local id names another account's row) nor shown nor toasted.
TEST(DetailsTabAccount, ARunThatOutlivesItsAccountStoresAndShowsNothing) {
    // Another account and no account are both tried. The first is the harder case: somebody is
    // signed in when the result arrives, so a run that only checked for a signed-in user would
    // store it.
    const std::optional<QString> accounts[] = {QStringLiteral("user-b"), std::nullopt};
    for (const auto &next : accounts) {
        const std::string name = next.value_or("signed out").toStdString();
        ShownToasts toasts;
        ScopedLogCapture logs;
        Tab tab(kWeeklySync);
        tab.sources.recapGate = std::make_shared<AsyncEvent>();
        tab.sources.minutesGate = std::make_shared<AsyncEvent>();
        auto recap = startTask(tab.model->generateSummary());
        auto notes = startTask(tab.model->generateMinutes());
        // Both requests must be out before the account changes. Otherwise a run could begin under
        // the new account, and its save would be right instead of wrong.
        ASSERT_TRUE(spinUntil([&] { return !tab.sources.recapRequests.empty() && !tab.sources.minutesRequests.empty(); }));
        tab.sources.uid = next;
        tab.sources.recapGate->set();
        tab.sources.minutesGate->set();
        ASSERT_TRUE(spinUntil([&] { return recap->done() && notes->done(); }));
        EXPECT_TRUE(tab.sources.recapSaves.empty()) << name;
        EXPECT_TRUE(tab.sources.minutesSaves.empty()) << name;
        EXPECT_EQ(tab.overlay->sessionData()["recap"], "## Overview\n\nBudget review.") << name;
        EXPECT_EQ(tab.overlay->sessionData()["meeting_minutes"], "") << name;
        EXPECT_FALSE(tab.model->summaryGenerating()) << name;
        EXPECT_FALSE(tab.model->minutesGenerationActive()) << name;
        EXPECT_TRUE(toasts.all().isEmpty()) << name << ": " << toasts.all().join(", ").toStdString();
    }
}

// ---------------------------------------------------------------- documents

TEST(DetailsTabDocuments, TheRecapIsSavedUnderItsNameAndACancelledSaveShowsNothing) {
    ScopedTimeZone zone("UTC");
    for (const bool cancel : {false, true}) {
        ShownToasts toasts;
        Tab tab(kWeeklySync);
        std::vector<SaveRequest> requests;
        // The injected save stands in for the file dialog. It records the request and answers with
        // a path, or with nothing when the user cancelled; only the path leads to a success toast.
        tab.model->setSaveFunction([&requests, cancel](SaveRequest request) -> QCoro::Task<std::optional<QString>> {
            requests.push_back(request);
            co_return cancel ? std::nullopt : std::optional<QString>("/home/u/" + request.fileName);
        });
        // The second argument chooses between saving a file and copying: true here, false in the
        // clipboard test. The format decides the ending, so the name is made of the title, the
        // kind, the session's date and .md.
        runTask(tab.model->deliver("recap", true, "markdown"));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].fileName, "Weekly sync-recap-2024-03-05.md");
        EXPECT_TRUE(requests[0].bytes.contains("Budget review."));
        EXPECT_EQ(toasts.all(), cancel ? QStringList{} : QStringList{"Success / Export saved successfully"});
    }
}

// A rich text view lays its whole text out on every set: an update that keeps the recap must not
// tell its view, one that changes it tells it and shows the new text. (The notes are laid into
// their view's document by the fill, which compares the text itself.)
TEST(DetailsTabNotes, RenderedTextsAreToldOnlyWhenTheirMarkdownChanges) {
    Tab tab(with(kWeeklySync, "meeting_minutes", "# Notes\n\n- Budget agreed"));
    // The text is read before the spies are attached, so the recap has already been rendered once
    // and the counts below begin with later updates.
    ASSERT_TRUE(tab.model->recapHtml().contains("Budget review."));
    QSignalSpy recapTold(tab.model, &SessionDetailsTabModel::recapHtmlChanged);
    QSignalSpy changed(tab.model, &SessionDetailsTabModel::changed);

    // The two signals are told apart here. A new title must raise the general one at least once,
    // while the recap's own signal stays silent, because its markdown is the same as before.
    tab.overlay->updateSessionData(with(tab.overlay->sessionData(), "title", "Weekly sync, renamed"));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(recapTold.count(), 0);

    tab.overlay->updateSessionData(with(tab.overlay->sessionData(), "meeting_minutes", "# Notes\n\n- Budget doubled"));
    EXPECT_EQ(recapTold.count(), 0);
    EXPECT_EQ(tab.model->storedMinutesText(), "# Notes\n\n- Budget doubled");

    // The count goes from 0 to exactly 1: one signal for one changed recap, after two updates that
    // left the recap alone.
    tab.overlay->updateSessionData(with(tab.overlay->sessionData(), "recap", "## Overview\n\nBudget approved."));
    EXPECT_EQ(recapTold.count(), 1);
    EXPECT_TRUE(tab.model->recapHtml().contains("Budget approved."));
}

TEST(DetailsTabDocuments, CopyingTheNotesPutsTheirTextOnTheClipboard) {
    ShownToasts toasts;
    Tab tab(with(kWeeklySync, "meeting_minutes", "# Notes\n\n- Budget agreed"));
    QStringList copied;
    // The injected writer receives the text in place of the system clipboard, so the test neither
    // reads nor changes what the machine's clipboard holds.
    tab.model->setClipboardWriter([&copied](const QString &text) { copied << text; });
    runTask(tab.model->deliver("detailed-notes", false, "markdown"));
    ASSERT_EQ(copied.size(), 1);
    EXPECT_TRUE(copied[0].contains("- Budget agreed"));
    EXPECT_EQ(toasts.all(), QStringList{"Success / Content copied to clipboard"});
}

// ---------------------------------------------------------------- the QML tab

class DetailsTabQml : public ::testing::TestWithParam<bool> {
protected:
    // The theme is a shared instance, so TearDown puts it back to light; otherwise a dark run
    // would colour the tests that come after it.
    void SetUp() override { ComponentTheme::instance()->setDark(GetParam()); }
    void TearDown() override { ComponentTheme::instance()->setDark(false); }
    // The tab over the overlay of `tab`, 800 × 900, shown and laid out (no window when it fails to load).
    static LoadedQml loadTab(Tab &tab) {
        // The Loader stays inactive until shownOverlay is set, so the tab is created with its
        // overlay already there and its bindings never see a null one.
        LoadedQml qml = loadQml(QStringLiteral("Item { id: page\n"
                                               "  property var shownOverlay: null\n"
                                               "  Loader { anchors.fill: parent; active: page.shownOverlay !== null\n"
                                               "    sourceComponent: Component { SessionDetailsTab { overlay: page.shownOverlay } } } }"),
                                {800, 900});
        // A page that failed to load is returned as it is, with its error text. Callers therefore
        // assert on qml.window before they use it.
        if (!qml.root) return qml;
        qml.root->setProperty("shownOverlay", QVariant::fromValue<QObject *>(tab.overlay.get()));
        EXPECT_TRUE(spinUntil([&] { return itemShown(qml.window.get(), "sessionDetailsTab"); }));
        settleLayout(qml.window.get());
        return qml;
    }
};

// The deepest list level a view's document lays out.
int deepestListLevel(QQuickItem *edit) {
    int deepest = 0;
    const QTextDocument *document = edit->property("textDocument").value<QQuickTextDocument *>()->textDocument();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Depth can be kept in the list's format or in the block's own indent, so the larger of
        // the two is taken for every block. Looking at one alone could miss nesting that is
        // expressed by the other.
        if (const QTextList *list = block.textList()) deepest = std::max(deepest, list->format().indent());
        deepest = std::max(deepest, block.blockFormat().indent());
    }
    return deepest;
}

// Notes nested 300 lists deep, streamed and then stored, are laid out with their lists flattened at
// the bound, every item shown.
TEST_P(DetailsTabQml, DeeplyNestedNotesAreLaidOutFlattenedWhileStreamedAndStored) {
    QString staircase;
    // Each item is indented two spaces more than the one before, which makes it a child of that
    // item. Item 0 has no indent and item 299 has 598 spaces, so the text describes 300 levels.
    for (int i = 0; i < 300; ++i) staircase += QString(2 * i, u' ') + QStringLiteral("- item %1\n").arg(i);
    Tab tab(kWeeklySync);
    tab.sources.minutesPartial = staircase;
    tab.sources.minutesAnswer = staircase;
    // The gate keeps the run between its streamed part and its final answer. The partial and the
    // answer are the same text, so the streaming view and the stored view can be held to the same
    // bound.
    tab.sources.minutesGate = std::make_shared<AsyncEvent>();
    LoadedQml qml = loadTab(tab);
    ASSERT_TRUE(qml.window) << qml.error.toStdString();
    QQuickWindow *window = qml.window.get();
    const auto shows = [&](const char *name) {
        // The returned check copies name, because the outer lambda's parameter is gone by the time
        // spinUntil() calls it. Waiting for "item 299", the deepest and last item, makes sure that
        // the text was laid out to its end and not cut off at the bound.
        return [&, name] {
            QQuickItem *edit = findItem(window, name);
            return edit && edit->isVisible() && edit->property("text").toString().contains("item 299");
        };
    };

    auto notes = startTask(tab.model->generateMinutes());
    ASSERT_TRUE(spinUntil(shows("sessionNotesStreaming")));
    EXPECT_EQ(deepestListLevel(findItem(window, "sessionNotesStreaming")), kMaxMarkdownNesting);

    tab.sources.minutesGate->set();
    ASSERT_TRUE(spinUntil([&] { return notes->done(); }));
    ASSERT_TRUE(spinUntil(shows("sessionNotesText")));
    EXPECT_EQ(deepestListLevel(findItem(window, "sessionNotesText")), kMaxMarkdownNesting);
}

TEST_P(DetailsTabQml, ShowsSummaryAndToDosAndATickWritesTheToDo) {
    // The collector lives outside the inner block, and the tab and its window inside it. The
    // warnings are read after both are destroyed, so those raised while the page is torn down
    // count too.
    QmlWarningCollector warnings;
    {
        Tab tab(with(kWeeklySync, "meeting_minutes",
                     "# Weekly sync\n\n## Budget\n\n- The team agreed the budget for the next quarter.\n- Ann sends the final "
                     "figures on Friday."));
        LoadedQml qml = loadTab(tab);
        ASSERT_TRUE(qml.window) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();

        EXPECT_EQ(findItem(window, "sessionSummaryHeader")->property("title").toString(), "Summary");
        EXPECT_TRUE(findItem(window, "sessionRecapText")->property("text").toString().contains("Budget review."));
        EXPECT_FALSE(itemShown(window, "sessionUpdateSummaryButton"));
        EXPECT_TRUE(itemShown(window, "session-summary-share"));
        // What is read aloud is known by the session's cloud id.
        EXPECT_EQ(findItem(window, "session-summary-read-aloud")->property("itemId").toString(), "recap-fs-7");
        EXPECT_EQ(findItem(window, "session-todos-read-aloud")->property("itemId").toString(), "todos-fs-7");
        EXPECT_EQ(findItem(window, "sessionTodosHeader")->property("title").toString(), "Your To-Dos");
        EXPECT_EQ(findItem(window, "todoItemText")->property("text").toString(), "Send the budget");
        EXPECT_TRUE(itemShown(window, "sessionNotesText"));
        EXPECT_FALSE(itemShown(window, "sessionGenerateNotesButton"));
        // The files strip under the recap is made for the session's cloud id (it shows nothing here:
        // no files).
        QQuickItem *strip = findItem(window, "attachments-recap-strip");
        ASSERT_TRUE(strip);
        EXPECT_EQ(strip->property("sessionId").toString(), "fs-7");
        EXPECT_FALSE(itemShown(window, "sessionRecapAttachments"));
        qml.window->grabWindow().save(QStringLiteral("/tmp/session_details_tab_%1.png").arg(GetParam() ? "dark" : "light"));

        // A header stays at the top of the view while its section scrolls under it, and leaves
        // with the section's end.
        QQuickItem *scroll = findItem(window, "sessionDetailsScroll");
        QQuickItem *summaryHeader = findItem(window, "sessionSummaryHeader");
        QQuickItem *summary = findItem(window, "sessionSummary");
        // Scrolled by 20 pixels, the section's top is above the view, yet the header must stand at
        // exactly 0.
        scroll->setProperty("contentY", 20.0);
        settleLayout(window);
        EXPECT_DOUBLE_EQ(summaryHeader->mapToItem(scroll, QPointF(0, 0)).y(), 0);
        // Now just the last 10 pixels of the section are in view. The header is pushed up so that
        // its bottom meets the section's end: its top is at 10 minus its height, for example at
        // -38 for a header 48 high.
        scroll->setProperty("contentY", summary->y() + summary->height() - 10);
        settleLayout(window);
        EXPECT_DOUBLE_EQ(summaryHeader->mapToItem(scroll, QPointF(0, 0)).y(), -summaryHeader->height() + 10);
        // The same for the to-dos, whose section is made apart from the page's column.
        QQuickItem *todos = findItem(window, "sessionTodos");
        QQuickItem *todosHeader = findItem(window, "sessionTodosHeader");
        auto *content = scroll->property("contentItem").value<QQuickItem *>();
        ASSERT_TRUE(todos && todosHeader && content);
        // The position is taken in the content item's coordinates, which do not change with
        // scrolling, so the same number serves for both contentY values below.
        const double todosTop = todos->mapToItem(content, QPointF(0, 0)).y();
        scroll->setProperty("contentY", todosTop + 5);
        settleLayout(window);
        EXPECT_DOUBLE_EQ(todosHeader->mapToItem(scroll, QPointF(0, 0)).y(), 0);
        scroll->setProperty("contentY", todosTop + todos->height() - 10);
        settleLayout(window);
        EXPECT_DOUBLE_EQ(todosHeader->mapToItem(scroll, QPointF(0, 0)).y(), -todosHeader->height() + 10);
        // The page goes back to the top because the last scroll left the first to-do out of view,
        // and the click that follows needs it on screen.
        scroll->setProperty("contentY", 0.0);
        settleLayout(window);

        ASSERT_TRUE(clickItem(window, "todoItemCheckbox"));
        ASSERT_TRUE(spinUntil([&] { return !tab.sources.todoWrites.empty(); }));
        EXPECT_EQ(tab.sources.todoWrites[0].op, "completion");
        EXPECT_EQ(tab.sources.todoWrites[0].todoId, "t1");
        EXPECT_EQ(tab.sources.todoWrites[0].sessionId, Json(7));
        EXPECT_EQ(tab.sources.todoWrites[0].value, Json(true));
        EXPECT_EQ(findItem(window, "todoItemCheckbox")->property("value").toBool(), true);

        // The edit menu's editor refuses an empty text and saves a trimmed one.
        QQuickItem *row = findItem(window, "todoItem_0");
        // The editing state is set directly here, which skips the menu; a later test opens the
        // same editor through the menu's own rows.
        row->setProperty("editing", true);
        settleLayout(window);
        EXPECT_TRUE(itemShown(window, "todoEditView"));
        // Other changes (live text of a session running meanwhile, a new recap) keep the editor open.
        emit tab.sources.liveTranscriptChanged();
        settleLayout(window);
        EXPECT_TRUE(itemShown(window, "todoEditView")) << "after live text";
        Json updated = tab.overlay->sessionData();
        updated["recap"] = "## Overview\n\nBudget review. Revised.";
        tab.overlay->updateSessionData(updated);
        settleLayout(window);
        EXPECT_TRUE(itemShown(window, "todoEditView"));
        QQuickItem *editor = findItem(window, "todoEditView");
        EXPECT_EQ(findItem(window, "todoEditText")->property("text").toString(), "Send the budget");
        // Three spaces trim to nothing, so save() must refuse and set the error text. The valid
        // save after it shows that a refusal leaves the editor usable.
        findItem(window, "todoEditText")->setProperty("text", "   ");
        QMetaObject::invokeMethod(editor, "save");
        EXPECT_EQ(editor->property("errorText").toString(), "Todo text cannot be empty.");
        findItem(window, "todoEditText")->setProperty("text", "  Send the final budget ");
        QMetaObject::invokeMethod(editor, "save");
        ASSERT_TRUE(spinUntil([&] { return tab.sources.todoWrites.size() >= 2; }));
        EXPECT_EQ(tab.sources.todoWrites[1].op, "list");
        EXPECT_EQ(tab.sources.todoWrites[1].value[0]["text"], "Send the final budget");
        settleLayout(window);
        EXPECT_FALSE(itemShown(window, "todoEditView"));

        // Deleting asks first; "Delete" writes the list without it.
        findItem(window, "todoItem_0")->setProperty("confirmingDelete", true);
        settleLayout(window);
        ASSERT_TRUE(clickItem(window, "todoItemDeleteConfirm"));
        ASSERT_TRUE(spinUntil([&] { return tab.sources.todoWrites.size() >= 4; }));
        // The last write is the one to read: a deletion sends the list that remains, and with the
        // only to-do gone that is an empty array.
        EXPECT_EQ(tab.sources.todoWrites.back().op, "list");
        EXPECT_EQ(tab.sources.todoWrites.back().value, Json::array());
        settleLayout(window);
        EXPECT_TRUE(itemShown(window, "sessionTodosEmpty"));

        // The recap's copy sheet offers Text and Markdown; a row closes it and copies.
        QStringList copied;
        // The writer is set before the sheet is opened, so the copy made by the row lands in the
        // test's list and not on the system clipboard.
        tab.model->setClipboardWriter([&copied](const QString &text) { copied << text; });
        ASSERT_TRUE(clickItem(window, "session-summary-share"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(window, "artifactFormatRow_markdown"); }));
        EXPECT_TRUE(itemShown(window, "artifactFormatRow_text"));
        qml.window->grabWindow().save(QStringLiteral("/tmp/session_details_sheet_%1.png").arg(GetParam() ? "dark" : "light"));
        ASSERT_TRUE(clickItem(window, "artifactFormatRow_markdown"));
        ASSERT_TRUE(spinUntil([&] { return !copied.isEmpty(); }));
        EXPECT_TRUE(copied[0].contains("Budget review.")) << copied[0].toStdString();
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

TEST_P(DetailsTabQml, AStoredSessionWithoutRecapOffersTheUpdateAndNotesButtons) {
    QmlWarningCollector warnings;
    {
        Json session = kWeeklySync;
        session.erase("recap");
        session["user_todos"] = Json::array();
        Tab tab(session);
        LoadedQml qml = loadTab(tab);
        ASSERT_TRUE(qml.window) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        EXPECT_TRUE(itemShown(window, "sessionUpdateSummaryButton"));
        EXPECT_TRUE(itemShown(window, "sessionTodosEmpty"));
        EXPECT_TRUE(itemShown(window, "sessionTodosRegenerate"));
        EXPECT_TRUE(itemShown(window, "sessionGenerateNotesButton"));
        EXPECT_FALSE(itemShown(window, "session-summary-share"));
        qml.window->grabWindow().save(QStringLiteral("/tmp/session_details_tab_empty_%1.png").arg(GetParam() ? "dark" : "light"));

        ASSERT_TRUE(clickItem(window, "sessionUpdateSummaryButton"));
        // Both conditions are awaited because the save is recorded before the run has ended.
        // Checking the page after the save alone could find it still in its generating state.
        ASSERT_TRUE(spinUntil([&] { return !tab.sources.recapSaves.empty() && !tab.model->summaryGenerating(); }));
        settleLayout(window);
        EXPECT_TRUE(findItem(window, "sessionRecapText")->property("text").toString().contains("Scripted recap."));
        EXPECT_FALSE(itemShown(window, "sessionUpdateSummaryButton"));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// The status card comes and goes with the session: a stalled one shows it, its recap arriving
// takes it away without the card reading a state it no longer has.
TEST_P(DetailsTabQml, TheRecoveryCardLeavesCleanlyWhenTheRecapArrives) {
    QmlWarningCollector warnings;
    {
        const Json stalled = {{"id", 7},     {"firestore_id", "fs-7"}, {"title", "Session Summary"}, {"transcript", "Ann: hi."},
                              {"recap", ""}, {"meeting_minutes", ""},  {"user_todos", Json::array()}};
        Tab tab(stalled);
        tab.sources.route = "local";
        tab.sources.localAiReady = true;
        // The sources were changed after the tab had been built, so the session is handed over
        // once more to make the model announce its state with the new route.
        tab.overlay->updateSessionData(stalled);
        LoadedQml qml = loadTab(tab);
        ASSERT_TRUE(qml.window) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        settleLayout(window);
        ASSERT_TRUE(itemShown(window, "sessionRecoveryCard"));

        // With the recap the card's data becomes empty while the card is still on the page. A
        // binding that read a field of the missing card would raise a QML warning, which the final
        // check would catch.
        tab.overlay->updateSessionData(with(stalled, "recap", "## Overview\n\nBudget approved."));
        settleLayout(window);
        EXPECT_FALSE(itemShown(window, "sessionRecoveryCard"));
        EXPECT_TRUE(itemShown(window, "sessionRecapText"));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

TEST_P(DetailsTabQml, ASharedSessionShowsItsToDosReadOnly) {
    QmlWarningCollector warnings;
    {
        Json session = with(kWeeklySync, "is_shared", true);
        session["owner_id"] = "someone-else";
        session["share_meta"] = {{"ownerName", "Ann"}};
        Tab tab(session);
        LoadedQml qml = loadTab(tab);
        ASSERT_TRUE(qml.window) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        EXPECT_EQ(findItem(window, "sessionSharedBanner")->isVisible(), true);
        EXPECT_FALSE(itemShown(window, "todo-item-actions"));
        EXPECT_FALSE(itemShown(window, "session-summary-regenerate"));
        EXPECT_TRUE(itemShown(window, "session-summary-share")) << "copy stays for a viewer";
        // Someone else's session shows no files under its recap: the strip is not made.
        EXPECT_EQ(tab.model->recapAttachmentsSessionId(), "");
        EXPECT_FALSE(findItem(window, "attachments-recap-strip"));
        // The results of the two clicks are ignored on purpose, since a read-only row need not
        // accept them. What counts is that, once the events have been processed, no write was sent
        // and the box is still unticked.
        clickItem(window, "todoItemText");
        clickItem(window, "todoItemCheckbox");
        QCoreApplication::processEvents();
        EXPECT_TRUE(tab.sources.todoWrites.empty());
        EXPECT_EQ(findItem(window, "todoItemCheckbox")->property("value").toBool(), false);
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// The recap's and the notes' Edit buttons open their editors: a saved recap is shown at once, and
// leaving the notes editor with changes asks first and writes nothing.
TEST_P(DetailsTabQml, TheEditButtonsOpenTheEditorsAndASavedRecapIsShown) {
    QmlWarningCollector warnings;
    // The registry is shared by the whole process. It is emptied before the services are put in
    // and again after the inner block, when the tab that uses them has been destroyed.
    registry().removeAll();
    auto twin = std::make_unique<rozi::test::SessionEditWriterTwin>();
    // The plain pointer is taken before the twin is moved into the services, so the test can read
    // the writes it records. It is valid until the registry is emptied at the end.
    rozi::test::SessionEditWriterTwin *writer = twin.get();
    TranscriptViewsHost::app().name({.views = registry().put(std::make_unique<TranscriptViewServices>(std::move(twin), nullptr))});
    {
        Tab tab(with(kWeeklySync, "meeting_minutes", "## Budget\n\n- Agreed."));
        LoadedQml qml = loadTab(tab);
        ASSERT_TRUE(qml.window) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        ASSERT_TRUE(clickItem(window, "session-summary-edit"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(window, "summaryEditScreen"); }));
        // The search starts inside the recap's editor because the notes' editor uses the same
        // object name for its text field; from the window the wrong one could be found.
        QQuickItem *text = findItem(findItem(window, "summaryEditScreen"), "textEditorText");
        EXPECT_EQ(text->property("text").toString(), "## Overview\n\nBudget review.");
        EXPECT_FALSE(findItem(window, "textEditorSave")->isEnabled()) << "nothing changed yet";
        text->setProperty("text", "## Overview\n\nBudget approved.");
        settleLayout(window);
        qml.window->grabWindow().save(QStringLiteral("/tmp/summary_edit_screen_%1.png").arg(GetParam() ? "dark" : "light"));
        ASSERT_TRUE(clickItem(window, "textEditorSave"));
        ASSERT_TRUE(spinUntil([&] { return !itemShown(window, "summaryEditScreen"); }));
        ASSERT_EQ(writer->texts.size(), 1);
        EXPECT_EQ(writer->texts[0].sessionId, QVariant("fs-7"));
        EXPECT_EQ(writer->texts[0].field, SessionEditWriter::TextField::Recap);
        EXPECT_EQ(tab.overlay->sessionData()["recap"], "## Overview\n\nBudget approved.");
        EXPECT_TRUE(spinUntil([&] { return findItem(window, "sessionRecapText")->property("text").toString().contains("Budget approved."); }));

        ASSERT_TRUE(clickItem(window, "session-notes-edit"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(window, "notesEditScreen"); }));
        QQuickItem *notes = findItem(findItem(window, "notesEditScreen"), "textEditorText");
        notes->setProperty("text", "## Budget\n\n- Agreed. Sent.");
        // Closing with changed text does not close at once but asks. The question is answered both
        // ways: keeping leaves the editor open, and confirming closes it without a write, so the
        // writer still holds the recap's single entry.
        ASSERT_TRUE(clickItem(window, "notesEditorClose"));
        ASSERT_TRUE(clickItem(window, "editQuestionKeep"));
        EXPECT_TRUE(itemShown(window, "notesEditScreen")) << "Cancel keeps the editor and its text";
        ASSERT_TRUE(clickItem(window, "notesEditorClose"));
        ASSERT_TRUE(clickItem(window, "editQuestionConfirm"));
        ASSERT_TRUE(spinUntil([&] { return !itemShown(window, "notesEditScreen"); }));
        EXPECT_EQ(writer->texts.size(), 1) << "a discarded edit writes nothing";
        EXPECT_EQ(tab.overlay->sessionData()["meeting_minutes"], "## Budget\n\n- Agreed.");
    }
    registry().removeAll();
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// A recap saved after the overlay moved on to another session is written to, and shown for, the
// session the editor was opened on only.
TEST_P(DetailsTabQml, ARecapSavedAfterASwitchGoesToTheSessionItWasOpenedOn) {
    QmlWarningCollector warnings;
    registry().removeAll();
    auto twin = std::make_unique<rozi::test::SessionEditWriterTwin>();
    rozi::test::SessionEditWriterTwin *writer = twin.get();
    TranscriptViewsHost::app().name({.views = registry().put(std::make_unique<TranscriptViewServices>(std::move(twin), nullptr))});
    {
        Tab tab(kWeeklySync);
        LoadedQml qml = loadTab(tab);
        ASSERT_TRUE(qml.window) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        ASSERT_TRUE(clickItem(window, "session-summary-edit"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(window, "summaryEditScreen"); }));
        findItem(findItem(window, "summaryEditScreen"), "textEditorText")->setProperty("text", "## Overview\n\nBudget approved.");
        settleLayout(window);

        // The copy keeps everything except the two ids and the recap, so the second session
        // differs from the first only where a mix-up would show.
        Json other = kWeeklySync;
        other["id"] = 8;
        other["firestore_id"] = "fs-8";
        other["recap"] = "Other recap.";
        tab.overlay->updateSessionData(other);
        settleLayout(window);
        // The editor stays open across the switch and its save is still allowed. The write must
        // carry fs-7, the session it was opened on, and the page must go on showing the second
        // session's recap.
        ASSERT_TRUE(clickItem(window, "textEditorSave"));
        ASSERT_TRUE(spinUntil([&] { return !itemShown(window, "summaryEditScreen"); }));
        ASSERT_EQ(writer->texts.size(), 1);
        EXPECT_EQ(writer->texts[0].sessionId, QVariant("fs-7"));
        EXPECT_EQ(tab.overlay->sessionData()["recap"], "Other recap.");
    }
    registry().removeAll();
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// A row builds its menu, editor and delete strip only when first used: each still opens from the
// menu, starts from the to-do and sends its action.
TEST_P(DetailsTabQml, AToDosMenuEditorAndDeleteStripWorkWhenFirstBuilt) {
    QmlWarningCollector warnings;
    {
        Tab tab(kWeeklySync);
        LoadedQml qml = loadTab(tab);
        ASSERT_TRUE(qml.window) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        EXPECT_FALSE(itemShown(window, "todoEditView"));
        EXPECT_FALSE(itemShown(window, "todoItemDeleteStrip"));

        // Edit: the editor opens on the to-do's text, with the focus, and saves the new one.
        ASSERT_TRUE(clickItem(window, "todo-item-actions"));
        ASSERT_TRUE(clickItem(window, "todoItemEdit"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(window, "todoEditView"); }));
        settleLayout(window);
        QQuickItem *text = findItem(window, "todoEditText");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->property("text").toString(), "Send the budget");
        // The focus may be on the field itself or on an item inside it, so the check accepts any
        // focused descendant of the text field.
        EXPECT_TRUE(window->activeFocusItem() && text->isAncestorOf(window->activeFocusItem()));
        // The row must grow to hold its editor, with one pixel allowed for rounding. A row that
        // kept its old height would let the editor cover whatever comes next.
        EXPECT_GT(findItem(window, "todoItem_0")->height(), findItem(window, "todoEditView")->height() - 1);
        text->setProperty("text", "Send the final budget");
        ASSERT_TRUE(clickItem(window, "todoEditSave"));
        ASSERT_TRUE(spinUntil([&] { return !tab.sources.todoWrites.empty(); }));
        EXPECT_EQ(tab.sources.todoWrites[0].op, "list");
        EXPECT_EQ(tab.sources.todoWrites[0].value[0]["text"], "Send the final budget");
        settleLayout(window);
        EXPECT_FALSE(itemShown(window, "todoEditView"));
        EXPECT_TRUE(itemShown(window, "todoItemRow"));
        // The count is remembered instead of a fixed number, so the later checks say only whether
        // cancelling or deleting sent something more.
        const size_t writesAfterSave = tab.sources.todoWrites.size();

        // A second opening is built anew from the to-do; Cancel closes it with nothing sent.
        ASSERT_TRUE(clickItem(window, "todo-item-actions"));
        ASSERT_TRUE(clickItem(window, "todoItemEdit"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(window, "todoEditView"); }));
        // The expected text is read from the model, not written out, since the editor has to start
        // from what the to-do holds now, after the first edit.
        EXPECT_EQ(findItem(window, "todoEditText")->property("text").toString(),
                  tab.model->todos().value(0).toMap().value("text").toString());
        ASSERT_TRUE(clickItem(window, "todoEditCancel"));
        settleLayout(window);
        EXPECT_FALSE(itemShown(window, "todoEditView"));
        EXPECT_EQ(tab.sources.todoWrites.size(), writesAfterSave);

        // Delete: the strip asks first; Cancel keeps the to-do, Delete writes the list without it.
        ASSERT_TRUE(clickItem(window, "todo-item-actions"));
        ASSERT_TRUE(clickItem(window, "todoItemDelete"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(window, "todoItemDeleteStrip"); }));
        // The strip takes the row's place while it asks. Cancelling must bring the row back and
        // leave the count of writes as it was.
        EXPECT_FALSE(itemShown(window, "todoItemRow"));
        ASSERT_TRUE(clickItem(window, "todoItemDeleteCancel"));
        settleLayout(window);
        EXPECT_FALSE(itemShown(window, "todoItemDeleteStrip"));
        EXPECT_TRUE(itemShown(window, "todoItemRow"));
        EXPECT_EQ(tab.sources.todoWrites.size(), writesAfterSave);
        ASSERT_TRUE(clickItem(window, "todo-item-actions"));
        ASSERT_TRUE(clickItem(window, "todoItemDelete"));
        ASSERT_TRUE(clickItem(window, "todoItemDeleteConfirm"));
        ASSERT_TRUE(spinUntil([&] { return tab.sources.todoWrites.size() > writesAfterSave; }));
        EXPECT_EQ(tab.sources.todoWrites.back().op, "list");
        EXPECT_EQ(tab.sources.todoWrites.back().value, Json::array());
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// Each to-do write (a tick, an edit, a deletion, new ones from the cloud) gives the tab a new list,
// and its rows are made anew. The tab is loaded as the overlay loads it (in a Loader in a layout);
// each time the list is replaced the freed rows are deleted at once and the page is laid out again
// at another width. A section layout that still held a freed row would read it there (a crash).
TEST_P(DetailsTabQml, ToDosReplacedWhileTheTabIsLaidOutAgainAreNeverReadOnceFreed) {
    QmlWarningCollector warnings;
    {
        const auto todosOf = [](int count) {
            // To-dos with an odd number are completed. The tab puts the open ones first, so the
            // given order and the shown order differ as soon as there are three of them.
            Json todos = Json::array();
            for (int i = 0; i < count; ++i)
                todos.push_back({{"id", "t" + std::to_string(i)}, {"text", "Follow up " + std::to_string(i)}, {"completed", i % 2 == 1}});
            return todos;
        };
        Tab tab(with(kWeeklySync, "user_todos", todosOf(2)));
        LoadedQml qml = loadQml(QStringLiteral("import QtQuick.Layouts\n"
                                               "Item { id: page\n"
                                               "  property var shownOverlay: null\n"
                                               "  ColumnLayout { anchors.fill: parent; spacing: 0\n"
                                               "    Loader { Layout.fillWidth: true; Layout.fillHeight: true; active: page.shownOverlay !== null\n"
                                               "      sourceComponent: Component { SessionDetailsTab { overlay: page.shownOverlay } } } } }"),
                                {800, 900});
        ASSERT_TRUE(qml.window) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        qml.root->setProperty("shownOverlay", QVariant::fromValue<QObject *>(tab.overlay.get()));
        ASSERT_TRUE(spinUntil([&] { return itemShown(window, "todoItem_1"); }));
        settleLayout(window);
        // Pictures are written only when the variable names a folder; without it the run leaves no
        // files behind.
        const char *pictures = std::getenv("ROZI_SCREENSHOT_DIR");
        const QString theme = GetParam() ? "dark" : "light";
        if (pictures) window->grabWindow().save(QStringLiteral("%1/session-todos-loaded-%2.png").arg(QString::fromLocal8Bit(pictures), theme));

        // The helper reacts to every replacement of the list by laying the page out anew at the
        // widths given here. Doing so straight from the signal hits the moment when old rows are
        // going and new ones are coming.
        const QMetaObject::Connection churn = layOutAgainOnReplace(tab.model, &SessionDetailsTabModel::todosChanged, qml.root.get(), 800, 720);
        int last = 2;
        for (int round = 0; round < 12; ++round) {
            // The count must change from round to round so that rows are both added and taken
            // away. The formula gives 1, 4, 2, 5, 3 and then starts over; after the twelfth round
            // last is 4, the number the checks below expect.
            last = 1 + (round * 3) % 5;
            tab.overlay->updateSessionData(with(tab.overlay->sessionData(), "user_todos", todosOf(last)), true);
            settleLayout(window);
        }
        // The connection is cut before the final layout, so the checks look at the page at rest
        // and not in the middle of another forced pass.
        QObject::disconnect(churn);
        settleLayout(window);

        QQuickItem *todos = findItem(window, "sessionTodos");
        ASSERT_TRUE(todos);
        QStringList names;
        for (int i = 0; i < last; ++i) names << "todoItem_" + QString::number(i);
        // The helper answers with a text that describes what is wrong, and an empty one means that
        // the rows are in order. Comparing with "" puts the description into the failure message.
        EXPECT_EQ(rowsLaidOutIn(todos, names).toStdString(), "");
        // Each row shows its to-do, in the tab's order (open ones first).
        const QVariantList shownTodos = tab.model->todos();
        ASSERT_EQ(shownTodos.size(), last);
        QStringList texts;
        for (int i = 0; i < last; ++i) {
            SCOPED_TRACE(i);
            QQuickItem *row = findItem(todos, names[i]);
            ASSERT_TRUE(row);
            EXPECT_EQ(findItem(row, "todoItemText")->property("text").toString().toStdString(),
                      shownTodos[i].toMap().value("text").toString().toStdString());
            texts << shownTodos[i].toMap().value("text").toString();
        }
        // The tab shows open to-dos first, so for four of them the order is 0, 2, 1, 3. Sorting
        // both sides compares the set of texts; sorting as text is enough, as the numbers stay
        // below 10.
        texts.sort();
        QStringList wanted;
        for (int i = 0; i < last; ++i) wanted << "Follow up " + QString::number(i);
        EXPECT_EQ(texts, wanted);
        // The index one past the end must not exist. A row left over from a longer list, such as
        // the five of an earlier round, would be found here.
        EXPECT_EQ(findItem(todos, "todoItem_" + QString::number(last)), nullptr);
        // The notes follow the to-dos, never drawn over them.
        QQuickItem *notes = findItem(window, "sessionNotes");
        ASSERT_TRUE(notes);
        EXPECT_GE(notes->mapToScene(QPointF(0, 0)).y(), todos->mapToScene(QPointF(0, todos->height())).y() - 0.5);
        if (pictures) window->grabWindow().save(QStringLiteral("%1/session-todos-replaced-%2.png").arg(QString::fromLocal8Bit(pictures), theme));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// The format sheet's rows are made anew each time it opens for the other action (copy: two rows;
// download: four), from the recap's buttons. Each time, the freed rows are deleted at once and the
// sheet is laid out again at another width: a layout still holding a freed row would read it there
// (a crash). The sheet then takes its new rows' height (it used to keep the one it first opened with).
TEST_P(DetailsTabQml, FormatRowsReplacedWhileTheSheetIsLaidOutAgainAreNeverReadOnceFreed) {
    QmlWarningCollector warnings;
    {
        Tab tab(kWeeklySync);
        LoadedQml qml = loadTab(tab);
        ASSERT_TRUE(qml.window) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        const QString theme = GetParam() ? "dark" : "light";
        const char *pictures = std::getenv("ROZI_SCREENSHOT_DIR");
        const QStringList copyRows{"artifactFormatRow_text", "artifactFormatRow_markdown"};
        const QStringList downloadRows = copyRows + QStringList{"artifactFormatRow_docx", "artifactFormatRow_pdf"};
        QObject *sheet = nullptr;
        // The lambda opens the sheet for one action, waits for a row which that action shows last,
        // and then lays the sheet out at two widths. It returns nothing, as gtest's ASSERT macros
        // require of the function they are used in.
        const auto openFor = [&](bool download) {
            ASSERT_TRUE(clickItem(window, download ? "session-summary-download" : "session-summary-share"));
            ASSERT_TRUE(spinUntil([&] { return itemShown(window, download ? "artifactFormatRow_pdf" : "artifactFormatRow_markdown"); }));
            // The sheet is looked up after the first opening and kept, because the same object is
            // reused for both actions and only its rows are made again.
            if (!sheet) sheet = qml.root->findChild<QObject *>("sessionArtifactFormatSheet");
            ASSERT_TRUE(sheet);
            layOutAgainNow(sheet, 480, 420);
            settleLayout(window);
        };
        for (int round = 0; round < 12; ++round) {
            // Even rounds open the sheet for copying with two rows, odd ones for downloading with
            // four, so every round replaces the rows of the one before.
            openFor(round % 2 == 1);
            if (round == 0 && pictures) window->grabWindow().save(QStringLiteral("%1/format-sheet-copy-%2.png").arg(QString::fromLocal8Bit(pictures), theme));
            QMetaObject::invokeMethod(sheet, "close");
            // The sheet must be fully closed before the next click, since while it is still
            // visible it could take the click meant for the recap's button.
            ASSERT_TRUE(spinUntil([&] { return !sheet->property("visible").toBool(); })) << round;
        }
        openFor(true);
        auto *content = sheet->property("contentItem").value<QQuickItem *>();
        ASSERT_TRUE(content);
        EXPECT_EQ(rowsLaidOutIn(content, downloadRows).toStdString(), "");
        // The titles are in the order of downloadRows, so the loop pairs them by index; a change
        // to one list has to be made in the other.
        const QStringList titles{"Download as Text", "Download as Markdown", "Download as Word (.docx)", "Download as PDF"};
        for (int i = 0; i < downloadRows.size(); ++i)
            EXPECT_TRUE(showsText(findItem(content, downloadRows[i]), titles[i])) << titles[i].toStdString();
        if (pictures) window->grabWindow().save(QStringLiteral("%1/format-sheet-download-replaced-%2.png").arg(QString::fromLocal8Bit(pictures), theme));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// The to-dos and the notes are in the tab's first frame when their sections start on screen; below
// a long recap they come after it, and both show whole when scrolled to.
TEST_P(DetailsTabQml, ToDosAndNotesShowWholeOnScreenAtOnceAndBelowTheFoldWhenScrolledTo) {
    // sectionsInFirstFrame says whether the to-dos and the notes have to be there in the first
    // frame. When it is false their absence is not demanded, so the test does not forbid a tab
    // that builds them sooner.
    struct Case {
        const char *name;
        int recapLines;
        int todos;
        bool sectionsInFirstFrame;
    };
    const Case cases[] = {{"on screen", 1, 1, true}, {"below a long recap", 400, 40, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QmlWarningCollector warnings;
        {
            Json session = kWeeklySync;
            std::string recap = "## Overview\n\n";
            for (int i = 0; i < c.recapLines; ++i) recap += "- Point " + std::to_string(i) + " decided.\n";
            session["recap"] = recap;
            Json todos = Json::array();
            for (int i = 0; i < c.todos; ++i) todos.push_back({{"id", "t" + std::to_string(i)}, {"text", "Follow up " + std::to_string(i)}, {"completed", false}});
            session["user_todos"] = todos;
            std::string minutes = "# Planning\n\n";
            for (int i = 0; i < 200; ++i) minutes += "- Note " + std::to_string(i) + " taken.\n";
            session["meeting_minutes"] = minutes + "\nClosing line of the notes.";
            Tab tab(session);

            // The page is loaded here instead of through loadTab(), which waits until the tab is
            // shown. By then the first frame would have passed before the frame handler could be
            // connected.
            LoadedQml qml = loadQml(QStringLiteral("Item { id: page\n"
                                                   "  property var shownOverlay: null\n"
                                                   "  Loader { anchors.fill: parent; active: page.shownOverlay !== null\n"
                                                   "    sourceComponent: Component { SessionDetailsTab { overlay: page.shownOverlay } } } }"),
                                    {800, 900});
            ASSERT_TRUE(qml.window) << qml.error.toStdString();
            QQuickWindow *window = qml.window.get();
            // What the first frame with the tab holds (C++ handlers run after the tab's own).
            std::optional<bool> recapAtFirst, todosAtFirst, notesAtFirst;
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
                // Frames drawn before the tab is shown are skipped, and once recapAtFirst has a
                // value later frames change nothing. The three answers therefore all describe the
                // same frame.
                if (recapAtFirst || !itemShown(window, "sessionDetailsTab")) return;
                recapAtFirst = findItem(window, "sessionRecapText")->property("text").toString().contains("Point 0 decided.");
                todosAtFirst = findItem(window, "todoItem_" + QString::number(c.todos - 1)) != nullptr;
                // Below the fold the notes section itself is made after the first frame.
                QQuickItem *notes = findItem(window, "sessionNotesText");
                notesAtFirst = notes && notes->property("text").toString().contains("Closing line of the notes.");
            });
            qml.root->setProperty("shownOverlay", QVariant::fromValue<QObject *>(tab.overlay.get()));
            ASSERT_TRUE(spinUntil([&] { return recapAtFirst.has_value(); }));
            EXPECT_TRUE(*recapAtFirst);
            if (c.sectionsInFirstFrame) {
                EXPECT_TRUE(*todosAtFirst);
                EXPECT_TRUE(*notesAtFirst);
            }

            QQuickItem *scroll = findItem(window, "sessionDetailsScroll");
            // Each try settles the layout first, which gives sections that were put off the chance
            // to be built. The closing line is the end of the notes, so finding it means the whole
            // text has arrived.
            ASSERT_TRUE(spinUntil([&] {
                settleLayout(window);
                QQuickItem *notes = findItem(window, "sessionNotesText");
                return notes && notes->property("text").toString().contains("Closing line of the notes.");
            }));
            // This is the lowest scroll position; the max() keeps it at 0 when the content is
            // shorter than the view.
            scroll->setProperty("contentY", std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height()));
            settleLayout(window);
            QQuickItem *notes = findItem(window, "sessionNotesText");
            const QString shown = notes->property("text").toString();
            EXPECT_TRUE(shown.contains("Planning") && shown.contains("Note 199 taken.") && shown.contains("Closing line of the notes."));
            // The notes end inside the view: the scroll height counts their whole text.
            const double notesBottom = notes->mapToItem(scroll, QPointF(0, notes->height())).y();
            // The 200 note lines must take at least 10 pixels each, so the view has to be over
            // 2000 high. A view that had been given only part of its text's height would fail
            // here, although its text property is complete.
            EXPECT_GT(notes->height(), 200 * 10.0);
            EXPECT_LE(notesBottom, scroll->height() + 1);
            EXPECT_GT(notesBottom, 0);
            QQuickItem *lastTodo = findItem(window, "todoItem_" + QString::number(c.todos - 1));
            ASSERT_TRUE(lastTodo);
            EXPECT_EQ(findItem(lastTodo, "todoItemText")->property("text").toString(), "Follow up " + QString::number(c.todos - 1));
        }
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
    }
}

// The recap builds its lines only where they are in view: every line that comes into view is drawn,
// whether the page scrolls to it or the window grows to show it.
TEST_P(DetailsTabQml, ALongRecapDrawsTheLinesInViewWhereverItIsScrolledTo) {
    QmlWarningCollector warnings;
    {
        Json session = kWeeklySync;
        std::string recap = "## Overview\n\n";
        for (int i = 0; i < 400; ++i) recap += "- Point " + std::to_string(i) + " decided.\n";
        session["recap"] = recap;
        Tab tab(session);
        LoadedQml qml = loadTab(tab);
        ASSERT_TRUE(qml.window) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        QQuickItem *scroll = findItem(window, "sessionDetailsScroll");
        QQuickItem *recapText = findItem(window, "sessionRecapText");
        ASSERT_TRUE(scroll && recapText);
        // The recap must be more than three views high, or scrolling to its middle would not leave
        // behind the lines that were drawn first.
        ASSERT_GT(recapText->height(), 3 * scroll->height());

        // The tops of the 40-pixel bands of the recap in view (below the pinned header) without a
        // drawn pixel: each band holds at least one line, and each line starts at the left.
        const auto blankBands = [&] {
            settleLayout(window);
            const QImage image = window->grabWindow();
            const qreal dpr = image.devicePixelRatio();
            const QRectF view = scroll->mapRectToScene(QRectF(0, 0, scroll->width(), scroll->height()));
            QRectF area = recapText->mapRectToScene(QRectF(0, 0, recapText->width(), recapText->height())).intersected(view);
            // The top 56 pixels are left out because the pinned header covers the text there.
            area.setTop(area.top() + 56);
            QStringList blanks;
            // The area is cut into bands 40 pixels high, and a last piece that is smaller is not
            // looked at, since it might hold no line.
            for (int top = int(area.top()); top + 40 <= int(area.bottom()); top += 40) {
                bool drawn = false;
                for (int y = top; y < top + 40 && !drawn; ++y) {
                    // The background is sampled on the same row, 4 pixels in from the right edge,
                    // where the short lines do not reach. This lets the same check work in both
                    // themes.
                    const QColor background = image.pixelColor(int((area.right() - 4) * dpr), int(y * dpr));
                    for (int x = int(area.left()); x < int(area.left()) + 160 && !drawn; ++x) {
                        const QColor c = image.pixelColor(int(x * dpr), int(y * dpr));
                        // The differences of the three colour channels are added up and must
                        // exceed 90. Differences of 30, 30 and 30 still count as background and
                        // 31, 30 and 30 count as drawn, so faint shading is not taken for text.
                        drawn = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                                    std::abs(c.blue() - background.blue()) > 90;
                    }
                }
                // A blank band is reported by its distance from the top of the view, so a failure
                // message tells where the missing lines were.
                if (!drawn) blanks << QString::number(top - int(view.top()));
            }
            return blanks.join(u' ').toStdString();
        };

        EXPECT_EQ(blankBands(), "") << "at the top";
        const double recapTop = recapText->mapToItem(scroll->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
        for (const double share : {0.5, 1.0}) {
            SCOPED_TRACE(share);
            // The share runs over the distance the recap can scroll: at 1.0 its last line stands
            // at the bottom of the view, and at 0.5 the view is in its middle.
            scroll->setProperty("contentY", recapTop + share * (recapText->height() - scroll->height()));
            EXPECT_EQ(blankBands(), "");
        }
        scroll->setProperty("contentY", recapTop + 0.4 * recapText->height());
        EXPECT_EQ(blankBands(), "") << "scrolled back";
        // The window grows without any scrolling, so lines come into view with no change of
        // contentY. The root item's height is set by hand to follow the window.
        window->resize(window->width(), window->height() + 500);
        qml.rootItem()->setHeight(window->height());
        EXPECT_EQ(blankBands(), "") << "in a taller window";
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// Where the recap draws only the lines in view, it still selects, copies and follows links over its
// whole text, and a selection made by mouse leaves the lines above it drawn as they were (not twice).
TEST_P(DetailsTabQml, ALongRecapSelectsCopiesAndFollowsLinksOverItsWholeText) {
    QmlWarningCollector warnings;
    {
        Json session = kWeeklySync;
        std::string recap = "## Overview\n\n";
        for (int i = 0; i < 400; ++i) recap += "- Point " + std::to_string(i) + " decided.\n";
        recap += "\nSee [the plan](https://example.com/plan) for more.\n";
        session["recap"] = recap;
        Tab tab(session);
        std::vector<QUrl> opened;
        // The opener records the link and answers that it was handled, so no browser is started
        // and the address can be checked at the end.
        tab.model->setLinkOpener([&](const QUrl &link) {
            opened.push_back(link);
            return true;
        });
        LoadedQml qml = loadTab(tab);
        ASSERT_TRUE(qml.window) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        QQuickItem *scroll = findItem(window, "sessionDetailsScroll");
        QQuickItem *recapText = findItem(window, "sessionRecapText");
        ASSERT_TRUE(scroll && recapText);
        const double left = recapText->mapToScene(QPointF(0, 0)).x();

        // A selection dragged from the middle of the view down: the lines above it stay as drawn.
        const QRect above(0, 60, window->width(), 140);
        const QImage before = window->grabWindow().copy(above);
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(int(left) + 2, 220));
        // The drag goes down in ten steps of 60 pixels and 10 to the right, from 220 to 820, where
        // the button is released. It therefore passes over many lines, which the count of more
        // than 20 below depends on.
        for (int step = 1; step <= 10; ++step) QTest::mouseMove(window, QPoint(int(left) + 2 + 10 * step, 220 + 60 * step));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(int(left) + 102, 820));
        settleLayout(window);
        const QString selected = recapText->property("selectedText").toString();
        EXPECT_TRUE(selected.startsWith("Point ")) << selected.left(40).toStdString();
        EXPECT_GT(selected.count("decided."), 20);
        EXPECT_TRUE(window->grabWindow().copy(above) == before) << "the lines above the selection changed";

        // All of it is copied, the lines never drawn too.
        QMetaObject::invokeMethod(recapText, "selectAll");
        QMetaObject::invokeMethod(recapText, "copy");
        const QString copied = QGuiApplication::clipboard()->text();
        EXPECT_TRUE(copied.contains("Point 0 decided.") && copied.contains("Point 399 decided.")) << copied.size();

        // The link at the end, scrolled to, opens.
        scroll->setProperty("contentY", scroll->property("contentHeight").toDouble() - scroll->height());
        settleLayout(window);
        QString text;
        // The link's place is found through the laid-out text, not the markdown, because positions
        // count the characters shown. The upper bound only has to lie beyond the end of the text,
        // and adding 2 puts the click inside the link's first word, away from its edge.
        QMetaObject::invokeMethod(recapText, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, 0), Q_ARG(int, 100000));
        QRectF linkBox;
        QMetaObject::invokeMethod(recapText, "positionToRectangle", Q_RETURN_ARG(QRectF, linkBox), Q_ARG(int, int(text.indexOf("the plan")) + 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, recapText->mapToScene(linkBox.center()).toPoint());
        QCoreApplication::processEvents();
        EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://example.com/plan")});
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// Every TEST_P above runs twice, light and dark. The generator names the runs after the theme, so
// a failing one can be picked out by the ending Light or Dark in place of an index.
INSTANTIATE_TEST_SUITE_P(Themes, DetailsTabQml, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("Dark") : std::string("Light"); });

