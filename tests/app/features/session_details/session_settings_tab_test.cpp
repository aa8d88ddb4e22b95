// The settings tab over scripted sources: deleting the session (the two kinds of confirmation,
// following from another device ended only after "Delete", the host told, the toasts, failures),
// the live session taking a new type or context, the calendar context switch, and what the tab's
// model shows (ownership flags, title box and field, source link, type and context rows, upload).
#include "features/session_details/session_details_overlay_screen.h"
#include "features/session_details/session_calendar_card_model.h"
#include "features/session_details/session_settings_tab_model.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/toast_capture.h"

#include "scripted_sources.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using Deletion = SessionDetailsSources::Deletion;

namespace {

// The whole-number id makes this a local row, and without is_shared and owner_id it belongs to the
// user. Tests vary it through with() and leave the constant as it is.
const Json kStored{{"id", 7},
                   {"firestore_id", "s-1"},
                   {"title", "Weekly sync"},
                   {"date", "2024-05-01T10:00:00"},
                   {"transcript", "words"},
                   {"session_type", "interview"}};

// Returns a copy of base in which the keys of extra replace or join the existing ones. Values are
// swapped whole, not merged. The ordered JSON keeps a replaced key in its place and appends a new
// one, so with(kStored, {{"id", "s-1"}}) differs from kStored in its first value alone.
Json with(Json base, const Json &extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it) base[it.key()] = it.value();
    return base;
}

// A started overlay on scripted sources, showing `session`.
struct Shown {
    ScopedVirtualClock clock;
    ToastCapture toasts;
    // Declared before the overlay, which holds a plain pointer to it, so the overlay is destroyed
    // first. Tests also reset the overlay early and go on reading the sources.
    ScriptedSources sources;
    std::unique_ptr<SessionDetailsOverlayScreen> overlay;
    // The two counters stand for the two ways of ending: the host's callback when there is one, or
    // else a request to close.
    int deletedCalls = 0;
    int closeRequests = 0;

    // With active set, the session is both flagged as live and made the sources' current one.
    // Without hostTakesDeletion the callback stays empty. The lambdas capture this, so a Shown has
    // to stay where it was constructed.
    explicit Shown(const Json &session, bool active = false, bool hostTakesDeletion = true) {
        sources.types = {{"business_meetings", "Business meeting"}, {"interview", "Interview"}};
        SessionDetailsOverlayInputs inputs;
        inputs.session = session;
        inputs.isActive = active;
        if (hostTakesDeletion) inputs.onSessionDeleted = [this] { ++deletedCalls; };
        if (active) sources.current = session;
        overlay = std::make_unique<SessionDetailsOverlayScreen>(&sources, inputs);
        QObject::connect(overlay.get(), &SessionDetailsOverlayScreen::closeRequested, [this] { ++closeRequests; });
        runTask(overlay->start());
        // Hands the session in once more after the start, so a test begins with exactly this map
        // on show.
        overlay->updateSessionData(session);
        // Drops toasts raised while setting up, so a test's expected list holds just what its own
        // steps caused.
        toasts.reset();
    }
    // The tab belongs to the overlay, so this must not be called once a test has reset the
    // overlay.
    SessionSettingsTabModel &tab() { return *overlay->settingsTab(); }
};

const QString kDeleteFailed = QStringLiteral("Error: Failed to delete session. Please try again.");

}  // namespace

// ---------------------------------------------------------------- deleting the session

TEST(SessionSettingsDeletion, ConfirmationDependsOnWhereTheSessionLives) {
    ScopedLogCapture logs;
    // The id decides. A number, or text that reads as one such as "7", names a local row; "s-1"
    // does not, so the session lives in the cloud alone and needs its firestore_id. When that is
    // empty too there is nothing to delete by, and an error toast takes the place of the dialog.
    const struct {
        const char *name;
        Json session;
        bool opens;
        QString title;
        QStringList toasts;
    } cases[] = {
        {"local_row", kStored, true, "Delete Session", {}},
        {"integer_text_id", with(kStored, {{"id", "7"}}), true, "Delete Session", {}},
        {"cloud_only", with(kStored, {{"id", "s-1"}}), true, "Delete Cloud Session?", {}},
        {"cloud_only_without_cloud_id", with(kStored, {{"id", "s-1"}, {"firestore_id", ""}}), false, "", {kDeleteFailed}},
    };
    for (const auto &c : cases) {
        Shown shown(c.session);
        shown.tab().requestDelete();
        EXPECT_EQ(shown.tab().deleteDialogOpen(), c.opens) << c.name;
        EXPECT_EQ(shown.tab().deleteDialogTitle(), c.title) << c.name;
        EXPECT_EQ(shown.toasts.texts(), c.toasts) << c.name;
        // Asking is separate from deleting: after requestDelete() neither store has been touched,
        // whichever dialog opened.
        EXPECT_TRUE(shown.sources.localDeletions.empty() && shown.sources.cloudDeletions.empty()) << c.name;
    }
    Shown local(kStored);
    local.tab().requestDelete();
    EXPECT_EQ(local.tab().deleteDialogText(), "Are you sure you want to delete this session?");
    Shown cloud(with(kStored, {{"id", "s-1"}}));
    cloud.tab().requestDelete();
    EXPECT_TRUE(cloud.tab().deleteDialogText().startsWith("This session was created on another device."));
}

TEST(SessionSettingsDeletion, FollowingFromAnotherDeviceEndsOnlyAfterDelete) {
    ScopedLogCapture logs;
    Shown shown(kStored);
    // Set after the overlay has started, and still seen by the deletion, which asks the sources
    // when it needs the answer.
    shown.sources.syncedIds = {QStringLiteral("s-1")};
    shown.tab().requestDelete();
    shown.tab().cancelDelete();
    EXPECT_FALSE(shown.tab().deleteDialogOpen());
    EXPECT_EQ(shown.sources.syncStops, 0);  // opening and cancelling keep following
    EXPECT_TRUE(shown.sources.isSessionBeingSynced("s-1"));
    EXPECT_TRUE(shown.sources.localDeletions.empty());

    shown.tab().requestDelete();
    shown.tab().confirmDelete();
    // The deletion runs on after confirmDelete() returns; the host's callback marks its end, and
    // the checks below depend on that having come.
    spinUntil([&] { return shown.deletedCalls > 0; });
    // The dialog was opened twice, yet following stopped once, since only the confirmed round ends
    // it.
    EXPECT_EQ(shown.sources.syncStops, 1);
    EXPECT_TRUE(logs->contains("Stopping sync for session s-1 before deletion"));
    EXPECT_EQ(shown.sources.localDeletions, std::vector<qint64>{7});
    EXPECT_FALSE(shown.tab().deleteDialogOpen());
}

TEST(SessionSettingsDeletion, AnotherSessionShownClosesTheConfirmationUnanswered) {
    ScopedLogCapture logs;
    Shown shown(kStored);
    shown.tab().requestDelete();
    shown.overlay->updateSessionData(with(kStored, {{"title", "Weekly sync, refreshed"}}));
    EXPECT_TRUE(shown.tab().deleteDialogOpen()) << "a refresh of the same session keeps it open";
    // The new id is what closes the dialog; the title changed in the refresh above as well, and
    // that did not. Otherwise an answer meant for session 7 could fall on session 8.
    shown.overlay->updateSessionData(Json{{"id", 8}, {"firestore_id", "s-2"}, {"title", "Budget call"}});
    EXPECT_FALSE(shown.tab().deleteDialogOpen());
    shown.tab().confirmDelete();
    // Lets queued work run, so a deletion wrongly started by the confirmation above would show up
    // in the checks that follow.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.sources.localDeletions.empty());
    EXPECT_EQ(shown.deletedCalls, 0);
}

TEST(SessionSettingsDeletion, SuccessTellsTheHostAndToasts) {
    ScopedLogCapture logs;
    // The active session is cleared when a local row is deleted and its cloud id equals the active
    // one: s-1 against s-1 clears once, s-9 not at all. A session known from the cloud alone
    // clears nothing, even with the same id.
    const struct {
        const char *name;
        Json session;
        bool hostTakesDeletion;
        std::optional<QString> activeId;
        int activeClears;
        QString toast;
    } cases[] = {
        {"local_active_session", kStored, true, QStringLiteral("s-1"), 1,
         "Session has been deleted successfully: The session has been successfully deleted."},
        {"local_other_active", kStored, false, QStringLiteral("s-9"), 0,
         "Session has been deleted successfully: The session has been successfully deleted."},
        {"cloud_only", with(kStored, {{"id", "s-1"}}), true, QStringLiteral("s-1"), 0,
         "Session has been deleted successfully: Cloud session removed successfully."},
    };
    for (const auto &c : cases) {
        Shown shown(c.session, false, c.hostTakesDeletion);
        shown.sources.activeId = c.activeId;
        // Skips the dialog: showDeleteConfirmation() yields the target and
        // confirmSessionDeletion() takes it. The result is dereferenced directly, so the session
        // has to be one that can be deleted.
        runTask(shown.overlay->confirmSessionDeletion(*shown.overlay->showDeleteConfirmation()));
        // Exactly one of the two counters moves in a case, so the host is not told of the deletion
        // and asked to close as well.
        EXPECT_EQ(shown.deletedCalls, c.hostTakesDeletion ? 1 : 0) << c.name;
        EXPECT_EQ(shown.closeRequests, c.hostTakesDeletion ? 0 : 1) << c.name;  // onClose without the callback
        EXPECT_EQ(shown.sources.activeClears, c.activeClears) << c.name;
        EXPECT_EQ(shown.toasts.texts(), QStringList{c.toast}) << c.name;
    }
    Shown cloud(with(kStored, {{"id", "s-1"}}));
    runTask(cloud.overlay->confirmSessionDeletion(*cloud.overlay->showDeleteConfirmation()));
    EXPECT_EQ(cloud.sources.cloudDeletions, std::vector<QString>{"s-1"});
    EXPECT_TRUE(cloud.sources.localDeletions.empty());
}

TEST(SessionSettingsDeletion, FailureKeepsTheOverlayAndIsNeverReportedAsSuccess) {
    ScopedLogCapture logs;
    // Each way to fail has its own reply. NotDeleted and an exception are answered with a toast
    // here; FailedReported stays silent because the store has spoken already. In the throwing
    // cases the listed answer is Deleted, so an exception has to win over it.
    const struct {
        const char *name;
        Json session;
        Deletion answer;
        bool throws;
        QStringList toasts;  // a failure the store reported is not reported twice
    } cases[] = {
        {"local_not_deleted", kStored, Deletion::NotDeleted, false, {kDeleteFailed}},
        {"local_store_reported", kStored, Deletion::FailedReported, false, {}},
        {"local_throws", kStored, Deletion::Deleted, true, {kDeleteFailed}},
        {"cloud_throws", with(kStored, {{"id", "s-1"}}), Deletion::Deleted, true, {"Error: Failed to remove cloud session."}},
        {"cloud_not_deleted", with(kStored, {{"id", "s-1"}}), Deletion::NotDeleted, false, {"Error: Failed to remove cloud session."}},
    };
    for (const auto &c : cases) {
        Shown shown(c.session);
        shown.sources.activeId = QStringLiteral("s-1");
        shown.sources.deletionAnswer = c.answer;
        if (c.throws) shown.sources.failDeletionsWith = QStringLiteral("database is locked");
        runTask(shown.overlay->confirmSessionDeletion(*shown.overlay->showDeleteConfirmation()));
        // The sum covers both ways of leaving, the callback and the close request, and 0 means
        // that the overlay stays open with the session still on it.
        EXPECT_EQ(shown.deletedCalls + shown.closeRequests, 0) << c.name;
        EXPECT_EQ(shown.sources.activeClears, 0) << c.name;
        EXPECT_EQ(shown.toasts.texts(), c.toasts) << c.name;
    }
    // One capture spans the whole loop, so these lines may come from whichever case threw; the
    // local and the cloud path log different texts.
    EXPECT_TRUE(logs->contains("Error during local session deletion"));
    EXPECT_TRUE(logs->contains("Error during cloud-only session deletion"));
}

TEST(SessionSettingsDeletion, HostAndToastFollowEvenWhenTheOverlayClosedMeanwhile) {
    ScopedLogCapture logs;
    Shown shown(kStored);
    auto gate = std::make_shared<AsyncEvent>();
    // The scripted deletion waits at this gate until set() is called, which opens a window in
    // which the test can change the world around it.
    shown.sources.deletionGate = gate;
    auto deleting = shown.overlay->confirmSessionDeletion(*shown.overlay->showDeleteConfirmation());
    // The overlay is destroyed while its deletion is pending, so the rest of the task must not
    // rely on it. The callback still works because it points at shown, which lives to the end of
    // the test.
    shown.overlay.reset();
    gate->set();
    runTask(std::move(deleting));
    EXPECT_EQ(shown.deletedCalls, 1);
    EXPECT_EQ(shown.toasts.texts(), QStringList{"Session has been deleted successfully: The session has been successfully deleted."});
}

// A deletion that ends after the screen moved on tells nobody to close: the newer session stays.
// The toast still follows.
TEST(SessionSettingsDeletion, TheHostHearsOfTheDeletionOnlyWhileNothingTookTheSessionsPlace) {
    const Json other{{"id", 8}, {"firestore_id", "s-2"}, {"title", "Budget call"}};
    enum class Meanwhile { AnotherShown, DisposedAnotherSelected, ClosedAnotherSelected, ClosedSameSelected, AnotherAccount };
    // The host is told in one case: the overlay is gone but the same session is still selected.
    // Another session shown or selected, or another account signed in, leaves it untold. The false
    // entries check the same rule for the close request.
    const struct {
        const char *name;
        Meanwhile meanwhile;
        bool hostTakesDeletion;
        int told;
    } cases[] = {
        {"another_session_shown", Meanwhile::AnotherShown, true, 0},
        {"another_session_shown_close", Meanwhile::AnotherShown, false, 0},
        {"disposed_another_selected", Meanwhile::DisposedAnotherSelected, false, 0},
        {"closed_another_selected", Meanwhile::ClosedAnotherSelected, true, 0},
        {"closed_same_selected", Meanwhile::ClosedSameSelected, true, 1},
        {"another_account", Meanwhile::AnotherAccount, true, 0},
    };
    for (const auto &c : cases) {
        ScopedLogCapture logs;
        // Everything is rebuilt per case, since some cases destroy the overlay and others change
        // the selection or the user.
        Shown shown(kStored, false, c.hostTakesDeletion);
        auto gate = std::make_shared<AsyncEvent>();
        shown.sources.deletionGate = gate;
        auto deleting = shown.overlay->confirmSessionDeletion(*shown.overlay->showDeleteConfirmation());
        switch (c.meanwhile) {
        case Meanwhile::AnotherShown: shown.overlay->updateSessionData(other); break;
        case Meanwhile::DisposedAnotherSelected:
            shown.sources.selected = other;
            // Unlike the two resets below, dispose() leaves the object alive, so a close request
            // sent after it would still be counted.
            shown.overlay->dispose();
            break;
        case Meanwhile::ClosedAnotherSelected:
            shown.sources.selected = other;
            shown.overlay.reset();
            break;
        case Meanwhile::ClosedSameSelected:
            shown.sources.selected = kStored;
            shown.overlay.reset();
            break;
        case Meanwhile::AnotherAccount: shown.sources.uid = QStringLiteral("user-b"); break;
        }
        // Opened after the switch, so the deletion ends in the changed situation and not before
        // it.
        gate->set();
        runTask(std::move(deleting));
        // With hostTakesDeletion the callback is counted, without it the close request; the sum
        // lets one column of expectations serve both.
        EXPECT_EQ(shown.deletedCalls + shown.closeRequests, c.told) << c.name;
        EXPECT_EQ(shown.toasts.texts(), QStringList{"Session has been deleted successfully: The session has been successfully deleted."})
            << c.name;
    }
}

// ---------------------------------------------------------------- the live session

TEST(SessionSettingsLive, LiveSessionTakesTheNewTypeAndContextAStoredOneDoesNot) {
    // A custom type rests on a built-in one. Choosing it gives the live session three things: the
    // base type business_meetings, the id ct-1 and a snapshot holding the name.
    CustomSessionType custom;
    custom.id = QStringLiteral("ct-1");
    custom.name = QStringLiteral("Board prep");
    custom.baseSessionType = QStringLiteral("business_meetings");
    SessionContext context;
    context.id = QStringLiteral("ctx-1");
    context.title = QStringLiteral("Sales");
    context.content = QStringLiteral("We sell boats.");
    for (bool active : {true, false}) {
        Shown shown(kStored, active);
        shown.sources.customTypes = std::vector<CustomSessionType>{custom};
        shown.sources.contexts = std::vector<SessionContext>{context};
        // The prefix custom: marks a value from the dropdown as a custom type, and what follows is
        // its id.
        runTask(shown.overlay->handleSessionTypeChange(QStringLiteral("custom:ct-1")));
        runTask(shown.overlay->handleSessionContextChange(QStringLiteral("ctx-1")));
        runTask(shown.overlay->handleSessionTypeChange(QStringLiteral("interview")));
        // The same three changes on a stored session reach neither live list, so the loop's second
        // round checks just that.
        if (!active) {
            EXPECT_TRUE(shown.sources.liveTypes.empty());
            EXPECT_TRUE(shown.sources.liveContexts.empty());
            continue;
        }
        // Two of the three calls change the type and one the context, hence 2 and 1.
        ASSERT_EQ(shown.sources.liveTypes.size(), 2u);
        EXPECT_EQ(shown.sources.liveTypes[0].sessionType, "business_meetings");
        EXPECT_EQ(shown.sources.liveTypes[0].customId, "ct-1");
        ASSERT_TRUE(shown.sources.liveTypes[0].snapshot.has_value());
        EXPECT_EQ(shown.sources.liveTypes[0].snapshot->name, "Board prep");
        EXPECT_EQ(shown.sources.liveTypes[1].sessionType, "interview");
        // Going back to a built-in type has to drop the custom id, or the live session would keep
        // running under ct-1.
        EXPECT_FALSE(shown.sources.liveTypes[1].customId.has_value());
        ASSERT_EQ(shown.sources.liveContexts.size(), 1u);
        EXPECT_EQ(shown.sources.liveContexts[0].content, "We sell boats.");
    }
}

TEST(SessionSettingsLive, FailedSaveLeavesTheLiveSessionAlone) {
    ScopedLogCapture logs;
    Shown shown(kStored, true);
    // Updates are made to fail before either change is tried. The live session is told after a
    // successful save, so both live lists stay empty and the recording does not drift from what is
    // stored.
    shown.sources.failUpdatesWith = QStringLiteral("offline");
    runTask(shown.overlay->handleSessionTypeChange(QStringLiteral("business_meetings")));
    runTask(shown.overlay->handleSessionContextChange(QStringLiteral("none")));
    EXPECT_TRUE(shown.sources.liveTypes.empty());
    EXPECT_TRUE(shown.sources.liveContexts.empty());
}

// ---------------------------------------------------------------- calendar context

TEST(SessionSettingsCalendar, SwitchSavesTheContextWithItsFlagAndBadJsonHasNoContext) {
    ScopedLogCapture logs;
    // There is no eventStart here, and the context is found all the same:
    // calendarContextForViewedSession() hands back the JSON object itself, while the card asks for
    // a context that can be read in full.
    const Json context{{"eventId", "ev-1"}, {"title", "Planning"}, {"enabled", true}, {"attendees", Json::array({"a@x.io"})}};
    Shown shown(with(kStored, {{"calendar_context_json", context.dump()}}));
    ASSERT_TRUE(shown.overlay->calendarContextForViewedSession().has_value());
    runTask(shown.overlay->setViewedCalendarContextEnabled(false));
    ASSERT_EQ(shown.sources.updates.size(), 1u);
    // An update is recorded as a pair of session id and changed fields; the id keeps its JSON
    // type, so it is compared with the number 7.
    EXPECT_EQ(shown.sources.updates[0].first, Json(7));
    const Json saved = Json::parse(shown.sources.updates[0].second.calendarContextJson->toStdString());
    // The flag changes and the other keys are written back as they were, so turning a context off
    // loses none of its content.
    EXPECT_EQ(saved["enabled"], false);
    EXPECT_EQ(saved["eventId"], "ev-1");
    EXPECT_EQ(saved.begin().key(), "eventId");  // key order kept
    EXPECT_EQ((*shown.overlay->calendarContextForViewedSession())["enabled"], false);
    EXPECT_TRUE(shown.toasts.texts().isEmpty());

    // A failed write leaves the shown context as stored.
    shown.sources.failUpdatesWith = QStringLiteral("offline");
    runTask(shown.overlay->setViewedCalendarContextEnabled(true));
    EXPECT_EQ((*shown.overlay->calendarContextForViewedSession())["enabled"], false);

    // In turn: text that does not parse, valid JSON that is not an object, a value that is not
    // text, and an empty text.
    for (const Json &bad : {Json("{not json"), Json("[1,2]"), Json(12), Json("")}) {
        Shown other(with(kStored, {{"calendar_context_json", bad}}));
        EXPECT_FALSE(other.overlay->calendarContextForViewedSession().has_value()) << bad.dump();
        runTask(other.overlay->setViewedCalendarContextEnabled(true));
        // Turning the switch on without a context must not write one, or the unreadable value in
        // the row would be overwritten.
        EXPECT_TRUE(other.sources.updates.empty()) << bad.dump();
    }
}

// The calendar card over a stored context.
CalendarSessionContext budgetReview(int attendees) {
    CalendarSessionContext c;
    c.eventId = QStringLiteral("ev-9");
    c.title = QStringLiteral("Budget review");
    c.originalAttendeeCount = attendees;
    // Given in local time, so the line reads 2:30 in whatever zone the test runs. The event then
    // ends at 15:30 and was fetched at 14:29.
    c.eventStart = QDateTime(QDate(2024, 5, 1), QTime(14, 30));
    c.eventEnd = c.eventStart.addSecs(3600);
    c.fetchedAt = c.eventStart.addSecs(-60);
    c.renderedPromptBlock = QStringLiteral("<calendar_context>\nTitle: Budget review\n</calendar_context>");
    return c;
}

TEST(SessionCalendarCard, DetailsNameTheDayTheTimeAndTheInvitedCount) {
    // The three counts cover the three forms of the ending: nothing for 0, the singular for 1 and
    // the plural for 30.
    const struct {
        int attendees;
        const char *want;
    } cases[] = {{0, "May 1, 2024 · 2:30\u202fPM"}, {1, "May 1, 2024 · 2:30\u202fPM · 1 attendee"},
                 {30, "May 1, 2024 · 2:30\u202fPM · 30 attendees"}};
    for (const auto &c : cases) {
        // The locale is passed in, so month name and clock format do not follow the machine's
        // settings.
        const QString line = SessionCalendarCardModel::detailsLine(budgetReview(c.attendees), QStringLiteral("en"));
        // The clock's space is the locale's own (a narrow no-break space in current ICU data).
        QString normalised = line;
        normalised.replace(QChar(0x202F), QChar(' '));
        QString want = QString::fromUtf8(c.want);
        // The expected text goes through the same replacement, so the comparison holds with either
        // kind of space.
        want.replace(QChar(0x202F), QChar(' '));
        EXPECT_EQ(normalised, want) << c.attendees;
    }
}

TEST(SessionCalendarCard, ShowsAReadableContextAndItsSwitchKeepsTheBlock) {
    ScopedLogCapture logs;
    const QString stored = budgetReview(3).toJsonText();
    Shown shown(with(kStored, {{"calendar_context_json", stored.toStdString()}}));
    auto *card = qobject_cast<SessionCalendarCardModel *>(shown.tab().calendarCard());
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->shown());
    EXPECT_EQ(card->title(), "Budget review");
    EXPECT_TRUE(card->contextEnabled());
    EXPECT_TRUE(card->canEdit());

    card->toggle();
    // toggle() starts a save and returns; processing the events lets the save finish and the card
    // take over the stored value.
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.sources.updates.size(), 1u);
    const auto saved = calendarSessionContextFromJson(shown.sources.updates[0].second.calendarContextJson);
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->enabled);
    // Only the flag may change. The prompt block is kept as stored text, so switching a context
    // off and on again gives back the same block.
    EXPECT_EQ(saved->renderedPromptBlock, budgetReview(3).renderedPromptBlock) << "the block is not rendered again";
    EXPECT_FALSE(card->contextEnabled()) << "the card shows the stored value";
    card->setContextEnabled(true);
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.sources.updates.size(), 2u);
    EXPECT_TRUE(card->contextEnabled());

    // Someone else's session shows the card, but the switch changes nothing.
    Shown shared(with(kStored, {{"calendar_context_json", stored.toStdString()}, {"is_shared", true}, {"owner_id", "someone-else"}}));
    // The card is shown for someone else's session too, and canEdit() is what holds the switch:
    // toggle() returns without a save.
    auto *sharedCard = qobject_cast<SessionCalendarCardModel *>(shared.tab().calendarCard());
    EXPECT_TRUE(sharedCard->shown());
    EXPECT_FALSE(sharedCard->canEdit());
    sharedCard->toggle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shared.sources.updates.empty());

    // A context that does not read hides the card; one known only from the cloud map shows and saves.
    Json broken = Json::parse(stored.toStdString());
    // The text is still valid JSON, but one field cannot be read as a date, and that alone hides
    // the card.
    broken["eventStart"] = "not a date";
    Shown unreadable(with(kStored, {{"calendar_context_json", broken.dump()}}));
    EXPECT_FALSE(qobject_cast<SessionCalendarCardModel *>(unreadable.tab().calendarCard())->shown());
    // Here the context comes as a nested object under calendarContext instead of text in
    // calendar_context_json. The toggle saves it as text like the others.
    Shown cloudOnly(with(kStored, {{"id", "s-1"}, {"calendarContext", Json::parse(stored.toStdString())}}));
    auto *cloudCard = qobject_cast<SessionCalendarCardModel *>(cloudOnly.tab().calendarCard());
    ASSERT_TRUE(cloudCard->shown());
    cloudCard->toggle();
    QCoreApplication::processEvents();
    ASSERT_EQ(cloudOnly.sources.updates.size(), 1u);
    EXPECT_FALSE(calendarSessionContextFromJson(cloudOnly.sources.updates[0].second.calendarContextJson)->enabled);
}

// ---------------------------------------------------------------- what the tab shows

TEST(SessionSettingsTabModel, OwnershipAndTheLiveSessionDecideWhatMayChange) {
    // A live session can be edited except for its date and time. A shared one follows its owner:
    // user-a is the signed-in user of these sources, so sharing by oneself takes nothing away.
    const struct {
        const char *name;
        Json extra;
        bool active;
        bool canEdit;
        bool canEditDate;
    } cases[] = {
        {"own_stored", Json::object(), false, true, true},
        {"own_live", Json::object(), true, true, false},
        {"shared_by_other", Json{{"is_shared", true}, {"owner_id", "someone-else"}}, false, false, false},
        {"shared_by_self", Json{{"is_shared", true}, {"owner_id", "user-a"}}, false, true, true},
    };
    for (const auto &c : cases) {
        // The link is added in every case, so an empty sourceLink() can only come from ownership
        // and not from missing data.
        Shown shown(with(kStored, with(c.extra, {{"source_url", "https://www.example.com/watch?v=1"}})), c.active);
        EXPECT_EQ(shown.tab().canEdit(), c.canEdit) << c.name;
        EXPECT_EQ(shown.tab().canEditDateTime(), c.canEditDate) << c.name;
        // Someone else's session shows no source link and cannot be deleted from here.
        EXPECT_EQ(shown.tab().sourceLink().isEmpty(), !c.canEdit) << c.name;
        shown.tab().requestDelete();
        // For someone else's session requestDelete() has to be refused by the model itself; hiding
        // the button in the view would not be enough.
        EXPECT_EQ(shown.tab().deleteDialogOpen(), c.canEdit) << c.name;
    }
}

TEST(SessionSettingsTabModel, SourceLinkIsAWebLinkShownWithoutItsScheme) {
    const struct {
        const char *url;
        const char *shown;  // "" when no field shows
    } cases[] = {
        {"https://www.example.com/watch?v=1", "example.com/watch?v=1"},
        {"http://meet.example.org/abc", "meet.example.org/abc"},
        {"HTTPS://www.www.example.com", "www.example.com"},
        {"example.com/abc", ""},
        {"ftp://example.com/file", ""},
        {"https://", ""},
        {"mailto:ada@example.com", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        Shown shown(with(kStored, {{"source_url", c.url}}));
        EXPECT_EQ(shown.tab().sourceLinkText(), QString::fromUtf8(c.shown)) << c.url;
    }
    Shown shown(with(kStored, {{"source_url", "https://www.example.com/watch?v=1"}}));
    // The sources refuse to open the link but still record the attempt. The user then gets the
    // full link in the toast, not the shortened text.
    shown.sources.linksOpen = false;
    shown.tab().openSourceLink();
    ASSERT_EQ(shown.sources.openedLinks.size(), 1u);
    EXPECT_EQ(shown.sources.openedLinks[0], QUrl("https://www.example.com/watch?v=1"));
    EXPECT_EQ(shown.toasts.texts(), QStringList{"Error: https://www.example.com/watch?v=1"});
}

TEST(SessionSettingsTabModel, TitleBoxAndFieldFollowTheSessionButKeepAnEdit) {
    // A blank title is shown as a placeholder in the box; the stored title stays empty.
    Shown shown(with(kStored, {{"title", ""}}));
    EXPECT_EQ(shown.tab().titleBoxText(), "Untitled Session");
    shown.overlay->updateSessionData(with(kStored, {{"title", "Old"}}));
    EXPECT_EQ(shown.tab().titleBoxText(), "Old");
    EXPECT_EQ(shown.tab().titleFieldText(), "Old");

    // Focused without an edit: a remote title replaces the text.
    shown.tab().setTitleFieldFocused(true);
    shown.overlay->updateSessionData(with(kStored, {{"title", "New"}}));
    // Focus alone does not protect the text. What counts is whether the user has changed it since,
    // as the next step shows.
    EXPECT_EQ(shown.tab().titleFieldText(), "New");
    // Focused with an edit: it stays.
    shown.tab().editTitleField(QStringLiteral("Draft"));
    shown.overlay->updateSessionData(with(kStored, {{"title", "Newer"}}));
    // The draft wins over the remote title Newer, and nothing has been saved so far, because the
    // edit is written when the field is left.
    EXPECT_EQ(shown.tab().titleFieldText(), "Draft");
    EXPECT_TRUE(shown.sources.updates.empty());

    // Leaving the field saves the edit once.
    shown.tab().setTitleFieldFocused(false);
    // The success toast comes after the save, so once it is there the update has been recorded.
    spinUntil([&] { return !shown.toasts.texts().isEmpty(); });
    ASSERT_EQ(shown.sources.updates.size(), 1u);
    EXPECT_EQ(shown.sources.updates[0].second.title, "Draft");
    EXPECT_EQ(shown.toasts.texts(), QStringList{"Success: Session renamed successfully."});
}

TEST(SessionSettingsTabModel, ClosingWithTheFieldFocusedSavesTheEditOnceWithoutAToast) {
    Shown shown(kStored);
    shown.tab().setTitleFieldFocused(true);
    shown.tab().editTitleField(QStringLiteral(" Retro "));
    // Closing and losing the focus can both be reported for one edit. The first call saves it and
    // the later ones find nothing left to save, so the count stays at 1.
    shown.tab().closeTitleField();
    shown.tab().closeTitleField();
    shown.tab().setTitleFieldFocused(false);  // a focus loss reported afterwards saves nothing more
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.sources.updates.size(), 1u);
    EXPECT_EQ(shown.sources.updates[0].second.title, "Retro");
    // The tab is going away, so this save stays silent, unlike the one made by leaving the field.
    EXPECT_TRUE(shown.toasts.texts().isEmpty());
    // Without a focused field, closing saves nothing.
    shown.tab().editTitleField(QStringLiteral("Other"));
    shown.tab().closeTitleField();
    // The focus was given up above, so the later edit counts as not being in hand and the number
    // of updates does not move.
    EXPECT_EQ(shown.sources.updates.size(), 1u);
}

TEST(SessionSettingsTabModel, RenameDialogRefusesABlankTitleAndTrimsTheRest) {
    Shown shown(kStored);
    // The result tells the dialog whether to close: false keeps it open with the text, true lets
    // it go while the save is still running.
    EXPECT_FALSE(shown.tab().submitRename(QStringLiteral("   ")));
    EXPECT_EQ(shown.toasts.texts(), QStringList{"Error: Session title cannot be empty"});
    EXPECT_TRUE(shown.sources.updates.empty());
    // Clears the error toast; otherwise the wait below would be satisfied at once, before the save
    // has finished.
    shown.toasts.reset();
    EXPECT_TRUE(shown.tab().submitRename(QStringLiteral("  Weekly review  ")));
    spinUntil([&] { return !shown.toasts.texts().isEmpty(); });
    ASSERT_EQ(shown.sources.updates.size(), 1u);
    EXPECT_EQ(shown.sources.updates[0].second.title, "Weekly review");
    EXPECT_EQ(shown.overlay->sessionData()["title"], "Weekly review");
}

TEST(SessionSettingsTabModel, TypeRowsOfferCustomTypesFirstAndKeepTheCurrentOne) {
    // The session points at a custom type that is no longer in the list. Its name and description
    // survive in the snapshot stored with the session, as JSON text.
    Shown shown(with(kStored, {{"custom_session_type_id", "gone"},
                               {"custom_session_type_snapshot", R"({"customSessionTypeId":"gone","name":"Old board",)"
                                                                R"("conversationDescription":"  Frozen description  "})"}}));
    shown.sources.dashboardTypes = {{"business_meetings", "Business meeting", "For meetings", "work_outline", {}},
                                    {"interview", "Interview", "For interviews", "person", {}},
                                    {"lecture", "Lecture", "For lectures", "school", {}}};
    // The current type is hidden as well as deleted and is offered nonetheless, since the dropdown
    // has to show what the session has. Hiding works on lecture, which is not current.
    shown.sources.hiddenTypes = {QStringLiteral("lecture"), QStringLiteral("custom:gone")};
    CustomSessionType custom;
    custom.id = QStringLiteral("ct-1");
    custom.name = QStringLiteral("Board prep");
    shown.sources.customTypes = std::vector<CustomSessionType>{custom};

    QStringList values, labels;
    // The sources were filled after the overlay had started and no signal was sent, so the rows
    // are built from the sources at the moment of the call.
    for (const QVariant &row : shown.tab().typeItems()) {
        values << row.toMap()["value"].toString();
        labels << row.toMap()["label"].toString();
    }
    // A deleted custom type stays offered as the current value (first), named by its snapshot;
    // the hidden built-in type drops out.
    EXPECT_EQ(values, (QStringList{"custom:gone", "custom:ct-1", "business_meetings", "interview"}));
    EXPECT_EQ(labels, (QStringList{"Old board", "Board prep", "Business meeting", "Interview"}));
    EXPECT_EQ(shown.tab().typeValue(), "custom:gone");
    EXPECT_EQ(shown.tab().typeFieldLabel(), "Old board");
    // The description comes from the snapshot, with the spaces at both ends trimmed.
    EXPECT_EQ(shown.tab().typeDescription(), "Frozen description");
    EXPECT_TRUE(shown.tab().typeDropdownShown());

    // A built-in type: its own description; no dashboard types: no dropdown.
    shown.overlay->updateSessionData(kStored);
    EXPECT_EQ(shown.tab().typeValue(), "interview");
    EXPECT_EQ(shown.tab().typeDescription(), "For interviews");
    // The session still has the type interview, but without dashboard types there is nothing to
    // choose from, so both the rows and the dropdown go.
    shown.sources.dashboardTypes.clear();
    EXPECT_FALSE(shown.tab().typeDropdownShown());
    EXPECT_TRUE(shown.tab().typeItems().isEmpty());
}

TEST(SessionSettingsTabModel, ContextRowsLabelTheChoicesAndSearchFromThirteen) {
    Shown shown(kStored);
    std::vector<SessionContext> contexts;
    for (int i = 1; i <= 12; ++i) {
        SessionContext context;
        context.id = QStringLiteral("ctx-%1").arg(i);
        context.title = QStringLiteral("Context %1").arg(i);
        contexts.push_back(context);
    }
    shown.sources.contexts = contexts;
    // Flattens a row to value=label|searchText, so one string shows that a context can be found by
    // its title and that the fixed rows have no search text.
    const auto rows = [&] {
        QStringList out;
        for (const QVariant &row : shown.tab().contextItems())
            out << row.toMap()["value"].toString() + "=" + row.toMap()["label"].toString() + "|" + row.toMap()["searchText"].toString();
        return out;
    };
    QStringList got = rows();
    // Twelve contexts plus two fixed rows: the one for a session that has no stored context, which
    // is also its current value, and the one for choosing no context.
    ASSERT_EQ(got.size(), 14);
    EXPECT_EQ(got[0], "__legacy_no_stored_context__=Sessions will run without any background context.|");
    EXPECT_EQ(got[1], "none=No context|");
    EXPECT_EQ(got[2], "ctx-1=Context 1|Context 1");
    EXPECT_EQ(shown.tab().contextFieldLabel(), "Sessions will run without any background context.");
    // -1 turns the search off. There are 14 rows by now, so it is the 12 contexts that are counted
    // and not the rows.
    EXPECT_EQ(shown.tab().contextSearchThreshold(), -1);

    SessionContext thirteenth;
    thirteenth.id = QStringLiteral("ctx-13");
    thirteenth.title = QStringLiteral("Context 13");
    int changes = 0;
    const auto counting = QObject::connect(&shown.tab(), &SessionSettingsTabModel::changed, [&changes] { ++changes; });
    shown.sources.contexts->push_back(thirteenth);
    // Adding to the list says nothing by itself; the signal is what makes the model report a
    // change so that the view asks again.
    emit shown.sources.settingsChoicesChanged();
    // Cut before the session is updated below, which would otherwise be counted too.
    QObject::disconnect(counting);
    EXPECT_EQ(changes, 1);  // the dropdown is built again
    // With the thirteenth context the threshold becomes 12, and 13 is above it, so the dropdown
    // gets its search.
    EXPECT_EQ(shown.tab().contextSearchThreshold(), 12);

    // A snapshot of a context deleted since is offered first, under its frozen title.
    shown.overlay->updateSessionData(with(
        kStored, {{"session_context_snapshot", R"({"type":"user","contextId":"ctx-old","title":"Frozen","content":"x"})"}}));
    // The snapshot is now the current choice and takes the first place, so the row for a session
    // without a stored context is gone.
    got = rows();
    EXPECT_EQ(got[0], "ctx-old=Frozen|Frozen");
    EXPECT_EQ(got[1], "none=No context|");
    EXPECT_EQ(shown.tab().contextFieldLabel(), "Frozen");
}

TEST(SessionSettingsTabModel, UploadSectionGetsTheSessionsIds) {
    // The upload needs a local row. Ids 7 and "7" both give the number 7, and the flag then
    // decides. For s-1 there is no local id, and upload is refused although the flag is set.
    const struct {
        const char *name;
        Json extra;
        QVariant localId;
        bool allowed;
    } cases[] = {
        {"local_allowed", Json{{"cloud_upload_allowed", 1}}, QVariant::fromValue(qint64(7)), true},
        {"text_id", Json{{"id", "7"}, {"cloud_upload_allowed", 0}}, QVariant::fromValue(qint64(7)), false},
        {"cloud_only", Json{{"id", "s-1"}, {"cloud_upload_allowed", "1"}}, QVariant(), false},
    };
    for (const auto &c : cases) {
        Shown shown(with(kStored, c.extra));
        // An invalid QVariant stands for no local id, which keeps that case apart from a row whose
        // id happens to be 0.
        EXPECT_EQ(shown.tab().uploadLocalId(), c.localId) << c.name;
        EXPECT_EQ(shown.tab().uploadFirestoreId(), "s-1") << c.name;
        EXPECT_EQ(shown.tab().uploadAllowed(), c.allowed) << c.name;
    }
}
