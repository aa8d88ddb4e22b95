// The details overlay's frame: the split's shares and its drags (the stored share and mode they
// write), the chat-only card's drag back to the split, the header's title and metadata, and the
// menu's dispatch of offered entries only.
#include "features/session_details/session_details_overlay_screen.h"

#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "support/run_task.h"

#include "scripted_sources.h"
#include "support/topic_assignment_twin.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// Takes the session by value and moves it in, so a caller can pass a temporary or a shared
// constant such as kFull and the constant stays as it was. The other inputs keep their defaults; a
// test that needs a live session sets isActive on the result.
SessionDetailsOverlayInputs storedInputs(Json session) {
    SessionDetailsOverlayInputs inputs;
    inputs.session = std::move(session);
    return inputs;
}

// A stored row as the store reads it (a row without its transcript counts as a list projection).
Json storedRow(Json session) {
    session["transcript"] = "words";
    return session;
}

// Returns a changed copy and leaves the caller's map alone, so a table of steps can derive each
// variant from one base. An existing key is replaced in place, a missing one is appended.
Json with(Json session, const char *key, Json value) {
    session[key] = std::move(value);
    return session;
}

// Carries a transcript so that it counts as a full session and not as a list projection. Several
// tests share it, so they pass it by copy.
const Json kFull{{"id", 9}, {"firestore_id", "full-1"}, {"title", "Weekly sync"}, {"transcript", "words"}};

}  // namespace

// ---------------------------------------------------------------- the split

TEST(SessionDetailsSplit, CardWidthsFollowTheFractionWithinTheChatBounds) {
    // The first row by hand: half of 1200 is 600 for each side, the content card is 600 - 28 = 572
    // and the chat card 600 - 12 = 588. At 0.95 the chat would get 1140 but is held to 1200 - 380
    // = 820, which leaves cards of 808 and 352. At 0.15 it would get 180 but is raised to 280,
    // giving 268 and 892.
    const struct {
        const char *name;
        double width;
        double fraction;
        double chatCard;
        double contentCard;
    } cases[] = {
        {"balanced", 1200, 0.5, 588, 572},
        {"balanced_at_1000_halves_it", 1000, 0.5, 488, 472},
        {"chat_held_to_width_less_380", 1200, 0.95, 808, 352},
        {"chat_held_to_280", 1200, 0.15, 268, 892},
        // A split too narrow for both bounds: the chat takes what it can, the content keeps 100.
        {"narrower_than_the_bounds", 300, 0.5, 188, 72},
    };
    // The function returns the content's share of the width and the chat is the remainder, so the
    // two add up to the full width. The cards are narrower than their shares by 28 and 12. In the
    // 300 row the content gets 100, so the cards are 72 and 188.
    for (const auto &c : cases) {
        const double content = session_details::chatSplitContentWidth(c.width, c.fraction);
        EXPECT_DOUBLE_EQ(content - 28, c.contentCard) << c.name;
        EXPECT_DOUBLE_EQ(c.width - content - 12, c.chatCard) << c.name;
    }
}

// One overlay goes through several drags in a row, so each block starts from the share and tab the
// block before it left behind.
TEST(SessionDetailsSplit, DraggingTheEdgeMovesTheShareAndTheReleaseStoresItOrGoesChatOnly) {
    ScopedVirtualClock clock;
    ScriptedSources sources;
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));
    runTask(overlay.start());
    // Starts away from the Chat tab, so the test can tell a release that keeps the tab from the
    // chat-only release, which moves it to index 1.
    overlay.selectDesktopTab(3);

    // A click without movement changes nothing.
    overlay.handleChatResizeEnd();
    // A release with no movement before it must write neither share nor mode; otherwise a plain
    // click on the edge would overwrite the stored layout.
    EXPECT_DOUBLE_EQ(sources.chatFraction, 0.5);
    EXPECT_TRUE(sources.modeWrites.empty());

    // 100 pixels to the left widens the chat; the split follows the drag, the store waits for the release.
    overlay.handleChatResizeDelta(-100, 1200);
    EXPECT_TRUE(overlay.isChatDragging());
    // The chat had 0.5 * 1200 = 600; moving the edge 100 to the left makes it 700, and 700 / 1200
    // is 0.58333.
    EXPECT_NEAR(overlay.chatFraction(), 0.58333333, 1e-6);
    EXPECT_DOUBLE_EQ(sources.chatFraction, 0.5);
    // The split's width is computed from the share being dragged, about 500 for the content, while
    // the stored share still says 0.5.
    EXPECT_DOUBLE_EQ(overlay.splitContentWidth(1200), 1200 - 0.5833333333333334 * 1200);
    overlay.handleChatResizeEnd();
    EXPECT_FALSE(overlay.isChatDragging());
    EXPECT_NEAR(sources.chatFraction, 0.58333333, 1e-6);
    // The shown share must not jump when the drag state is dropped: the value now read back is the
    // one the release stored.
    EXPECT_NEAR(overlay.chatFraction(), 0.58333333, 1e-6);
    EXPECT_TRUE(sources.modeWrites.empty());
    EXPECT_EQ(overlay.desktopTabIndex(), 3);

    // A drag past 0.95 stops there; released from 0.9 on it goes chat-only on the Chat tab with 0.58 stored.
    overlay.handleChatResizeDelta(-1000, 1200);
    // From 700 the drag asks for 1700 of 1200 pixels, and the share is clamped to 0.95.
    EXPECT_DOUBLE_EQ(overlay.chatFraction(), 0.95);
    overlay.handleChatResizeDelta(48, 1200);
    // The next movement counts from the clamped share: 1140 - 48 = 1092, and 1092 / 1200 = 0.91.
    // Had the overshoot been kept, 1700 - 48 would still lie beyond the bound and the share would
    // stay at 0.95.
    EXPECT_DOUBLE_EQ(overlay.chatFraction(), 0.91);
    overlay.handleChatResizeEnd();
    EXPECT_FALSE(overlay.isChatDragging());
    // The release at 0.91 writes 0.58 in place of the dragged share, so a later return to the
    // split does not begin with a chat that fills nearly everything.
    EXPECT_DOUBLE_EQ(sources.chatFraction, 0.58);
    // An ASSERT, because the next line indexes the vector; with an empty one the test has to stop
    // here.
    ASSERT_EQ(sources.modeWrites.size(), 1u);
    EXPECT_EQ(sources.modeWrites[0], DesktopLayoutMode::ChatOnly);
    EXPECT_EQ(overlay.desktopTabIndex(), 1);
    EXPECT_EQ(overlay.currentDesktopTab(), DetailsTab::Chat);

    // A split without width takes no movement.
    overlay.handleChatResizeDelta(-100, 0);
    // The share is a quotient by the width, so a zero width has to be turned away before the drag
    // state begins; the flag staying false shows that it was.
    EXPECT_FALSE(overlay.isChatDragging());
}

TEST(SessionDetailsSplit, ChatOnlyCardDraggedBeyondSixtyPixelsGoesToChatFocusOncePerDrag) {
    ScriptedSources sources;
    // The mode is set before the overlay exists, so the overlay meets a store that is already
    // chat-only. The drag handlers are used here without start().
    sources.layoutMode = DesktopLayoutMode::ChatOnly;
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));

    // Movement adds up over a drag: 30 + 30 = 60 sits exactly on the limit, which has to be
    // exceeded and not just reached.
    overlay.handleFullWidthChatDrag(30);
    overlay.handleFullWidthChatDrag(30);
    overlay.handleFullWidthChatDragEnd();
    EXPECT_TRUE(sources.modeWrites.empty()) << "60 pixels change nothing";

    overlay.handleFullWidthChatDrag(40);
    // 40 + 21 = 61 crosses the limit, and the mode is written during the movement without waiting
    // for the release. The 60 of the drag before was dropped at its end, or the 40 alone would
    // have been enough.
    overlay.handleFullWidthChatDrag(21);
    ASSERT_EQ(sources.modeWrites.size(), 1u);
    EXPECT_EQ(sources.modeWrites[0], DesktopLayoutMode::ChatFocus);
    // Further movement of the same drag, either way, changes nothing.
    overlay.handleFullWidthChatDrag(-200);
    // The sum would now be 61 - 200 + 500 = 361, beyond the limit again. That no second write
    // follows shows that the drag remembers having switched, not just how far it went.
    overlay.handleFullWidthChatDrag(500);
    EXPECT_EQ(sources.modeWrites.size(), 1u);
    // A new drag starts from nothing.
    overlay.handleFullWidthChatDragEnd();
    // 61 in one movement switches again, so ending the drag cleared both the sum and the memory of
    // having switched.
    overlay.handleFullWidthChatDrag(61);
    EXPECT_EQ(sources.modeWrites.size(), 2u);
}

TEST(SessionDetailsSplit, PickerModesStoreTheirSharesAndChatOnlyKeepsTheDraggedOne) {
    ScriptedSources sources;
    // A share that matches none of the picker's own, so an unwanted write in the chat-only step
    // would show.
    sources.chatFraction = 0.7;
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));
    overlay.selectChatLayoutMode(QStringLiteral("chatOnly"));
    // Choosing chat-only from the picker leaves the share alone, unlike the drag release past 0.9,
    // which stores 0.58. Leaving chat-only can therefore bring back the split the user had
    // dragged.
    EXPECT_DOUBLE_EQ(sources.chatFraction, 0.7);
    overlay.selectChatLayoutMode(QStringLiteral("chatFocus"));
    EXPECT_DOUBLE_EQ(sources.chatFraction, 0.58);
    overlay.selectChatLayoutMode(QStringLiteral("balanced"));
    EXPECT_DOUBLE_EQ(sources.chatFraction, 0.5);
    // A mode text that is not known must be ignored. The comparison of the whole list below proves
    // that it wrote nothing and that the three real modes were stored in the order chosen.
    overlay.selectChatLayoutMode(QStringLiteral("bogus"));
    const std::vector<DesktopLayoutMode> want{DesktopLayoutMode::ChatOnly, DesktopLayoutMode::ChatFocus, DesktopLayoutMode::Balanced};
    EXPECT_EQ(sources.modeWrites, want);
}

// ---------------------------------------------------------------- the shown session

// An update without its type takes the store's copy of the session: the one of the same cloud id,
// else the one of the same local id (a list row that has not reached the cloud yet).
TEST(SessionDetailsShownSession, UpdateWithoutATypeTakesItFromTheStoresCopyByCloudThenLocalId) {
    // The first entry has local id 70 where the update has 7, so only the cloud id can match it.
    // The second has no cloud id and matches by local id 7. The third differs in both and must
    // lend nothing.
    const struct {
        const char *name;
        Json listEntry;
        const char *want;  // "" for none
    } cases[] = {
        {"same_cloud_id", {{"id", 70}, {"firestore_id", "abc"}, {"session_type", "interview"}}, "interview"},
        {"local_row_not_in_the_cloud_yet", {{"id", 7}, {"session_type", "interview"}}, "interview"},
        {"other_session", {{"id", 8}, {"firestore_id", "xyz"}, {"session_type", "interview"}}, ""},
    };
    for (const auto &c : cases) {
        ScriptedSources sources;
        sources.list = {c.listEntry};
        SessionDetailsOverlayScreen overlay(&sources, storedInputs(kFull));
        // The update names both ids but no type, and it replaces kFull, whose id is 9. A type
        // found afterwards can come only from the list entry.
        overlay.updateSessionData({{"id", 7}, {"firestore_id", "abc"}, {"title", "Renamed"}});
        // The accessor's missing value and the table's empty text are made equal by the fallback,
        // so the row without a match needs no branch of its own.
        EXPECT_EQ(overlay.currentSessionTypeValue().value_or(QString()), QString::fromUtf8(c.want)) << c.name;
        // The borrowed type must also land in the session map, under sessionType, although the
        // list entry spells it session_type.
        EXPECT_EQ(overlay.sessionData().value("sessionType", std::string()), c.want) << c.name;
    }
}

// ---------------------------------------------------------------- the header

TEST(SessionDetailsHeader, TitleFollowsLiveProcessingAndStoredStates) {
    // Declared before the overlays, so it outlives them: locals are destroyed in reverse order,
    // and an overlay may still use the clock while it goes.
    ScopedVirtualClock clock;
    // Trimming depends on the state: a stored title of two spaces is shown as it is, a live one is
    // trimmed to nothing and falls back to "Current Session". While a step is set it takes the
    // place of the title, and the generic "Processing..." is reworded.
    const struct {
        const char *name;
        Json session;
        bool live;
        std::optional<QString> step;
        const char *want;
    } cases[] = {
        {"stored", {{"id", 9}, {"title", "Weekly sync"}}, false, {}, "Weekly sync"},
        {"stored_spaces_kept", {{"id", 9}, {"title", "  "}}, false, {}, "  "},
        {"stored_untitled", {{"id", 9}}, false, {}, "Untitled Session"},
        {"live_spaces", {{"id", 9}, {"title", "  "}}, true, {}, "Current Session"},
        {"live_trimmed", {{"id", 9}, {"title", " Standup "}}, true, {}, "Standup"},
        {"processing_generic_step", {{"id", 9}}, false, QStringLiteral("Processing..."), "Finalizing session..."},
        {"processing_step", {{"id", 9}}, false, QStringLiteral("Writing the recap"), "Writing the recap"},
    };
    for (const auto &c : cases) {
        ScriptedSources sources;
        // The table's sessions have no transcript, so the row is given one here; without it
        // start() would meet a mere list projection.
        sources.rows[9] = storedRow(c.session);
        if (c.step) {
            // These sessions have no cloud id, so processing is looked up under the local id as
            // text.
            sources.processingKeys.insert(QStringLiteral("9"));
            sources.steps[QStringLiteral("9")] = *c.step;
        }
        SessionDetailsOverlayInputs inputs = storedInputs(c.session);
        inputs.isActive = c.live;
        if (c.live) {
            // A live session needs both sides to agree: the input flag set above, and sources that
            // are running with this very session as the current one.
            sources.running = true;
            sources.current = c.session;
        }
        SessionDetailsOverlayScreen overlay(&sources, inputs);
        runTask(overlay.start());
        EXPECT_EQ(overlay.headerTitle(), QString::fromUtf8(c.want)) << c.name;
        EXPECT_EQ(overlay.isHeaderProcessing(), c.step.has_value()) << c.name;
    }
}

TEST(SessionDetailsHeader, MetadataReadsTheDateThenTheStartTimeAndCountsAMissingDurationAsZero) {
    ScopedVirtualClock clock;
    // A missing duration counts as zero and reads "Under a minute"; so does the text "5", which is
    // not taken as a number. 12.9 is cut to 12 and not rounded to 13, and 1 gets the singular. A
    // start time may be milliseconds or ISO text; a date that cannot be parsed gives no date line.
    const struct {
        const char *name;
        Json session;
        bool hasDate;
        const char *duration;
    } cases[] = {
        {"date", {{"id", 9}, {"date", "2024-03-05T14:30:00.000"}, {"duration", 12}}, true, "12 minutes"},
        {"start_ms", {{"id", 9}, {"start_time", 1700000000000}, {"duration", 3}}, true, "3 minutes"},
        {"start_text", {{"id", 9}, {"start_time", "2024-03-05T14:30:00Z"}}, true, "Under a minute"},
        {"one_minute", {{"id", 9}, {"start_time", 1700000000000}, {"duration", 1}}, true, "1 minute"},
        {"neither", {{"id", 9}, {"duration", 12.9}}, false, "12 minutes"},
        {"unparsable_date", {{"id", 9}, {"date", "yesterday"}, {"duration", "5"}}, false, "Under a minute"},
    };
    for (const auto &c : cases) {
        ScriptedSources sources;
        sources.rows[9] = storedRow(c.session);
        SessionDetailsOverlayScreen overlay(&sources, storedInputs(c.session));
        runTask(overlay.start());
        // Only emptiness is compared, since the text itself depends on the machine's time zone.
        // The long and the short form must agree on whether there is a date.
        EXPECT_EQ(!overlay.headerDateVerbose().isEmpty(), c.hasDate) << c.name;
        EXPECT_EQ(!overlay.headerDateCompact().isEmpty(), c.hasDate) << c.name;
        EXPECT_EQ(overlay.headerDurationVerbose(), QString::fromUtf8(c.duration)) << c.name;
    }
    ScriptedSources sources;
    // The instant is 14 November 2023, 22:13 UTC. It lies mid-month, so no time zone moves it into
    // another month or year and the two checks below hold on every machine.
    sources.rows[9] = storedRow({{"id", 9}, {"start_time", 1700000000000}});
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(sources.rows[9]));
    runTask(overlay.start());
    // About 1.7 million million milliseconds falls in November 2023, shown in local time.
    EXPECT_TRUE(overlay.headerDateVerbose().contains(QStringLiteral("November"))) << overlay.headerDateVerbose().toStdString();
    EXPECT_TRUE(overlay.headerDateVerbose().contains(QStringLiteral("2023")));
}

// The same overlay re-formats its date line when the session gets another start and when the
// language changes, in either order.
TEST(SessionDetailsHeader, TheDateLineFollowsANewStartAndALanguageChange) {
    ScopedVirtualClock clock;
    // Not handed to the overlay, yet its locale changes have to reach the header line.
    LocalizationManager l10n;
    ScriptedSources sources;
    const Json march{{"id", 9}, {"title", "Weekly sync"}, {"date", "2024-03-05T14:30:00.000"}};
    sources.rows[9] = storedRow(march);
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(sources.rows[9]));
    runTask(overlay.start());
    // The steps build on each other and must keep their order. From the second on, notShown is the
    // month the step before displayed, so a line kept from earlier fails at once. A null date
    // means that only the language changes.
    const struct {
        const char *name;
        const char *language;
        const char *date;
        const char *shows;
        const char *notShown;
    } steps[] = {
        {"english", "en", nullptr, "March", "März"},
        {"german", "de", nullptr, "März", "March"},
        {"new_start", "de", "2024-12-02T09:00:00.000", "Dezember", "März"},
        {"english_again", "en", nullptr, "December", "Dezember"},
        {"back_to_march", "en", "2024-03-05T14:30:00.000", "March", "December"},
    };
    for (const auto &s : steps) {
        l10n.updateLocale(QString::fromLatin1(s.language));
        // Each new start is put into a copy of the same base, so the id stays 9 and the overlay
        // treats it as the same session rather than a switch to another.
        if (s.date) overlay.updateSessionData(storedRow(with(march, "date", s.date)), false);
        const QString line = overlay.headerDateVerbose();
        // The month names hold non-ASCII letters, so they are decoded as UTF-8; reading them as
        // Latin-1 would make "März" unmatchable.
        EXPECT_TRUE(line.contains(QString::fromUtf8(s.shows))) << s.name << ": " << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromUtf8(s.notShown))) << s.name << ": " << line.toStdString();
    }
}

TEST(SessionDetailsHeader, MenuRunsOnlyEntriesOnOfferAndAsksForTheDocumentOptions) {
    ScopedVirtualClock clock;
    ScriptedSources sources;
    sources.rows[9] = storedRow({{"id", 9}, {"title", "Local only"}});
    SessionDetailsOverlayScreen overlay(&sources, storedInputs(sources.rows[9]));
    runTask(overlay.start());
    QStringList copied;
    // Catches copied text in a list, so the test can prove that nothing was copied and leaves the
    // system clipboard alone.
    overlay.setClipboardWriter([&](const QString &text) { copied << text; });
    QSignalSpy options(&overlay, &SessionDetailsOverlayScreen::allDataArtifactOptionsRequested);
    // The precondition for the next call: the entry is not on offer, so running it by name must be
    // stopped by the dispatcher itself and not by a hidden button.
    ASSERT_FALSE(overlay.menuActions().contains(QStringLiteral("copy_link")));
    overlay.runMenuAction(QStringLiteral("copy_link"));
    EXPECT_TRUE(copied.isEmpty()) << "a session without a cloud id offers no bookmark";
    overlay.runMenuAction(QStringLiteral("download"));
    ASSERT_EQ(options.count(), 1);
    EXPECT_TRUE(options.at(0).at(0).toBool());
}

// ---------------------------------------------------------------- the topic badge

namespace {

// A session filed under topic 3 with topic 4 suggested, plus a team topic that carries an
// organisation id. The sources point at the fixture's own topics member, so a copied fixture would
// still refer to the original; use it in place.
struct TopicFixture {
    using Topic = topics::AssignableTopic;
    ScriptedSources sources;
    TopicAssignmentTwin topics;
    const Topic oldTopic{3, QStringLiteral("t-old"), std::nullopt, QStringLiteral("Planning")};
    const Topic newTopic{4, QStringLiteral("t-new"), std::nullopt, QStringLiteral("Budget")};
    const Topic teamTopic{5, QStringLiteral("t-team"), QStringLiteral("org-1"), QStringLiteral("Team budget")};
    TopicFixture() {
        sources.topics = &topics;
        topics.topicsById = {{3, oldTopic}, {4, newTopic}, {5, teamTopic}};
        // Both id forms of the filed topic are present, and the suggestion names a different
        // topic, so a test can see whether an assignment cleared it or left it.
        sources.rows[9] = storedRow({{"id", 9}, {"firestore_id", "fs-9"}, {"title", "Weekly sync"}, {"topic_id", 3},
                                     {"topicId", "t-old"}, {"suggested_topic_id", "t-new"}});
    }
};

}  // namespace

TEST(SessionDetailsTopic, ChoosingATopicWritesItShowsItAndRecountsTheOldOwnTopic) {
    ScopedVirtualClock clock;
    TopicFixture f;
    SessionDetailsOverlayScreen overlay(&f.sources, storedInputs(f.sources.rows[9]));
    runTask(overlay.start());
    EXPECT_TRUE(overlay.hasTopicBadge());
    EXPECT_EQ(overlay.topicName(), "Planning");
    QSignalSpy left(&overlay, &SessionDetailsOverlayScreen::sessionLeftTopic);

    f.topics.choice = f.newTopic;
    overlay.chooseTopic();
    // chooseTopic() returns before the assignment has finished, so the test spins until the
    // message appears; the write, the map and the recount are expected to be in place by then.
    ASSERT_TRUE(spinUntil([&] { return !f.topics.shown.empty(); }));
    ASSERT_EQ(f.sources.updates.size(), 1u);
    EXPECT_EQ(f.sources.updates[0].first, Json(9));
    // The flag tells "write the topic" apart from "leave it alone". An empty topicId cannot do
    // that, because it also stands for removing the topic.
    EXPECT_TRUE(f.sources.updates[0].second.topicIdWasProvided);
    EXPECT_EQ(f.sources.updates[0].second.topicId, std::optional<qint64>(4));
    EXPECT_EQ(f.sources.updates[0].second.topicFirestoreId, std::optional<QString>("t-new"));
    const Json &shown = overlay.sessionData();
    // The map holds the topic under three keys, and readers may use any of them, so all three have
    // to change together. The suggestion is cleared by the same assignment.
    EXPECT_EQ(shown["topic_id"], 4);
    EXPECT_EQ(shown["topicId"], "t-new");
    EXPECT_EQ(shown["topic_firestore_id"], "t-new");
    EXPECT_TRUE(shown["suggested_topic_id"].is_null());
    EXPECT_EQ(overlay.topicName(), "Budget");
    // Only the topic that was left is recounted here, by its local id.
    EXPECT_EQ(f.topics.recounts, std::vector<qint64>{3});
    EXPECT_EQ(f.topics.shown[0].message, "Session assigned to Budget");
    EXPECT_EQ(f.topics.shown[0].seriesIdentifier, std::optional<QString>("9"));
    // A screen listing the topic it left is told: the session's key and that topic's ids.
    ASSERT_EQ(left.count(), 1);
    EXPECT_EQ(left.at(0), (QVariantList{QStringLiteral("9"), QVariant(qint64(3)), QStringLiteral("t-old")}));

    // "No topic" clears both id pairs and says so.
    f.topics.choice = topics::AssignableTopic{topics::AssignableTopic::kNoTopicLocalId, std::nullopt, std::nullopt, QStringLiteral("No topic")};
    overlay.chooseTopic();
    ASSERT_TRUE(spinUntil([&] { return f.topics.shown.size() == 2; }));
    // The dialog's "No topic" carries a marker as its local id; the write must turn it into an
    // empty value and not store the marker.
    EXPECT_EQ(f.sources.updates[1].second.topicId, std::nullopt);
    EXPECT_TRUE(overlay.sessionData()["topic_id"].is_null());
    EXPECT_TRUE(overlay.sessionData()["topicId"].is_null());
    EXPECT_EQ(f.topics.shown[1].message, "Topic assignment removed");
    ASSERT_EQ(left.count(), 2);
    // The second departure names topic 4, so the ids come from the session as the first assignment
    // left it and not from the state at opening.
    EXPECT_EQ(left.at(1), (QVariantList{QStringLiteral("9"), QVariant(qint64(4)), QStringLiteral("t-new")}));
}

TEST(SessionDetailsTopic, AWriteEndingAfterTheOverlayClosedRecountsButLeavesItsMapAndSaysNothing) {
    ScopedVirtualClock clock;
    TopicFixture f;
    SessionDetailsOverlayScreen overlay(&f.sources, storedInputs(f.sources.rows[9]));
    runTask(overlay.start());
    f.topics.choice = f.newTopic;
    // Holds the write open. The sources note an update before they wait on the gate, which lets
    // the test see that it began and then close the overlay in the middle of it.
    f.sources.updateGate = std::make_shared<AsyncEvent>();
    overlay.chooseTopic();
    ASSERT_TRUE(spinUntil([&] { return f.sources.updates.size() == 1; }));
    // A copy, not a reference: sessionData() refers to the overlay's own map, and comparing that
    // with itself would prove nothing.
    const Json shown = overlay.sessionData();
    overlay.dispose();
    f.sources.updateGate->set();
    // The recount is the one effect that still has to happen after closing, because it concerns
    // the topic list and not the overlay. It also serves as the sign that the task got past the
    // write.
    ASSERT_TRUE(spinUntil([&] { return f.topics.recounts.size() == 1; }));
    EXPECT_EQ(overlay.sessionData(), shown);
    EXPECT_TRUE(f.topics.shown.empty());
}

TEST(SessionDetailsTopic, AFailedWriteOrARefusedPreparationLeavesTheShownTopic) {
    ScopedVirtualClock clock;
    // A refusal stops before the write, so no update is recorded; a failure is recorded and then
    // throws. Either way the shown topic, the suggestion, the messages and the recounts must look
    // as if nothing had been chosen.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "failed");
        TopicFixture f;
        SessionDetailsOverlayScreen overlay(&f.sources, storedInputs(f.sources.rows[9]));
        runTask(overlay.start());
        if (refused) f.topics.prepareAnswer = false;
        else f.sources.failUpdatesWith = QStringLiteral("Invalid topic id");
        QSignalSpy left(&overlay, &SessionDetailsOverlayScreen::sessionLeftTopic);
        // Awaited directly instead of through chooseTopic(), since no message will appear here
        // that the test could wait for.
        runTask(overlay.handleTopicChange(f.newTopic));
        EXPECT_EQ(left.count(), 0) << "the session stays where it was";
        EXPECT_EQ(f.sources.updates.size(), refused ? 0u : 1u);
        EXPECT_EQ(overlay.sessionData()["topic_id"], 3);
        EXPECT_EQ(overlay.sessionData()["suggested_topic_id"], "t-new");
        EXPECT_EQ(overlay.topicName(), "Planning");
        EXPECT_TRUE(f.topics.shown.empty());
        EXPECT_TRUE(f.topics.recounts.empty());
    }
}

TEST(SessionDetailsTopic, TeamUploadConfirmationAssignsWithUploadAllowedAndNoToastOfItsOwn) {
    ScopedVirtualClock clock;
    TopicFixture f;
    f.topics.takeOver = true;
    SessionDetailsOverlayScreen overlay(&f.sources, storedInputs(f.sources.rows[9]));
    runTask(overlay.start());
    runTask(overlay.handleTopicChange(f.teamTopic));
    ASSERT_EQ(f.sources.updates.size(), 1u);
    EXPECT_TRUE(f.sources.updates[0].second.teamTopicUploadConfirmed);
    EXPECT_EQ(f.sources.updates[0].second.topicOrgId, std::optional<QString>("org-1"));
    // The overlay stores the number 1 in the map, not a boolean, and a check of this key has to
    // compare with that form.
    EXPECT_EQ(overlay.sessionData()["cloud_upload_allowed"], 1);
    EXPECT_EQ(overlay.sessionData()["topicOrgId"], "org-1");
    EXPECT_TRUE(f.topics.shown.empty());
}

TEST(SessionDetailsTopic, BadgeNeedsTopicsAndASharedSessionShowsOnlyAResolvableTopicReadOnly) {
    ScopedVirtualClock clock;
    {
        // The row has a topic id but the sources are given no topics service, so the missing badge
        // is due to the service and not to a missing topic.
        ScriptedSources sources;
        sources.rows[9] = storedRow({{"id", 9}, {"topic_id", 3}});
        SessionDetailsOverlayScreen overlay(&sources, storedInputs(sources.rows[9]));
        runTask(overlay.start());
        EXPECT_FALSE(overlay.hasTopicBadge()) << "no topics service, no badge";
    }
    for (const bool withTopic : {false, true}) {
        TopicFixture f;
        // Shared and owned by someone else. The badge then depends on the topic alone: without an
        // id there is none, with id 3 it resolves through the fixture and is shown, but cannot be
        // used.
        Json shared{{"id", 9}, {"is_shared", true}, {"owner_id", "someone-else"}};
        if (withTopic) shared["topic_id"] = 3;
        f.sources.rows[9] = storedRow(shared);
        SessionDetailsOverlayScreen overlay(&f.sources, storedInputs(f.sources.rows[9]));
        runTask(overlay.start());
        EXPECT_EQ(overlay.hasTopicBadge(), withTopic);
        EXPECT_FALSE(overlay.topicBadgeInteractive());
        f.topics.choice = f.newTopic;
        overlay.chooseTopic();
        // Gives a queued dialog the chance to open; without it the emptiness check could pass
        // merely because nothing had run yet.
        QCoreApplication::processEvents();
        EXPECT_TRUE(f.topics.dialogSessions.empty()) << "someone else's session offers no choice";
    }
}

TEST(SessionDetailsTopicChip, PicksByKeyGoesToTheTopicAndFilesACreatedTopic) {
    ScopedVirtualClock clock;
    TopicFixture f;
    f.topics.listed = {f.oldTopic, f.newTopic};
    SessionDetailsOverlayScreen overlay(&f.sources, storedInputs(f.sources.rows[9]));
    runTask(overlay.start());
    EXPECT_EQ(overlay.topicKey(), "t-old") << "the shown topic's key";

    overlay.selectTopicChoice(QStringLiteral("t-new"));
    ASSERT_TRUE(spinUntil([&] { return f.topics.shown.size() == 1; }));
    EXPECT_EQ(f.sources.updates.back().second.topicId, std::optional<qint64>(4));
    overlay.selectTopicChoice(QStringLiteral("gone"));  // a key no longer listed changes nothing
    overlay.selectTopicChoice(QString());  // "No topic"
    ASSERT_TRUE(spinUntil([&] { return f.topics.shown.size() == 2; }));
    // Two writes, for "t-new" and for the empty key. The key that is not listed added none, or the
    // count would be 3.
    EXPECT_EQ(f.sources.updates.size(), 2u);
    EXPECT_TRUE(overlay.sessionData()["topic_id"].is_null());

    overlay.selectTopicChoice(QStringLiteral("t-old"));
    ASSERT_TRUE(spinUntil([&] { return f.topics.shown.size() == 3; }));
    overlay.viewTopic();
    ASSERT_EQ(f.topics.viewed.size(), 1u);
    EXPECT_EQ(f.topics.viewed[0].localId, std::optional<qint64>(3));

    // The plain create entry proposes the name, and the created topic is filed with its own message.
    f.topics.proposedName = QStringLiteral("Weekly sync");
    f.topics.created = f.newTopic;
    runTask(overlay.createAndAssignTopic(false));
    EXPECT_EQ(f.topics.creationNames.back(), std::optional<QString>("Weekly sync"));
    EXPECT_EQ(overlay.sessionData()["topic_id"], 4);
    EXPECT_EQ(f.topics.shown.back().message, "Topic created and assigned successfully");
    // Closing the creation without a topic leaves the session as it is.
    f.topics.created.reset();
    // Taken before the call, so the check does not depend on how many writes the steps above made.
    const std::size_t writes = f.sources.updates.size();
    runTask(overlay.createAndAssignTopic(true));
    // The counter is 1 and not 2: of the two creations just the one called with true starts from
    // the session's draft.
    EXPECT_EQ(f.topics.fromSessionDrafts, 1);
    EXPECT_EQ(f.sources.updates.size(), writes);
}

TEST(SessionDetailsTopicChip, TheSuggestionIsAcceptedOnceOrDismissed) {
    ScopedVirtualClock clock;
    TopicFixture f;
    f.topics.suggestions = {{QStringLiteral("t-new"), f.newTopic}};
    // Both id forms are cleared, because a session that is already filed shows no suggestion.
    f.sources.rows[9]["topic_id"] = nullptr;
    f.sources.rows[9]["topicId"] = nullptr;
    {
        SessionDetailsOverlayScreen overlay(&f.sources, storedInputs(f.sources.rows[9]));
        runTask(overlay.start());
        EXPECT_EQ(overlay.topicSuggestionName(), "Budget");
        // Keeps the first acceptance pending, so the second tap really overlaps it. Without the
        // gate the first could finish early and the second would be turned away for another
        // reason.
        f.sources.updateGate = std::make_shared<AsyncEvent>();
        overlay.acceptTopicSuggestion();
        overlay.acceptTopicSuggestion();  // a second tap while the first runs
        ASSERT_TRUE(spinUntil([&] { return f.sources.updates.size() == 1; }));
        f.sources.updateGate->set();
        ASSERT_TRUE(spinUntil([&] { return f.topics.shown.size() == 1; }));
        EXPECT_EQ(f.sources.updates.size(), 1u) << "one assignment";
        EXPECT_EQ(overlay.sessionData()["topic_id"], 4);
        EXPECT_EQ(overlay.topicSuggestionName(), "") << "a filed session shows no suggestion";
        f.sources.updateGate.reset();
    }
    f.sources.updates.clear();
    // A fresh overlay from the same stored row, which still has its suggestion and no topic;
    // accepting in the block above changed the first overlay's map, not this row.
    SessionDetailsOverlayScreen overlay(&f.sources, storedInputs(f.sources.rows[9]));
    runTask(overlay.start());
    f.sources.failUpdatesWith = QStringLiteral("disk full");
    runTask(overlay.dismissSuggestion());
    EXPECT_EQ(overlay.topicSuggestionName(), "Budget") << "a failed dismissal keeps the suggestion";
    f.sources.failUpdatesWith.reset();
    runTask(overlay.dismissSuggestion());
    // The failed attempt counts as well: one recorded write for it and one for the dismissal that
    // worked.
    ASSERT_EQ(f.sources.updates.size(), 2u);
    // Two levels of optional: the outer one says that the field is to be written, the inner empty
    // one that it is written as none. An empty outer value would leave the stored suggestion
    // untouched.
    EXPECT_EQ(f.sources.updates.back().second.suggestedTopicId, std::optional<std::optional<QString>>(std::optional<QString>()));
    EXPECT_FALSE(f.sources.updates.back().second.topicIdWasProvided) << "the topic itself is not written";
    EXPECT_EQ(f.sources.updates.back().first, Json(9));
    EXPECT_EQ(overlay.topicSuggestionName(), "");
}
