// The Sessions screen's list and state over a scripted App on virtual time: year headings and day
// groups, the tiles on top, paging, the tile texts (bad dates and durations included), the layout
// threshold, the finish flash, the reloads that follow a session on another device, the empty
// states, and the onboarding challenge read from the cloud.
#include "features/sessions/transcript_screen.h"
#include "support/transcript_screen_sources_twin.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "ui/theme/layout_service.h"

#include "cloud_fixture.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"

#include <firebase/firestore.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using session_list::EntryKind;

namespace {

// Builds a stored session in the shape the screen reads. The id doubles as the title, and the
// firestore id is "fs-" plus the id, so row("a", ...) is later tapped as "fs-a" and shows as
// "r:a". An entry in extra replaces a default of the same name or is added: {{"duration", 150}}
// turns the default 10 into 150.
Json row(const char *id, const char *date, Json extra = Json::object()) {
    Json r{{"id", id}, {"firestore_id", std::string("fs-") + id}, {"title", id}, {"date", date}, {"duration", 10}};
    for (auto &[k, v] : extra.items()) r[k] = v;
    return r;
}

// What the list shows, as short tokens: a year heading's year, "r:<title>" for a tile, "d:<day>"
// (with "+" when open) for a day header, and the other entries by kind.
std::vector<std::string> tokens(const session_list::Composition &c) {
    // The switch has no default, so an entry kind not named here adds no token, and a list
    // compared with the result would come out shorter.
    std::vector<std::string> out;
    for (const session_list::Entry &e : c.entries) {
        switch (e.kind) {
        case EntryKind::YearHeading: out.push_back(e.text.toStdString()); break;
        // The entry's row is an index into the rows of the same Composition, not into the sessions
        // the test supplied. Hidden or filtered sessions can make the two differ.
        case EntryKind::Session: out.push_back("r:" + (*c.rows[size_t(e.row)])["title"].get<std::string>()); break;
        case EntryKind::DayHeader: out.push_back("d:" + e.day.toString(Qt::ISODate).toStdString() + (e.expanded ? "+" : "")); break;
        case EntryKind::ProcessingTile: out.push_back("processing"); break;
        case EntryKind::LiveTile: out.push_back("live"); break;
        case EntryKind::RemoteTile: out.push_back("remote"); break;
        case EntryKind::LoadMoreMatches: out.push_back("loadMore"); break;
        case EntryKind::LoadingMore: out.push_back("spinner"); break;
        }
    }
    return out;
}

// Composes lists straight from Inputs, without a screen. A test fills sessions_ first and then
// calls in(). The UTC zone makes the day written in a timestamp the day the list works with,
// wherever the test runs.
class SessionListComposition : public ::testing::Test {
protected:
    rozi::test::ScopedTimeZone zone_{"UTC"};
    std::vector<Json> sessions_;
    SessionList rows_;
    session_list::Inputs in() {
        session_list::Inputs i;
        // Inputs holds a pointer to rows_, so the converted rows live in the fixture and outlast
        // the returned value. A further call to in() rebuilds rows_, and Inputs made earlier then
        // point at the new rows.
        rows_ = toRowList(sessions_);
        i.sessions = &rows_;
        // The year is a fixed input, not read from a clock, so rows of 2026 stay without a heading
        // however old the test gets.
        i.currentYear = 2026;
        return i;
    }
};

// ---- year headings ------------------------------------------------------------------------

struct YearCase {
    const char *name;
    SessionSortType sort;
    std::vector<const char *> dates;  // the rows' dates in list order; each row's title is its index
    std::vector<std::string> want;
};

// Joins the composition fixture with gtest's parameter interface, so one test body runs once for
// each YearCase.
class SessionListYearHeadings : public SessionListComposition, public ::testing::WithParamInterface<YearCase> {};

TEST_P(SessionListYearHeadings, PastYearsGetOneHeadingBeforeTheirFirstRow) {
    int n = 0;
    // The title is the running index, which lets the wanted tokens name rows by position. The
    // temporary string behind c_str() lives until the end of the statement, and row() has copied
    // the text into the Json by then.
    for (const char *date : GetParam().dates) sessions_.push_back(row(std::to_string(n++).c_str(), date));
    session_list::Inputs i = in();
    i.sortType = GetParam().sort;
    EXPECT_EQ(tokens(session_list::compose(i)), GetParam().want);
}

// With 2026 as the current year, a heading comes where a past year differs from the last one
// headed, so 2025, 2024, 2025 gives three headings and not two. An unreadable date neither gets a
// heading nor breaks the run: the 2025 row after "not a date" is not headed a second time.
const YearCase kYearCases[] = {
    {"this_year_has_none", SessionSortType::MostRecent, {"2026-05-02T10:00:00Z", "2026-01-01T00:30:00Z"}, {"r:0", "r:1"}},
    {"newest_first",
     SessionSortType::MostRecent,
     {"2026-05-02T10:00:00Z", "2025-11-01T10:00:00Z", "2025-02-01T10:00:00Z", "2024-06-01T10:00:00Z"},
     {"r:0", "2025", "r:1", "r:2", "2024", "r:3"}},
    {"oldest_reversed",
     SessionSortType::Oldest,
     {"2024-06-01T10:00:00Z", "2025-02-01T10:00:00Z", "2025-11-01T10:00:00Z", "2026-05-02T10:00:00Z"},
     {"2024", "r:0", "2025", "r:1", "r:2", "r:3"}},
    {"a_year_that_comes_back_is_headed_again",
     SessionSortType::MostRecent,
     {"2025-03-01T10:00:00Z", "2024-03-01T10:00:00Z", "2025-01-01T10:00:00Z"},
     {"2025", "r:0", "2024", "r:1", "2025", "r:2"}},
    {"unreadable_dates_keep_their_tile_without_a_heading",
     SessionSortType::MostRecent,
     {"2025-03-01T10:00:00Z", "not a date", "2025-01-01T10:00:00Z"},
     {"2025", "r:0", "r:1", "r:2"}},
};

// The case names become part of the gtest names, so they have to be unique and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sessions, SessionListYearHeadings, ::testing::ValuesIn(kYearCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Rows a and b fall on the open day and are listed under its header, while d's closed day shows
// its header alone. Row c has no readable date, belongs to no day and so is absent from the
// grouped list.
TEST_F(SessionListComposition, DaysGroupInListOrderAndOnlyOpenDaysShowTheirRowsWithoutTheirDay) {
    sessions_ = {row("a", "2026-05-02T16:00:00Z"), row("b", "2026-05-02T09:00:00Z"), row("c", "garbage"),
                 row("d", "2026-04-30T09:00:00Z")};
    session_list::Inputs i = in();
    i.sortType = SessionSortType::GroupedByDate;
    // The open days are matched by calendar date. 2 May is in the set and 30 April is not, hence
    // the "+" on one header only.
    i.expandedDates = {QDate(2026, 5, 2)};
    const session_list::Composition c = session_list::compose(i);
    EXPECT_EQ(tokens(c), (std::vector<std::string>{"d:2026-05-02+", "r:a", "r:b", "d:2026-04-30"}));
    // Entry 1 is row a, right after the header at entry 0. The flag tells the tile to leave out
    // its day, since the header above already names it.
    EXPECT_TRUE(c.entries[1].suppressInlineDate);
}

// A session that runs here, is being finalized or runs on another device moves from its row to a
// tile on top. The cases switch one input at a time over the same three sessions, so a wrong token
// points at one rule.
TEST_F(SessionListComposition, RunningSessionsHaveTheirOwnTileOnTopAndNoRow) {
    sessions_ = {row("live", "2026-05-02T16:00:00Z"), row("old", "2026-05-01T16:00:00Z"), row("remote", "2026-05-01T10:00:00Z")};
    struct Case {
        const char *name;
        bool activeHere;
        std::optional<QString> finalizing;
        std::optional<QString> activeId;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"live_here", true, std::nullopt, std::nullopt, {"live", "r:old", "r:remote"}},
        {"finalizing", false, QStringLiteral("fs-live"), std::nullopt, {"processing", "r:old", "r:remote"}},
        {"remote_loaded", false, std::nullopt, QStringLiteral("fs-remote"), {"remote", "r:live", "r:old"}},
        // Not among the loaded sessions: no remote tile and nothing hidden.
        {"remote_not_loaded", false, std::nullopt, QStringLiteral("fs-elsewhere"), {"r:live", "r:old", "r:remote"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session_list::Inputs i = in();
        i.sessionActiveHere = c.activeHere;
        // The first session is the current one in all four cases. In the remote cases its row is
        // listed all the same, which shows that being current hides nothing unless
        // sessionActiveHere or the finalizing key says so.
        i.currentSession = sessions_[0];
        // The key is the firestore id here, "fs-live", and it has to hide the row whose plain id
        // is "live".
        i.finalizingKey = c.finalizing;
        i.activeSessionId = c.activeId;
        EXPECT_EQ(tokens(session_list::compose(i)), c.want);
    }
}

// Loading with no rows gives the skeleton, and an idle empty store gives the empty state. Sessions
// that exist but fail the filter give a state of their own, because the user can undo a filter. A
// live session has a tile to show, so the list stays even without rows.
TEST_F(SessionListComposition, NoRowsShowTheSkeletonWhileLoadingThenAnEmptyStateUnlessSomethingRuns) {
    struct Case {
        const char *name;
        std::vector<Json> sessions;
        bool loading;
        bool filtered;
        bool activeHere;
        session_list::ViewState want;
    };
    const Case cases[] = {
        {"loading", {}, true, false, false, session_list::ViewState::Skeleton},
        {"nothing_stored", {}, false, false, false, session_list::ViewState::Empty},
        {"none_passes_the_filter", {row("a", "2026-05-02T16:00:00Z")}, false, true, false, session_list::ViewState::FilteredEmpty},
        {"a_live_session_keeps_the_list", {}, false, false, true, session_list::ViewState::List},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sessions_ = c.sessions;
        session_list::Inputs i = in();
        i.isLoading = c.loading;
        i.sessionActiveHere = c.activeHere;
        // Set in all the cases, but it counts only where sessionActiveHere is true. The id 99
        // matches none of the loaded sessions.
        i.currentSession = Json{{"id", 99}};
        // Row a lasts the default 10 minutes, so the bucket above 120 leaves one loaded session
        // and no visible one.
        if (c.filtered) i.filter = SessionFilter(TopicFilter::Any, {}, DurationBucket::Over120);
        EXPECT_EQ(session_list::compose(i).state, c.want);
    }
}

// ---- paging -----------------------------------------------------------------------------------

TEST(SessionListPaging, TriggersOnlyWithin300PixelsOfTheEndOfAListThatScrolls) {
    // An extent is the furthest scroll position, so an extent of 1000 triggers from 1000 - 300 =
    // 700 onwards, with 700 itself included. An extent of 0 or infinity is a list that cannot
    // scroll or is not measured yet, and a negative position is an overscroll at the top; none of
    // these may load a page.
    struct Case {
        double extent;
        double position;
        bool want;
    };
    const Case cases[] = {{0, 0, false},     {std::numeric_limits<double>::infinity(), 0, false},
                          {1000, -1, false}, {1000, 699, false},
                          {1000, 700, true}, {1000, 1000, true}};
    for (const Case &c : cases)
        EXPECT_EQ(session_list::shouldTriggerSessionPagination(c.extent, c.position), c.want) << c.extent << " " << c.position;
}

// Both halves keep hasMoreSessions and isLoadingMore true, so the filter alone decides the last
// entry: the spinner without one, the entry that loads more matches with one, even while a page is
// loading.
TEST_F(SessionListComposition, AFilteredListWithMorePagesEndsInLoadMoreMatchesAndAnUnfilteredOneInTheSpinner) {
    // 150 minutes passes the bucket above 120, so the tile stays in both lists and only the entry
    // after it changes.
    sessions_ = {row("a", "2026-05-02T16:00:00Z", {{"duration", 150}})};
    session_list::Inputs i = in();
    i.hasMoreSessions = true;
    i.isLoadingMore = true;
    EXPECT_EQ(tokens(session_list::compose(i)), (std::vector<std::string>{"r:a", "spinner"}));
    i.filter = SessionFilter(TopicFilter::Any, {}, DurationBucket::Over120);
    EXPECT_EQ(tokens(session_list::compose(i)), (std::vector<std::string>{"r:a", "loadMore"}));
}

// ---- tile texts -------------------------------------------------------------------------------

TEST(SessionTileTexts, DurationTextUsesTheLargestUnitFirst) {
    // Covers the edges between units: 59 is still seconds, 60 becomes "1m 0s" with its zero kept,
    // and 3661 = 3600 + 60 + 1 splits into "1h 1m 1s".
    const std::pair<qint64, const char *> cases[] = {{0, "0s"}, {59, "59s"}, {60, "1m 0s"}, {3599, "59m 59s"}, {3661, "1h 1m 1s"}};
    for (const auto &[seconds, want] : cases) EXPECT_EQ(session_list::formatDuration(seconds), QString::fromLatin1(want)) << seconds;
}

// The meta line joins day and time, length and type with bullets. A part without a usable value
// drops out together with its bullet, so a damaged record still gives a readable line.
TEST(SessionTileTexts, MetaLineNamesTheDayTimeMinutesAndTypeAndSurvivesOddValues) {
    rozi::test::ScopedTimeZone zone("UTC");
    // Now is 18:00 UTC on 2 May 2026, which makes 2 May "Today", 1 May "Yesterday" and 27 April a
    // written date.
    const QDateTime now(QDate(2026, 5, 2), QTime(18, 0), QTimeZone::utc());
    // The labels go in by position: untitled, today, yesterday, the plural unit, the whole phrase
    // for one minute and the phrase for less than one.
    const session_list::TileLabels labels{"Untitled Session", "Today", "Yesterday", "minutes", "1 minute", "Under a minute"};
    const session_list::DateFormats english(QStringLiteral("en"));
    struct Case {
        const char *name;
        Json session;
        QString type;
        bool suppress;
        const char *title;
        const char *meta;
    };
    // Fractions are cut and not rounded, so 12.7 reads 12 and 0.4 counts as no whole minute. 1e300
    // does not fit a 64-bit integer and is held at its largest value, 9223372036854775807. A
    // duration that is text counts as zero, and a title that is empty, absent or not text becomes
    // the untitled label.
    const Case cases[] = {
        {"today", {{"title", "Sales sync"}, {"date", "2026-05-02T15:05:00Z"}, {"duration", 45}}, "Sales call", false, "Sales sync",
         "Today, 3:05 PM • 45 minutes • Sales call"},
        {"grouped_list", {{"title", "Sales sync"}, {"date", "2026-05-02T15:05:00Z"}, {"duration", 45}}, "", true, "Sales sync",
         "3:05 PM • 45 minutes"},
        {"yesterday", {{"date", "2026-05-01T09:00:00Z"}, {"duration", 5}}, "", false, "Untitled Session", "Yesterday, 9:00 AM • 5 minutes"},
        {"older", {{"title", ""}, {"date", "2026-04-27T09:00:00Z"}, {"duration", 5}}, "", false, "Untitled Session",
         "Mon, Apr 27, 9:00 AM • 5 minutes"},
        {"unparsable_date", {{"title", "T"}, {"date", "yesterday-ish"}, {"duration", 5}}, "", false, "T", "5 minutes"},
        {"date_of_the_wrong_type", {{"title", "T"}, {"date", 12}, {"duration", 5}}, "", false, "T", "5 minutes"},
        {"fractional_duration", {{"title", "T"}, {"date", "2026-05-02T15:05:00Z"}, {"duration", 12.7}}, "", true, "T", "3:05 PM • 12 minutes"},
        {"huge_fraction", {{"title", "T"}, {"duration", 1e300}}, "", true, "T", "9223372036854775807 minutes"},
        {"text_duration", {{"title", "T"}, {"duration", "abc"}}, "", true, "T", "Under a minute"},
        {"title_not_text", {{"title", 7}, {"duration", 1}}, "", true, "Untitled Session", "1 minute"},
        {"no_whole_minute", {{"title", "T"}, {"duration", 0.4}}, "", true, "T", "Under a minute"},
        {"two_minutes", {{"title", "T"}, {"duration", 2}}, "", true, "T", "2 minutes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument leaves the day out but keeps the time, as the "grouped_list" case
        // shows: "Today, 3:05 PM" shrinks to "3:05 PM". An empty type adds no third part.
        const session_list::TileTexts t = session_list::tileTexts(c.session, now, english, labels, c.type, c.suppress);
        EXPECT_EQ(t.title, QString::fromUtf8(c.title));
        // The bullet lies outside Latin-1, so the expected text has to be read as UTF-8;
        // fromLatin1 would turn its three bytes into three characters.
        EXPECT_EQ(t.meta, QString::fromUtf8(c.meta));
    }
}

TEST(SessionEmptyStartHint, MarkersBecomeBadgesWithoutEmptyPieces) {
    // The marker is asked from the screen rather than written out, so the test holds whatever text
    // stands for it.
    const QString m = TranscriptScreen::startHintMarkerText();
    // Words keep the space that follows them, as in "Tap ". The marker is cut out as a token of
    // its own, which leaves the space after it as a separate piece. A marker at the very start
    // must not produce an empty piece before it.
    EXPECT_EQ(TranscriptScreen::startHintTokensOf("Tap the " + m + " button."), (QStringList{"Tap ", "the ", m, " ", "button."}));
    EXPECT_EQ(TranscriptScreen::startHintTokensOf(m + " first"), (QStringList{m, " ", "first"}));
}

// ---- the screen over a scripted App -------------------------------------------------------------

// The App as the screen sees it, each value set by the test; notify() plays the services' signals.
struct ScriptedApp {
    // These fields are the App's state. Setting one sends no signal, so a test that wants the
    // screen to recompose changes the field and then calls the matching watcher.
    std::vector<Json> sessions;
    SessionFilter filter;
    std::optional<Json> current;
    std::optional<Json> selected;
    bool scrollToSelected = false;
    bool hasMore = false;
    bool activeHere = false;
    std::optional<QString> finalizing;
    bool remote = false;
    std::optional<QString> activeId;
    // Counts the calls to loadSessions, failed ones included, and is not reset between the cases
    // of one test.
    int loads = 0;
    bool loadFails = false;
    int pages = 0;
    int filterResets = 0;
    QString uid;
    // Stays null in tests that do not touch the cloud. The onboarding fixture points it at the
    // client's Firestore, which it does not own.
    firebase::Firestore *database = nullptr;
    // Not owned. While it is null the screen is told that the window is not extra large.
    LayoutService *layout = nullptr;
    // Filled when a screen registers its callbacks through watch. A screen built later over the
    // same ScriptedApp replaces them, so a call reaches the screen that registered last.
    TranscriptScreen::Watchers watchers;

    // Wires the screen's sources to the fields above. The lambdas capture this, so the ScriptedApp
    // has to outlive the screen and must not be moved. Values are read at the moment of the call,
    // so a changed field shows at the next read. Tests replace single members of the returned
    // value before they hand it to the screen.
    TranscriptScreenTwin environment() {
        TranscriptScreenTwin e;
        // The written return type makes the lambda return a reference; with a deduced type it
        // would return a copy of the vector.
        e.sessions = [this]() -> const std::vector<Json> & { return sessions; };
        e.sessionFilter = [this] { return filter; };
        e.currentSession = [this] { return current; };
        e.selectedSession = [this] { return selected; };
        e.setSelectedSession = [this](std::optional<Json> s) {
            selected = std::move(s);
            // Selecting reports back at once, inside the setter, so after tapSession a test can
            // read the result without turning the event loop. The check covers a selection made
            // before any screen has registered.
            if (watchers.selectionChanged) watchers.selectionChanged();
        };
        e.scrollToSelected = [this] { return scrollToSelected; };
        e.setScrollToSelected = [this](bool s) { scrollToSelected = s; };
        e.hasMoreSessions = [this] { return hasMore; };
        e.loadSessions = [this](bool) -> QCoro::Task<void> {
            // Counted before the failure is thrown, so a load that fails still shows as having
            // been tried.
            ++loads;
            if (loadFails) throw std::runtime_error("the store could not be read");
            co_return;
        };
        e.loadMoreSessions = [this]() -> QCoro::Task<void> {
            // Records the request but adds no sessions, so the list and its scroll range stay the
            // same after a page.
            ++pages;
            co_return;
        };
        e.resetFilter = [this]() -> QCoro::Task<void> {
            ++filterResets;
            // Puts the filter back to its default, but no watcher is called from here.
            filter = SessionFilter();
            co_return;
        };
        e.sessionActiveHere = [this] { return activeHere; };
        e.finalizingKey = [this] { return finalizing; };
        e.isRemoteSession = [this] { return remote; };
        e.activeSessionId = [this] { return activeId; };
        e.isXlDesktop = [this] { return layout && layout->isXlDesktop(); };
        e.currentUid = [this] { return uid; };
        // Ready for the signed-in user alone. While uid is empty no user counts as ready, so no
        // cloud read can start in tests that never sign in.
        e.regionalDatabaseReadyFor = [this](const QString &u) { return !u.isEmpty() && u == uid; };
        e.regionalDatabase = [this] { return database; };
        // The context object is ignored, so nothing disconnects the callbacks when a screen goes.
        // Call them only while the screen that registered them lives.
        e.watch = [this](QObject *, TranscriptScreen::Watchers w) { watchers = std::move(w); };
        return e;
    }
};

// Runs a whole screen over ScriptedApp on virtual time. Members are built in order and destroyed
// in reverse, so the clock and the zone are in place before app_ and outlast it.
class SessionsScreen : public ::testing::Test {
protected:
    // Moves virtual time first and turns the event loop second, so work queued by a timer that
    // came due is done on return. With no argument time stands still and only pending events run,
    // which is enough for results that arrive on a later turn.
    void settle(std::chrono::milliseconds by = 0ms) {
        clock_->advance(by);
        QCoreApplication::processEvents();
    }
    ScopedVirtualClock clock_;
    rozi::test::ScopedTimeZone zone_{"UTC"};
    ScriptedApp app_;
};

// The split needs both a window of at least 1400 and a selection. The cases sit right at the
// threshold: 1400 splits, 1399 does not, and 1400 with nothing selected shows the list.
TEST_F(SessionsScreen, AnExtraLargeWindowWithASelectionSplitsAndOneNarrowerShowsTheList) {
    app_.sessions = {row("a", "2026-05-02T16:00:00Z")};
    struct Case {
        const char *name;
        double width;
        bool selected;
        const char *want;
    };
    const Case cases[] = {{"xl_selected", 1400, true, "split"},
                          {"narrower", 1399, true, "list"},
                          {"xl_nothing_selected", 1400, false, "list"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LayoutService layout;
        // Set before the screen is built, since isXlDesktop reads this pointer on each call.
        app_.layout = &layout;
        app_.selected.reset();
        TranscriptScreen screen(app_.environment());
        // The screen is the connection's context, so the lambda is disconnected when the screen is
        // destroyed.
        QObject::connect(&layout, &LayoutService::layoutTypeChanged, &screen, [&] { app_.watchers.layoutChanged(); });
        layout.init(c.width);
        settle();  // the layout type is published on the next turn
        // Selects through the screen and not through the field, so the selection runs through
        // setSelectedSession and its callback.
        if (c.selected) screen.tapSession(QStringLiteral("fs-a"));
        EXPECT_EQ(screen.layout(), QString::fromLatin1(c.want));
        // The selection closing goes back to the list.
        screen.closeSelection();
        EXPECT_EQ(screen.layout(), QStringLiteral("list"));
        // The LayoutService is local to this pass of the loop while app_ lives on, so the pointer
        // is cleared before it would dangle.
        app_.layout = nullptr;
    }
}

// The key is made from the session's id and not its firestore id, so "fs-1" gives
// "session_detail_1". Reopening a session has to give the same key again, and another session a
// different one.
TEST_F(SessionsScreen, SelectingTheSameSessionKeepsItsDetailsKeyAndAnotherGetsANewOne) {
    app_.sessions = {row("1", "2026-05-02T16:00:00Z"), row("2", "2026-05-01T16:00:00Z")};
    TranscriptScreen screen(app_.environment());
    // A tap toggles: the first opens the session, and a second tap on the open session closes it.
    screen.tapSession("fs-1");
    const QString first = screen.detailsKey();
    EXPECT_EQ(first, "session_detail_1");
    screen.tapSession("fs-1");  // closes
    EXPECT_FALSE(screen.hasSelection());
    screen.tapSession("fs-1");
    EXPECT_EQ(screen.detailsKey(), first);
    screen.tapSession("fs-2");
    EXPECT_EQ(screen.detailsKey(), "session_detail_2");
}

// Opening a session moves the open mark to its tile alone and tells only the tiles whose mark
// changed; closing clears it.
TEST_F(SessionsScreen, TheOpenMarkFollowsTheSelectionAndOnlyTheTilesItLeavesAndReachesAreReported) {
    app_.sessions = {row("1", "2026-05-02T16:00:00Z"), row("2", "2026-05-02T15:00:00Z"), row("3", "2026-05-02T14:00:00Z")};
    TranscriptScreen screen(app_.environment());
    SessionListModel *model = screen.entries();
    const auto openTiles = [&] {
        // Collects all the marked tiles, not just the first, so a mark left behind on an earlier
        // tile shows up as a second identifier.
        QStringList open;
        for (const SessionListModel::Row &r : model->rows())
            if (r.isOpen) open << r.identifier;
        return open;
    };
    QStringList reported;
    QObject::connect(model, &QAbstractItemModel::dataChanged, model, [&](const QModelIndex &from, const QModelIndex &to) {
        // Spreads a reported range out into its rows. A change announced for the whole list would
        // name tiles whose mark did not move and fail the comparison.
        for (int i = from.row(); i <= to.row(); ++i) reported << model->rows()[size_t(i)].identifier;
    });
    // The steps build on each other. Opening 2 touches one tile, moving to 3 touches the one left
    // and the one reached, and tapping 3 again closes it and touches that tile alone.
    const struct {
        const char *tap;
        QStringList open;
        QStringList told;
    } steps[] = {{"fs-2", {"fs-2"}, {"fs-2"}}, {"fs-3", {"fs-3"}, {"fs-2", "fs-3"}}, {"fs-3", {}, {"fs-3"}}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.tap);
        reported.clear();
        screen.tapSession(QString::fromLatin1(step.tap));
        EXPECT_EQ(openTiles(), step.open);
        // The order of the reports does not matter, so they are sorted before the comparison.
        // Duplicates survive sorting, so a tile reported twice still fails.
        reported.sort();
        EXPECT_EQ(reported, step.told);
    }
}

TEST_F(SessionsScreen, AFinishedFinalizationFlashesItsTileForThreeSeconds) {
    app_.sessions = {row("abc", "2026-05-02T16:00:00Z")};
    // Set before the screen is built, so the screen starts out with a running finalization and has
    // a key to compare the next change with.
    app_.finalizing = QStringLiteral("fs-abc");
    TranscriptScreen screen(app_.environment());
    EXPECT_EQ(screen.finishFlashKey(), "");
    // A key that moves straight to another session flashes nothing.
    app_.finalizing = QStringLiteral("fs-other");
    // The key goes from "fs-abc" to "fs-other" without being empty in between. The flash needs a
    // key that becomes empty.
    app_.watchers.finalizingChanged();
    EXPECT_EQ(screen.finishFlashKey(), "");
    app_.finalizing = QStringLiteral("abc");
    app_.watchers.finalizingChanged();
    app_.finalizing.reset();
    // Here the key goes from "abc" to none, which is the finish. The flash carries the key as it
    // last stood.
    app_.watchers.finalizingChanged();
    EXPECT_EQ(screen.finishFlashKey(), "abc");
    // The flash lasts 3000 ms: after 2999 it is still there, and one more millisecond ends it.
    settle(2999ms);
    EXPECT_EQ(screen.finishFlashKey(), "abc");
    settle(1ms);
    EXPECT_EQ(screen.finishFlashKey(), "");
}

// Follows one session from the processing tile to its returning row. Both changes come from the
// same finalizingChanged call, so the tile must already be flashing in the first list that shows
// it again.
TEST_F(SessionsScreen, TheFlashingTileIsMarkedInTheListModel) {
    app_.sessions = {row("abc", "2026-05-02T16:00:00Z")};
    app_.finalizing = QStringLiteral("fs-abc");
    TranscriptScreen screen(app_.environment());
    // An ASSERT, because the next line reads entry 0, which would be out of range in an empty
    // list.
    ASSERT_EQ(screen.entries()->count(), 1);
    EXPECT_EQ(screen.entries()->rows()[0].kind, EntryKind::ProcessingTile);  // its row hides while it finalizes
    app_.finalizing.reset();
    app_.watchers.finalizingChanged();
    const auto &rows = screen.entries()->rows();
    // Looked up by kind, so the check holds whatever other entries stand before the tile.
    const auto tile = std::find_if(rows.begin(), rows.end(), [](const auto &r) { return r.kind == EntryKind::Session; });
    ASSERT_NE(tile, rows.end());
    EXPECT_EQ(tile->identifier, "fs-abc");
    EXPECT_TRUE(tile->flashing);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto &r) { return r.kind == EntryKind::ProcessingTile; }), 0);
}

struct RemoteCase {
    const char *name;
    // The state the screen finds when it is built; remoteAfter is the state at the time of the
    // callback.
    bool remoteBefore;
    std::optional<QString> id;  // the active session id, unchanged throughout
    bool remoteAfter;
    // The number of reloads expected once the wait has passed.
    int want;
};

// Adds the RemoteCase parameter to the screen fixture, keeping its virtual clock and settle().
class SessionsScreenRemote : public SessionsScreen, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(SessionsScreenRemote, ADebouncedRemoteChangeReloadsOnceAfter500Ms) {
    // The starting state is set before the screen exists, and the change follows once it is
    // watching.
    app_.remote = GetParam().remoteBefore;
    app_.activeId = GetParam().id;
    TranscriptScreen screen(app_.environment());
    app_.remote = GetParam().remoteAfter;
    app_.watchers.remoteChanged();
    settle(499ms);
    // One millisecond before the end of the wait nothing may have loaded yet, whatever the case.
    EXPECT_EQ(app_.loads, 0);
    settle(1ms);
    EXPECT_EQ(app_.loads, GetParam().want);
    // Ten more waits pass without a further change, which would expose a timer that repeats.
    settle(5000ms);
    EXPECT_EQ(app_.loads, GetParam().want);
}

// A session that starts elsewhere reloads the list only with an id to look for. One that ends
// elsewhere reloads it too, so the finished session can come into the list.
const RemoteCase kRemoteCases[] = {
    {"true_with_id", false, QStringLiteral("fs-r"), true, 1},
    {"true_without_id", false, std::nullopt, true, 0},
    {"false", true, QStringLiteral("fs-r"), false, 1},
};

INSTANTIATE_TEST_SUITE_P(Sessions, SessionsScreenRemote, ::testing::ValuesIn(kRemoteCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The flips come at 0, 200 and 400 ms and leave remote true with an id set. The clock then runs to
// 1100 ms, well over 500 ms past the last flip, so a separate reload for each flip would show in
// the count.
TEST_F(SessionsScreen, RapidRemoteChangesSettleIntoOneReload) {
    app_.activeId = QStringLiteral("fs-r");
    TranscriptScreen screen(app_.environment());
    for (int i = 0; i < 3; ++i) {
        app_.remote = !app_.remote;
        app_.watchers.remoteChanged();
        settle(200ms);
    }
    settle(500ms);
    EXPECT_EQ(app_.loads, 1);
}

// With an extent of 2000 paging starts at 2000 - 300 = 1700. The later scrolls to 1900 lie inside
// that range, so what stops them is the filter first and the lack of more pages second.
TEST_F(SessionsScreen, ScrollingPagesOnlyAnUnfilteredListWithMorePages) {
    app_.sessions = {row("a", "2026-05-02T16:00:00Z", {{"duration", 150}})};
    app_.hasMore = true;
    TranscriptScreen screen(app_.environment());
    // An extent of 0, a negative position and a position one pixel short of 1700 all have to leave
    // the counter at zero.
    screen.listScrolled(0, 0);
    screen.listScrolled(2000, -1);
    screen.listScrolled(2000, 1699);
    EXPECT_EQ(app_.pages, 0);
    screen.listScrolled(2000, 1700);
    EXPECT_EQ(app_.pages, 1);
    app_.filter = SessionFilter(TopicFilter::Any, {}, DurationBucket::Over120);
    // The field alone does not reach the list already composed; this call makes the screen compose
    // again with the new filter.
    app_.watchers.listChanged();
    screen.listScrolled(2000, 1900);
    EXPECT_EQ(app_.pages, 1);
    ASSERT_GT(screen.entries()->count(), 0);
    // Under a filter the next page comes from this entry and not from scrolling.
    EXPECT_EQ(screen.entries()->rows().back().kind, EntryKind::LoadMoreMatches);
    app_.hasMore = false;
    // The filter is lifted again, so hasMore is the one thing left that can hold the page back.
    app_.filter = SessionFilter();
    app_.watchers.listChanged();
    screen.listScrolled(2000, 1900);
    EXPECT_EQ(app_.pages, 1);
}

// While more pages may exist, the text speaks only of the loaded sessions, since a match may still
// be on a later page. Once there are none it can say that no session matches.
TEST_F(SessionsScreen, TheFilteredEmptyViewOffersMorePagesOnlyWhileTheyMayExist) {
    app_.sessions = {row("a", "2026-05-02T16:00:00Z", {{"duration", 5}})};
    app_.filter = SessionFilter(TopicFilter::Any, {}, DurationBucket::Over120);
    app_.hasMore = true;
    TranscriptScreen screen(app_.environment());
    EXPECT_EQ(screen.viewState(), "filteredEmpty");
    EXPECT_EQ(screen.filteredEmptyText(), "No matches in loaded sessions");
    app_.hasMore = false;
    app_.watchers.listChanged();
    EXPECT_EQ(screen.filteredEmptyText(), "No sessions match these filters.");
    // Clearing the filters also leaves multi-select mode.
    screen.enterMultiSelect("fs-a");
    EXPECT_TRUE(screen.isMultiSelectMode());
    screen.clearSessionFilters();
    // Clearing the filters goes through a coroutine, so the loop is turned before the results are
    // read.
    settle();
    EXPECT_FALSE(screen.isMultiSelectMode());
    EXPECT_TRUE(screen.selectedSessionIds().isEmpty());
    EXPECT_EQ(app_.filterResets, 1);
}

// The long press on b starts the selection with b. The tap on a adds it and the tap on b removes
// it, which leaves a alone.
TEST_F(SessionsScreen, ALongPressStartsSelectingWithThatSessionAndTapsThenTickInsteadOfOpening) {
    app_.sessions = {row("a", "2026-05-02T16:00:00Z"), row("b", "2026-05-01T16:00:00Z")};
    TranscriptScreen screen(app_.environment());
    screen.enterMultiSelect("fs-b");
    EXPECT_EQ(screen.selectedSessionIds(), QStringList{"fs-b"});
    screen.tapSession("fs-a");
    screen.tapSession("fs-b");
    EXPECT_EQ(screen.selectedSessionIds(), QStringList{"fs-a"});
    // In multi-select mode a tap must not reach setSelectedSession, or the details would open
    // behind the selection.
    EXPECT_FALSE(app_.selected.has_value());
    screen.exitMultiSelect();
    EXPECT_FALSE(screen.isMultiSelectMode());
    EXPECT_TRUE(screen.selectedSessionIds().isEmpty());
}

TEST_F(SessionsScreen, ASelectionMadeElsewhereScrollsItIntoViewOnceAndLowersTheFlag) {
    app_.sessions = {row("a", "2026-05-02T16:00:00Z"), row("b", "2026-05-01T16:00:00Z"), row("c", "2026-04-30T16:00:00Z")};
    app_.activeHere = true;  // the live tile sits on top
    // The id 99 belongs to none of the three rows, so the live tile comes on top of them and hides
    // none.
    app_.current = Json{{"id", 99}};
    TranscriptScreen screen(app_.environment());
    std::vector<double> offsets;
    QObject::connect(&screen, &TranscriptScreen::scrollRequested, [&](double offset) { offsets.push_back(offset); });
    app_.scrollToSelected = true;
    // The field is set directly and the callback played by hand, as when another part of the App
    // selects the session.
    app_.selected = app_.sessions[2];
    app_.watchers.selectionChanged();
    settle();
    // The session is at index 2 and one tile stands above the rows, so the offset is (2 + 1) * 108
    // + 8 = 332.
    EXPECT_EQ(offsets, (std::vector<double>{(2 + 1) * 108.0 + 8}));
    // The screen lowers the flag itself after using it; otherwise the next selection would scroll
    // as well.
    EXPECT_FALSE(app_.scrollToSelected);
    // Without the flag, a selection does not scroll.
    app_.selected = app_.sessions[0];
    app_.watchers.selectionChanged();
    settle();
    EXPECT_EQ(offsets.size(), 1u);
}

// A 5 minute session fails the filter above 120 minutes, so its selection counts as hidden. Each
// of the three ways to have a tile on top is then tried alone, with the one before it cleared
// first. No watcher is called in between, so the answer has to come from the current state.
TEST_F(SessionsScreen, TheHiddenByFilterNoticeNeverShowsForSessionsShownOnTop) {
    app_.sessions = {row("a", "2026-05-02T16:00:00Z", {{"duration", 5}})};
    app_.filter = SessionFilter(TopicFilter::Any, {}, DurationBucket::Over120);
    app_.selected = app_.sessions[0];
    TranscriptScreen screen(app_.environment());
    EXPECT_TRUE(screen.selectedHiddenByFilter());
    app_.activeId = QStringLiteral("fs-a");
    EXPECT_FALSE(screen.selectedHiddenByFilter());
    app_.activeId.reset();
    app_.finalizing = QStringLiteral("fs-a");
    EXPECT_FALSE(screen.selectedHiddenByFilter());
    app_.finalizing.reset();
    app_.activeHere = true;
    // For a session running here the notice depends on the current session being the selected one,
    // so both the flag and the session are set.
    app_.current = app_.sessions[0];
    EXPECT_FALSE(screen.selectedHiddenByFilter());
}

// ---- the onboarding challenge -----------------------------------------------------------------

class SessionsScreenOnboarding : public firebase::testing::CloudFixture {
protected:
    // The base fixture comes first, since the client is made from it. The uid comes from signing
    // in and is part of the document path, so it has to be known before a test writes the record.
    void SetUp() override {
        CloudFixture::SetUp();
        client_ = client("a");
        app_.uid = signIn(*client_, "ann@example.com");
        app_.database = &client_->firestore();
    }
    // Builds a fresh screen for each read, so no challenge kept from an earlier record can colour
    // the result. The task is run to its end before the text is read.
    QString descriptionAfterLoad() {
        TranscriptScreen screen(app_.environment());
        run(screen.loadOnboardingChallenge());
        return screen.emptyDescription();
    }
    // Owns the Firestore that app_ points at. It is declared before app_ and therefore destroyed
    // after it.
    std::unique_ptr<firebase::FirebaseApp> client_;
    ScriptedApp app_;
};

TEST_F(SessionsScreenOnboarding, TheChallengeChoosesTheEmptyStateTextAndAnythingElseGivesTheFallback) {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    EXPECT_EQ(descriptionAfterLoad(), texts.sessionsEmptyFallback());  // no record
    // The record belongs to the signed-in user, so the path is built from the uid of SetUp.
    const QString path = "users/" + app_.uid + "/settings/onboarding";
    // Written straight into the test cloud and not through the client, so the screen has to fetch
    // it by reading.
    cloud_.putDocument("(default)", path, firebase::Map{{"specificChallenge", firebase::Value("medical")}});
    EXPECT_EQ(descriptionAfterLoad(), texts.sessionsEmptyMedical());
    EXPECT_TRUE(texts.sessionsEmptyMedical().startsWith("Bring me to your next appointment."));
    // A text that names no known challenge. It follows "medical", so a value remembered from
    // before would fail here.
    cloud_.putDocument("(default)", path, firebase::Map{{"specificChallenge", firebase::Value("underwaterBasketry")}});
    EXPECT_EQ(descriptionAfterLoad(), texts.sessionsEmptyFallback());
    // A number where text is expected must lead to the fallback as well and not to an exception.
    cloud_.putDocument("(default)", path, firebase::Map{{"specificChallenge", firebase::Value(3.0)}});
    EXPECT_EQ(descriptionAfterLoad(), texts.sessionsEmptyFallback());
}

TEST_F(SessionsScreenOnboarding, TheChallengeIsReadOnceTheScreenShowsAndTheRegionalDatabaseIsReady) {
    cloud_.putDocument("(default)", "users/" + app_.uid + "/settings/onboarding",
                       firebase::Map{{"specificChallenge", firebase::Value("medical")}});
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    bool ready = false;
    TranscriptScreenTwin environment = app_.environment();
    // Replaces the usual readiness rule with a flag held by reference, so the test can flip it
    // after the environment has been moved into the screen.
    environment.regionalDatabaseReadyFor = [&ready](const QString &) { return ready; };
    TranscriptScreen screen(std::move(environment));
    // Being shown is not enough: the database is not ready, so the fallback has to stay even
    // though the record exists.
    screen.screenShown();
    QCoreApplication::processEvents();
    EXPECT_EQ(screen.emptyDescription(), texts.sessionsEmptyFallback());
    ready = true;
    app_.watchers.listChanged();  // the list loads once the account is ready
    // The read takes some turns of the event loop, so the test waits for the text to change and
    // does not expect it right after the callback.
    EXPECT_TRUE(rozi::test::spinUntil([&] { return screen.emptyDescription() == texts.sessionsEmptyMedical(); }));
}

}  // namespace

// ---- back action, split empty view, running tiles, start hint, day headers, list model --------

namespace {

// Teammate shares with one share that can be open.
class OneTeammateShare final : public sharing::TeammateShareList {
public:
    // Set directly by tests. Since setOnChanged drops its callback, the screen is not told about a
    // change and has to be asked again.
    bool open = false;
    bool hasRows() const override { return true; }
    bool hasSelection() const override { return open; }
    void closeSelection() override { open = false; }
    // Adds no row although hasRows() is true. Here the screen knows that shares exist only from
    // hasRows().
    std::vector<Json> merge(std::vector<Json> rows, const SessionFilter &, bool) const override { return rows; }
    void tapRow(const Json &, bool) override {}
    std::optional<QString> openKey() const override { return open ? std::optional<QString>("u1/s1") : std::nullopt; }
    bool truncated() const override { return false; }
    void setOnChanged(std::function<void()>) override {}
};

// One teammate row merged after the own rows; taps are recorded.
class MergedTeammateShare final : public sharing::TeammateShareList {
public:
    // The key of the open share, or nothing. hasSelection() and openKey() both answer from it, so
    // they cannot disagree.
    std::optional<QString> opened;
    // Each tap with its row and whether multi-select mode was on at the time.
    std::vector<std::pair<Json, bool>> taps;
    bool cut = false;
    std::function<void()> onChanged;
    bool hasRows() const override { return true; }
    bool hasSelection() const override { return opened.has_value(); }
    void closeSelection() override { opened.reset(); }
    // Appends the share whatever the filter says. The owner's uid and the session's id form the
    // key "u1/s1", which matches the key tapRow() opens.
    std::vector<Json> merge(std::vector<Json> rows, const SessionFilter &, bool) const override {
        rows.push_back(Json{{"_teammate_share", true}, {"is_shared", true}, {"title", "Weekly sync"}, {"date", "2026-05-01T10:00:00.000"},
                            {"duration", 30}, {"firestore_id", "s1"}, {"_team_owner_uid", "u1"}, {"_team_owner_label", "Demo"},
                            {"_team_has_start", true}});
        return rows;
    }
    void tapRow(const Json &row, bool selectionMode) override {
        taps.emplace_back(row, selectionMode);
        // In selection mode the tap is recorded but opens nothing. The change callback runs in
        // both modes.
        if (!selectionMode) opened = QStringLiteral("u1/s1");
        if (onChanged) onChanged();
    }
    std::optional<QString> openKey() const override { return opened; }
    bool truncated() const override { return cut; }
    void setOnChanged(std::function<void()> callback) override { onChanged = std::move(callback); }
    int refreshes = 0;
    bool refreshFails = false;
    QCoro::Task<void> refresh() override {
        // Counted before a possible failure, so the count tells whether the refresh was tried and
        // not whether it worked.
        ++refreshes;
        if (refreshFails) throw std::runtime_error("the teammates' shares could not be listed");
        co_return;
    }
};

}  // namespace

TEST_F(SessionsScreen, ATeammatesShareIsListedAsSharedAndOpensInPlaceOfTheOwnSession) {
    app_.sessions = {row("a", "2026-05-02T16:00:00Z")};
    auto shares = std::make_shared<MergedTeammateShare>();
    TranscriptScreenTwin environment = app_.environment();
    environment.teammateShares = shares;
    TranscriptScreen screen(std::move(environment));
    SessionListModel *entries = screen.entries();
    // The share's position depends on the entries around it, so it is searched for by kind. The
    // ASSERT after the loop stops the test if it is missing.
    int at = -1;
    for (int i = 0; i < entries->rowCount(); ++i)
        if (entries->data(entries->index(i), SessionListModel::KindRole).toString() == "teammate") at = i;
    ASSERT_GE(at, 0);
    const QModelIndex tile = entries->index(at);
    EXPECT_EQ(entries->data(tile, SessionListModel::TitleRole).toString(), "Weekly sync");
    EXPECT_EQ(entries->data(tile, SessionListModel::HeadingRole).toString(), "Shared by Demo");
    const QString identifier = entries->data(tile, SessionListModel::IdentifierRole).toString();
    // The prefix sets a share's identifier apart from a firestore id such as "fs-a", so one
    // tapSession() can serve both kinds of tile.
    EXPECT_EQ(identifier, "teammate:u1/s1");
    EXPECT_TRUE(screen.teammateFooter().isEmpty());

    // An own session is opened first, so that the tap on the share has something to close.
    screen.tapSession("fs-a");
    ASSERT_TRUE(screen.hasSelection());
    screen.tapSession(identifier);
    ASSERT_EQ(shares->taps.size(), 1u);
    EXPECT_FALSE(screen.hasSelection()) << "the own session closes before the teammate's opens";
    EXPECT_TRUE(screen.teammateOpen());
    EXPECT_TRUE(entries->data(entries->index(at), SessionListModel::IsOpenRole).toBool());

    // During bulk selection the tap reaches the shares as such (they ignore it).
    screen.toggleMultiSelectMode();
    screen.tapSession(identifier);
    ASSERT_EQ(shares->taps.size(), 2u);
    EXPECT_TRUE(shares->taps[1].second);

    // The footer asks for the cut when it is read, so no callback is needed before the next check.
    shares->cut = true;
    EXPECT_EQ(screen.teammateFooter(),
              "Only the most recent Sessions shared with you are listed here. Older ones are still shared with you.");
}

// A refresh of the list also lists the teammates' shares afresh, so one withdrawn meanwhile goes;
// each list is refreshed even when the other one fails, and the refresh ends once either way.
TEST_F(SessionsScreen, ARefreshReloadsTheOwnSessionsAndTheTeammatesSharesBeforeItEnds) {
    struct Case {
        const char *name;
        bool ownFails;
        bool teammatesFail;
    };
    const Case cases[] = {{"both_work", false, false}, {"own_sessions_fail", true, false}, {"teammates_fail", false, true}, {"both_fail", true, true}};
    app_.sessions = {row("a", "2026-05-02T16:00:00Z")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto shares = std::make_shared<MergedTeammateShare>();
        // The shares are new in each pass, so their refresh count starts at 0 and must be exactly
        // 1 at the end.
        shares->refreshFails = c.teammatesFail;
        TranscriptScreenTwin environment = app_.environment();
        environment.teammateShares = shares;
        TranscriptScreen screen(std::move(environment));
        std::vector<std::pair<int, int>> atFinish;
        // Takes both counts at the moment the refresh reports its end. A finish signal sent before
        // either list was asked would record a lower number, and one sent twice would add a second
        // entry.
        QObject::connect(&screen, &TranscriptScreen::refreshFinished, [&] { atFinish.emplace_back(app_.loads, shares->refreshes); });
        // app_ is shared by all the cases and its counter keeps growing, so the expectation is
        // relative to this value.
        const int loadsBefore = app_.loads;
        // Switched on after the screen is built and off again after settle(), so only the refresh
        // under test meets the failure.
        app_.loadFails = c.ownFails;
        screen.refreshSessions();
        settle();
        app_.loadFails = false;
        ASSERT_EQ(atFinish.size(), 1u);
        EXPECT_EQ(atFinish[0].first, loadsBefore + 1);
        EXPECT_EQ(atFinish[0].second, 1) << "the teammates' shares were not listed afresh";
    }
}

// back() returns true when it closed something and the page stays, and false when nothing was open
// and the page may be left.
TEST_F(SessionsScreen, BackClosesTheOpenTeammateShareOrSessionAndOnlyThenLetsThePageBeLeft) {
    app_.sessions = {row("a", "2026-05-02T16:00:00Z")};
    auto shares = std::make_shared<OneTeammateShare>();
    TranscriptScreenTwin environment = app_.environment();
    environment.teammateShares = shares;
    TranscriptScreen screen(std::move(environment));
    struct Case {
        const char *name;
        bool shareOpen;
        bool sessionOpen;
        bool stays;
        bool sessionOpenAfter;
    };
    const Case cases[] = {
        {"nothing_open", false, false, false, false},
        {"own_session_open", false, true, true, false},
        {"teammate_share_open", true, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared directly, so each case starts without an own session whatever the previous one
        // left.
        app_.selected.reset();
        if (c.sessionOpen) screen.tapSession("fs-a");
        shares->open = c.shareOpen;
        EXPECT_EQ(screen.back(), c.stays);
        EXPECT_FALSE(shares->open);
        EXPECT_EQ(screen.hasSelection(), c.sessionOpenAfter);
    }
}

// The first case has nothing at all, and each later one adds a single reason to keep the list. An
// active session elsewhere counts even though "r" is not among the loaded sessions, where
// compose() would show no tile for it.
TEST_F(SessionsScreen, TheSplitLayoutShowsTheEmptyViewAcrossItsWidthOnlyWhenNothingIsListedOrRunning) {
    struct Case {
        const char *name;
        bool sessions;
        bool loading;
        bool activeHere;
        std::optional<QString> finalizing;
        std::optional<QString> activeId;
        bool want;
    };
    const Case cases[] = {
        {"nothing", false, false, false, std::nullopt, std::nullopt, true},
        {"sessions_listed", true, false, false, std::nullopt, std::nullopt, false},
        {"loading", false, true, false, std::nullopt, std::nullopt, false},
        {"live_here", false, false, true, std::nullopt, std::nullopt, false},
        {"finalizing", false, false, false, QString("k"), std::nullopt, false},
        {"active_elsewhere", false, false, false, std::nullopt, QString("r"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        app_.sessions.clear();
        if (c.sessions) app_.sessions = {row("a", "2026-05-02T16:00:00Z")};
        app_.activeHere = c.activeHere;
        app_.finalizing = c.finalizing;
        app_.activeId = c.activeId;
        TranscriptScreenTwin environment = app_.environment();
        // The flag is copied into the lambda, which therefore does not depend on the loop
        // variable.
        environment.isLoading = [loading = c.loading] { return loading; };
        TranscriptScreen screen(std::move(environment));
        EXPECT_EQ(screen.splitShowsEmpty(), c.want);
    }
}

TEST_F(SessionsScreen, TheSplitLayoutNeverShowsTheEmptyViewOverAnOpenDetail) {
    // Nothing loaded: a session opened from a link, or a teammate share, is open all the same.
    auto shares = std::make_shared<OneTeammateShare>();
    TranscriptScreenTwin environment = app_.environment();
    environment.teammateShares = shares;
    environment.isXlDesktop = [] { return true; };
    TranscriptScreen screen(std::move(environment));
    ASSERT_FALSE(screen.splitShowsEmpty());  // the shares have rows
    // hasRows() stays true in this double, so the share's rows and its open state both speak
    // against the empty view here.
    shares->open = true;
    EXPECT_FALSE(screen.splitShowsEmpty());
    shares->open = false;

    app_.sessions.clear();
    // This environment has no shares, so the empty view can appear. Building the second screen
    // also replaces the watchers in app_, and the calls below reach linked and not screen.
    TranscriptScreenTwin bare = app_.environment();
    bare.isXlDesktop = [] { return true; };
    TranscriptScreen linked(std::move(bare));
    ASSERT_TRUE(linked.splitShowsEmpty());
    QSignalSpy changed(&linked, &TranscriptScreen::splitShowsEmptyChanged);
    // The selected session is not in the loaded list. The open detail alone has to end the empty
    // view and report the change.
    app_.selected = row("elsewhere", "2026-05-02T16:00:00Z");
    app_.watchers.selectionChanged();
    EXPECT_EQ(linked.layout(), "split");
    EXPECT_FALSE(linked.splitShowsEmpty());
    EXPECT_GE(changed.count(), 1);
    // A filter that hides the open session's tile keeps it open beside the filtered-empty list.
    app_.sessions = {row("a", "2026-05-02T16:00:00Z", {{"duration", 5}})};
    app_.selected = app_.sessions[0];
    app_.filter = SessionFilter(TopicFilter::Any, {}, DurationBucket::Over120);
    app_.watchers.listChanged();
    EXPECT_EQ(linked.viewState(), "filteredEmpty");
    EXPECT_FALSE(linked.splitShowsEmpty());
    // Selection and sessions are both cleared before the one callback. The filter is still set,
    // and with nothing loaded it does not hold the empty view back.
    app_.selected.reset();
    app_.sessions.clear();
    app_.watchers.selectionChanged();
    EXPECT_TRUE(linked.splitShowsEmpty());
}

TEST(SessionsScreenDayChange, TheListIsComposedAgainAtEachLocalMidnight) {
    // Half past eight in the evening of New Year's Eve, in a zone half an hour off the hour.
    rozi::test::ScopedTimeZone zone("Asia/Kolkata");
    // 15:00 UTC is 20:30 in a zone 5 hours 30 minutes ahead, which leaves 3 hours 30 minutes to
    // local midnight.
    VirtualClock clock(QDateTime(QDate(2025, 12, 31), QTime(15, 0), QTimeZone::utc()));
    Clock::setInstance(&clock);
    // Takes the global clock away again on any way out. It is declared after the clock and before
    // the screen, so the screen goes first, then the installed pointer, then the clock itself.
    struct Restore {
        ~Restore() { Clock::setInstance(nullptr); }
    } restore;
    ScriptedApp app;
    // 10:00 and 09:00 local time.
    app.sessions = {row("new", "2025-12-31T04:30:00Z"), row("june", "2025-06-01T03:30:00Z")};
    TranscriptScreen screen(app.environment());
    // Year headings give their year and other entries their meta line, so both effects of a new
    // day can be read from one list.
    const auto shown = [&] {
        std::vector<std::string> out;
        for (const SessionListModel::Row &r : screen.entries()->rows())
            out.push_back(r.kind == EntryKind::YearHeading ? r.heading.toStdString() : r.meta.toStdString());
        return out;
    };
    // The clock is still in 2025, so neither session has a heading although one dates from June.
    const std::vector<std::string> before{"Today, 10:00 AM • 10 minutes", "Sun, Jun 1, 9:00 AM • 10 minutes"};
    EXPECT_EQ(shown(), before);
    clock.advance(std::chrono::minutes(3 * 60 + 30) - 1ms);  // one millisecond before local midnight
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), before);
    clock.advance(1ms);
    QCoreApplication::processEvents();
    // At midnight the year becomes 2026. The same two sessions now come under a 2025 heading, and
    // "Today" has turned into "Yesterday".
    EXPECT_EQ(shown(), (std::vector<std::string>{"2025", "Yesterday, 10:00 AM • 10 minutes", "Sun, Jun 1, 9:00 AM • 10 minutes"}));
    // The timer is aimed at the next midnight again.
    clock.advance(std::chrono::hours(24));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), (std::vector<std::string>{"2025", "Wed, Dec 31, 10:00 AM • 10 minutes", "Sun, Jun 1, 9:00 AM • 10 minutes"}));
    // A day change found out of turn (here a new time zone, where it is still New Year's Day)
    // composes at once, and one day timer stays armed.
    rozi::test::ScopedTimeZone::set("America/Los_Angeles");
    app.watchers.dayMayHaveChanged();
    // The clock stands at 18:30 UTC on 1 January, which is 10:30 that day in the new zone. 04:30
    // UTC on 31 December becomes 8:30 PM on 30 December there, two days back, so the date is
    // written out.
    EXPECT_EQ(shown(), (std::vector<std::string>{"2025", "Tue, Dec 30, 8:30 PM • 10 minutes", "Sat, May 31, 8:30 PM • 10 minutes"}));
    // Composing out of turn must replace the waiting timer; a second one left armed would raise
    // the count to 2.
    EXPECT_EQ(clock.pendingTimers(), 1);
}

// The live card needs more than 640 pixels and a text scale of at most 1.3. The remote card needs
// more than 500 and shows the button even at a scale of 2.0. The widths 640 and 500 themselves are
// too narrow.
TEST(SessionRunningTiles, TheStatusShowsAsAButtonOnlyOnCardsWideEnoughForIt) {
    struct Case {
        const char *name;
        bool liveHere;
        double width;
        double textScale;
        bool button;
    };
    const Case cases[] = {
        {"live_at_640", true, 640, 1.0, false},         {"live_past_640", true, 641, 1.0, true},
        {"live_large_text", true, 900, 1.31, false},    {"live_text_at_1_3", true, 900, 1.3, true},
        {"remote_at_500", false, 500, 1.0, false},      {"remote_past_500", false, 501, 2.0, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TranscriptScreen::statusButtonShown(c.liveHere, c.width, c.textScale), c.button) << c.name;
}

TEST(SessionEmptyStartHint, TheHintIsOneEscapedTextWithABadgeForEachMarker) {
    const QString m = TranscriptScreen::startHintMarkerText();
    const QString badge = "<img src=\"b.svg\" width=\"22\" height=\"22\" align=\"middle\">";
    // The words around the marker stay plain text with their spaces, and the address passed in
    // becomes the image's source.
    EXPECT_EQ(TranscriptScreen::startHintHtmlOf("Tap the " + m + " button.", "b.svg"), "Tap the " + badge + " button.");
    // The hint's own "&" and "<b>" must come out as visible characters, while the badge stays
    // markup. Escaping the finished text would break the badge, so the pieces have to be escaped
    // on their own.
    EXPECT_EQ(TranscriptScreen::startHintHtmlOf(m + " first & <b>", "b.svg"), badge + " first &amp; &lt;b&gt;");
}

// Language changes the order of the parts as well as the words. The input is a calendar date
// without a time, so the zone behind UTC must not move it to 1 May.
TEST(SessionDayHeaders, NameTheWeekdayMonthDayAndYearInTheAppLanguage) {
    rozi::test::ScopedTimeZone zone("America/New_York");
    struct Case {
        const char *code;
        const char *want;
    };
    const Case cases[] = {{"en", "Saturday, May 2, 2026"}, {"de", "Samstag, 2. Mai 2026"}, {"fr", "samedi 2 mai 2026"}};
    for (const Case &c : cases) {
        const session_list::DateFormats formats{QString::fromLatin1(c.code)};
        EXPECT_EQ(session_list::dayHeaderText(QDate(2026, 5, 2), formats), QString::fromUtf8(c.want)) << c.code;
        // Formatting again reuses the kept formatter and gives the same text.
        EXPECT_EQ(session_list::dayHeaderText(QDate(2026, 5, 2), formats), QString::fromUtf8(c.want)) << c.code;
    }
    // A tile's older day and time in German.
    const session_list::DateFormats german{QStringLiteral("de")};
    const session_list::TileLabels labels{"Ohne Titel", "Heute", "Gestern", "Minuten", "1 Minute", "Unter einer Minute"};
    const QDateTime now(QDate(2026, 5, 2), QTime(18, 0), QTimeZone::utc());
    const Json older{{"title", "T"}, {"date", "2026-04-27T13:00:00Z"}, {"duration", 5}};
    // 13:00 UTC is 09:00 in New York in April. The time follows the language too, with 24 hours
    // and no AM or PM.
    EXPECT_EQ(session_list::tileTexts(older, now, german, labels, "", false).meta, "Mo., 27. Apr., 09:00 • 5 Minuten");
}

TEST_F(SessionsScreen, ANewFilterRebindsTheListsEntriesInPlaceWithoutAReset) {
    // This year's sessions (the virtual clock's), so no year heading comes before them.
    app_.sessions = {row("a", "2023-11-14T16:00:00Z"), row("b", "2023-11-14T15:00:00Z", {{"duration", 45}}),
                     row("c", "2023-11-14T14:00:00Z")};
    TranscriptScreen screen(app_.environment());
    SessionListModel *model = screen.entries();
    ASSERT_EQ(model->count(), 3);
    // Counts how the model announces its changes. A reset would make a view drop all its rows, so
    // that counter has to stay at zero throughout.
    int resets = 0, removed = 0, replaced = 0;
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // The signal names an inclusive range, hence the + 1.
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex &, int first, int last) { removed += last - first + 1; });
    QObject::connect(model, &SessionListModel::entriesReplaced, [&] { ++replaced; });
    QSignalSpy restarted(&screen, &TranscriptScreen::listRestarted);
    // A changed list under the same filter (a deletion, a page, a sync) keeps the view's place.
    app_.sessions.pop_back();
    app_.watchers.listChanged();
    EXPECT_EQ(restarted.count(), 0);
    app_.sessions.push_back(row("c", "2023-11-14T14:00:00Z"));
    app_.watchers.listChanged();
    EXPECT_EQ(restarted.count(), 0);
    // The deletion above has already counted a removed row, so both counters start again before
    // the filter changes.
    removed = 0;
    replaced = 0;
    // Another filter is another list: the view goes back to its top.
    app_.filter = SessionFilter(TopicFilter::Any, {}, DurationBucket::M30to60);
    app_.watchers.listChanged();
    // Only this change swaps the filter, so it is the first to send the view back to its top.
    EXPECT_EQ(restarted.count(), 1);
    EXPECT_EQ(resets, 0);
    // Of the three sessions only b, with 45 minutes, is in the 30 to 60 bucket. The model goes
    // from three rows to one by dropping two and giving the remaining row b's content, announced
    // once as replaced.
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(replaced, 1);
    ASSERT_EQ(model->count(), 1);
    // The row that is left may have shown another session before, so identifier and title are read
    // back to prove that it was bound again.
    EXPECT_EQ(model->data(model->index(0), SessionListModel::IdentifierRole).toString(), "fs-b");
    EXPECT_EQ(model->data(model->index(0), SessionListModel::TitleRole).toString(), "b");
    // Back to all three: the kept row takes the first session and two rows come.
    app_.filter = SessionFilter();
    app_.watchers.listChanged();
    ASSERT_EQ(model->count(), 3);
    EXPECT_EQ(model->data(model->index(0), SessionListModel::IdentifierRole).toString(), "fs-a");
    EXPECT_EQ(model->data(model->index(2), SessionListModel::IdentifierRole).toString(), "fs-c");
    EXPECT_EQ(resets, 0);
    // An edited session gets its new texts, an unchanged one keeps its shared map.
    const QVariant before = model->data(model->index(2), SessionListModel::SessionRole);
    app_.sessions[0]["title"] = "renamed";
    app_.watchers.listChanged();
    EXPECT_EQ(model->data(model->index(0), SessionListModel::TitleRole).toString(), "renamed");
    // The rename touches the first session only, so the value held for the third has to compare
    // equal to the one taken before.
    EXPECT_EQ(model->data(model->index(2), SessionListModel::SessionRole), before);
}
