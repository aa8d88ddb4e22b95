// The session filter button and panel over a real session history store on a temporary database
// and preferences file, through the App's own wiring: the badge, the buckets' edges, an invalid
// date range that leaves the list and the stored filter alone, the filter landing in the
// preferences file, Reset keeping the sort; then the button offscreen, light and dark, as a
// popover on wide windows and a bottom sheet below 600 pixels.
#include "shell/shell_services.h"
#include "support/dashboard_sources_twin.h"
#include "core/models/meeting_type.h"
#include "features/sessions/session_filter_panel_state.h"
#include "runtime/json_variant.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_controller.h"
#include "ui/theme/component_theme.h"

#include "session_history_fixture.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/scoped_time_zone.h"
#include "support/session_history_neighbours_twin.h"
#include "shell/session_history_wiring.h"

#include <QFile>

using namespace std::chrono_literals;
using namespace rozi::test;

namespace {

// These ids are what the fixture makes known to the store and imports as meeting types. The
// expected JSON texts and insertSession's default type spell the same strings out again, so a
// changed id has to change there as well.
const QString kBusiness = QStringLiteral("business_meetings");
const QString kInterview = QStringLiteral("interviews");
const QString kLecture = QStringLiteral("lectures");

// Writes the row by SQL behind the store's back, so nothing shows until the store loads its
// sessions. The user is fixed to 'demo', the uid the fixture signs in with. No topic column is
// set, so these rows count as sessions without a topic.
void insertSession(SQLite::Database &db, const std::string &title, const std::string &date, std::optional<int> minutes,
                   const std::string &type = "business_meetings") {
    SQLite::Statement q(db, "INSERT INTO sessions(user_id, firestore_id, date, duration, title, session_type, transcript) "
                            "VALUES ('demo', ?, ?, ?, ?, ?, 't')");
    q.bind(1, "cloud-" + title);
    q.bind(2, date);
    // Binding an index with no value stores SQL NULL. That keeps an unknown duration apart from a
    // duration of 0 minutes.
    if (minutes) q.bind(3, *minutes); else q.bind(3);
    q.bind(4, title);
    q.bind(5, type);
    q.exec();
}

// Reads the filtered and sorted list, not the table, and keeps its order. A comparison with an
// expected vector therefore checks the filter and the sort at once.
std::vector<std::string> shownTitles(const SessionHistoryController &store) {
    std::vector<std::string> out;
    for (const auto &s : store.displaySessions()) out.push_back(s.value("title", ""));
    return out;
}

// The preferences file as it is on disk.
nlohmann::ordered_json preferencesOnDisk(const StoreFixture &f) {
    // A file that cannot be opened or parsed gives a JSON null. contains() on null is false, so
    // the caller's assertion fails cleanly before it indexes into the value.
    QFile file(f.dir.filePath("prefs.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    auto parsed = JsonVariant::parseText(file.readAll().toStdString());
    return parsed ? *parsed : nlohmann::ordered_json();
}

// The store registered as the App registers it, the dashboard with three session types, the
// session types that a filter may hold.
class SessionFilterFixture {
public:
    // The order matters: leftovers of an earlier test leave the registry first, and the account is
    // set before the store opens. The registry then takes the store over, so store_.store must not
    // be used afterwards and tests go through history. The local reference stays good across the
    // move, because ownership changes hands and the object stays where it is.
    SessionFilterFixture() {
        registry().removeAll();
        AccountGuard::instance().bump(QStringLiteral("demo"));
        store_.account->uid = "demo";
        SessionHistoryController &store = store_.open();
        store.setKnownSessionTypes({kBusiness, kInterview, kLecture});
        history = ShellServicesHost::app().name(&ShellServices::store, registry().put(std::move(store_.store)));
        setImportedPrompts({MeetingType{kBusiness, "Business Meeting", "", "", {}},
                            MeetingType{kInterview, "Interview", "", "", {}},
                            MeetingType{kLecture, "Lecture", "", "", {}}});
        ShellServicesHost::app().name(&ShellServices::dashboard, registry().put(std::make_unique<DashboardController>(DashboardTwin{})));
    }
    // The body runs before the members are destroyed, so the registered store goes while the
    // preferences, the temporary directory and the virtual clock it was opened with still exist.
    // The imported prompts live outside the registry and are emptied separately.
    ~SessionFilterFixture() {
        registry().removeAll();
        setImportedPrompts({});
    }
    void load() { runTask(history->loadSessions()); }

    // Declared first, so the virtual clock is in place before the store fixture is built and is
    // taken down after it.
    ScopedVirtualClock clock;
    StoreFixture store_;
    // Not owned: the registry holds the object, and this pointer is dangling once removeAll() has
    // run.
    SessionHistoryController *history = nullptr;
};

}  // namespace

// ---- the state over the App's store

TEST(SessionFilterPanel, TheBadgeCountsTheActiveGroupsOfTheFilterInForce) {
    // The name is printed with a failed expectation, so the failing row can be told from the
    // others in the loop.
    struct Case {
        const char *name;
        SessionFilter filter;
        int count;
        const char *text;
    };
    const QDate day(2024, 3, 1);
    // The filter's arguments are topic, types, duration, from and to. A group counts once however
    // much it holds: no topic (1), two types (1) and a To day (1) give 3, while From and To
    // together give 1. An empty filter gives 0, and the text then has no number in brackets.
    const Case cases[] = {
        {"empty", SessionFilter(), 0, "Filter sessions"},
        {"no_topic_two_types_and_to", SessionFilter(TopicFilter::NoTopicOnly, {kBusiness, kInterview}, std::nullopt, std::nullopt, day),
         3, "Filter sessions (3 active)"},
        {"both_days_count_once", SessionFilter(TopicFilter::Any, {}, std::nullopt, day, day), 1, "Filter sessions (1 active)"},
        {"every_group", SessionFilter(TopicFilter::NoTopicOnly, {kLecture}, DurationBucket::Over120, day), 4,
         "Filter sessions (4 active)"},
    };
    SessionFilterFixture f;
    // Made without a host of its own, the state works on the store the fixture has just
    // registered, so the fixture has to come first.
    SessionFilterPanelState state;
    for (const Case &c : cases) {
        // The filter goes into the store directly and not through the panel's state, so the three
        // checks also show that one state object follows changes made elsewhere.
        runTask(f.history->setFilter(c.filter));
        EXPECT_EQ(state.activeCount(), c.count) << c.name;
        EXPECT_EQ(state.accessibleText(), c.text) << c.name;
        EXPECT_EQ(state.workingFilter(), f.history->sessionFilter()) << c.name << ": the panel shows the filter in force";
    }
}

// A bucket includes its lower edge and leaves its upper edge to the next one: 30 belongs to
// m30to60 and not to upTo30, 60 to m60to120, and 120 to over120. Sessions of 0 minutes or without
// a duration fall in no bucket and appear only when no bucket is set.
TEST(SessionFilterPanel, DurationBucketsSplitAtTheirEdges) {
    SessionFilterFixture f;
    auto &db = f.history->database();
    int hour = 0;
    for (std::optional<int> minutes : {std::optional<int>(0), std::optional<int>(29), std::optional<int>(30),
                                       std::optional<int>(59), std::optional<int>(60), std::optional<int>(119),
                                       std::optional<int>(120), std::optional<int>()}) {
        const std::string title = minutes ? std::to_string(*minutes) : "none";
        // Start times run from 10:00 to 17:00 in insertion order, so every row has its own time.
        // Newest first is then exactly the reverse of the insertion order, with "none" (17:00) at
        // the top.
        insertSession(db, title, "2024-03-01T" + QString::number(10 + hour++).toStdString() + ":00:00", minutes);
    }
    f.load();
    struct Case {
        const char *bucket;
        std::vector<std::string> shown;  // newest first
    };
    const Case cases[] = {
        {"upTo30", {"29"}},
        {"m30to60", {"59", "30"}},
        {"m60to120", {"119", "60"}},
        {"over120", {"120"}},
        {"", {"none", "120", "119", "60", "59", "30", "29", "0"}},
    };
    SessionFilterPanelState state;
    for (const Case &c : cases) {
        // Each choice replaces the one before it, so the rows need no reset between them. The
        // empty text takes the bucket off and brings back all eight sessions.
        state.setDuration(c.bucket);
        EXPECT_EQ(state.duration(), c.bucket);
        EXPECT_EQ(shownTitles(*f.history), c.shown) << c.bucket;
    }
    // Choosing the set bucket again reports the same filter again.
    int reported = 0;
    // Connected after the loop, so the five changes above are not counted. The loop ended on the
    // empty bucket: the first call below changes the filter, the second repeats it, and both are
    // reported.
    QObject::connect(f.history, &SessionHistoryController::sessionFilterChanged, [&] { ++reported; });
    state.setDuration("over120");
    state.setDuration("over120");
    EXPECT_EQ(reported, 2);
}

TEST(SessionFilterPanel, FromAfterToKeepsTheListAndTheStoredFilterUntilADayIsCleared) {
    // Picked moments are built in local time, so the zone is fixed to make the days independent of
    // the machine that runs the test.
    ScopedTimeZone zone("Europe/Berlin");
    SessionFilterFixture f;
    auto &db = f.history->database();
    insertSession(db, "February", "2024-02-20T10:00:00", 20);
    insertSession(db, "March", "2024-03-05T10:00:00", 20);
    insertSession(db, "April", "2024-04-10T10:00:00", 20);
    f.load();
    SessionFilterPanelState state;

    // The first argument chooses the end of the range: false is To, true is From. With To on 10
    // March, April drops out and the other two stay, newest first.
    state.pickDate(false, QDateTime(QDate(2024, 3, 10), QTime(12, 0)));
    EXPECT_EQ(shownTitles(*f.history), (std::vector<std::string>{"March", "February"}));
    // The filter is remembered in two forms, as the store holds it and as the preferences text,
    // because an invalid range must leave both untouched.
    const SessionFilter stored = f.history->sessionFilter();
    const auto storedText = f.store_.preferences->getString("session_filter");
    // Without this check two missing values would compare equal further down, and the test would
    // pass although nothing had been stored.
    ASSERT_TRUE(storedText);

    // From 20 March lies after To 10 March. The state keeps the pair in its working filter so the
    // user can correct it, while the store goes on with the last valid filter, and so with the
    // same list.
    state.pickDate(true, QDateTime(QDate(2024, 3, 20), QTime(12, 0)));
    EXPECT_FALSE(state.rangeValid());
    EXPECT_EQ(state.workingFilter().dateFrom(), QDate(2024, 3, 20)) << "the panel keeps showing the invalid range";
    EXPECT_EQ(f.history->sessionFilter(), stored);
    EXPECT_EQ(f.store_.preferences->getString("session_filter"), storedText);
    EXPECT_EQ(shownTitles(*f.history), (std::vector<std::string>{"March", "February"}));

    // A change elsewhere in the App that leaves the host's filter alone keeps the invalid range.
    runTask(f.history->setSortType(SessionSortType::Oldest));
    // A state that copied the host's filter on every change notice would drop the picked From
    // here, and the range would turn valid again.
    EXPECT_FALSE(state.rangeValid());

    // Removing To leaves From 20 March alone, which is valid, so the day held back until now
    // reaches the store. Only 10 April lies on or after it.
    state.clearDate(false);
    EXPECT_TRUE(state.rangeValid());
    EXPECT_EQ(f.history->sessionFilter().dateFrom(), QDate(2024, 3, 20));
    EXPECT_FALSE(f.history->sessionFilter().dateTo());
    EXPECT_EQ(shownTitles(*f.history), std::vector<std::string>{"April"});

    // The host's filter changed from elsewhere: the panel takes it.
    runTask(f.history->resetFilter());
    // Unlike the sort change, this one alters the host's filter itself, so the working filter
    // gives way to it.
    EXPECT_TRUE(state.workingFilter().isEmpty());
    EXPECT_EQ(state.dateFromText(), "");
}

TEST(SessionFilterPanel, PickedDaysKeepNoTimeAndAOneDayRangeHoldsTheWholeDay) {
    // New York is five hours behind UTC on this date. 23:30 on 1 March is already 2 March in UTC,
    // so a pick converted through UTC would land on the wrong day.
    ScopedTimeZone zone("America/New_York");
    SessionFilterFixture f;
    auto &db = f.history->database();
    // The four rows sit right at the edges of 1 March: the last minute before it, its first and
    // last minute, and the first minute after it.
    insertSession(db, "day before", "2024-02-29T23:59:00", 20);
    insertSession(db, "midnight", "2024-03-01T00:00:00", 20);
    insertSession(db, "late", "2024-03-01T23:59:00", 20);
    insertSession(db, "next day", "2024-03-02T00:00:00", 20);
    f.load();
    SessionFilterPanelState state;
    // A late evening and an early morning of the same local day.
    state.pickDate(true, QDateTime(QDate(2024, 3, 1), QTime(23, 30)));
    // The To pick has an earlier clock time (00:10) than the From pick (23:30). Compared with
    // their times the range would be invalid; compared as days it is one valid day.
    state.pickDate(false, QDateTime(QDate(2024, 3, 1), QTime(0, 10)));
    EXPECT_TRUE(state.rangeValid());
    EXPECT_EQ(f.history->sessionFilter().dateFrom(), QDate(2024, 3, 1));
    EXPECT_EQ(f.history->sessionFilter().dateTo(), QDate(2024, 3, 1));
    EXPECT_EQ(state.dateFromText(), "Mar 1, 2024");
    // To reaches to the end of its day: 23:59 on 1 March is in, and midnight on 2 March is out.
    EXPECT_EQ(shownTitles(*f.history), (std::vector<std::string>{"late", "midnight"}));
    // The stored form has days only.
    EXPECT_EQ(f.store_.preferences->getString("session_filter"),
              QStringLiteral(R"({"topic":"any","dateFrom":"2024-03-01","dateTo":"2024-03-01"})"));
}

TEST(SessionFilterPanel, AValidFilterLandsInThePreferencesFileAndReadsBackAfterARestart) {
    SessionFilterFixture f;
    SessionFilterPanelState state;
    state.setTopic("noTopicOnly");
    // Interview is ticked before business, yet the stored text below lists business first, so the
    // order of ticking does not show in what is saved. Lecture is ticked and unticked again and
    // must leave no trace.
    state.toggleSessionType(kInterview, true);
    state.toggleSessionType(kBusiness, true);
    state.toggleSessionType(kLecture, true);
    state.toggleSessionType(kLecture, false);
    state.setDuration("m30to60");
    state.pickDate(false, QDateTime(QDate(2024, 5, 31), QTime(9, 0)));
    EXPECT_EQ(state.activeCount(), 4);

    // The store saves the filter a moment after it applies it.
    f.clock->advance(std::chrono::milliseconds(PreferencesStore::kWriteSoonMs));
    // Read from the file and not through the preferences object, whose value in memory would not
    // show that the write had reached the disk.
    const auto onDisk = preferencesOnDisk(f.store_);
    ASSERT_TRUE(onDisk.contains("session_filter")) << onDisk.dump();
    // The stored value is one string holding JSON text, so this compares character by character:
    // the order of the keys and the absence of spaces count too.
    EXPECT_EQ(onDisk["session_filter"],
              R"({"topic":"noTopicOnly","sessionTypes":["business_meetings","interviews"],"duration":"m30to60","dateTo":"2024-05-31"})");

    // Another run of the App reads the same file.
    PreferencesStore reread(f.store_.dir.filePath("prefs.json"));
    // The process-wide instance is swapped for one freshly read from the file, so the second store
    // cannot see values the first one still holds in memory.
    PreferencesStore::setInstance(&reread);
    SessionHistoryController::Options options;
    options.ports = session_history_wiring::storePorts();
    options.cloud = {f.store_.account, f.store_.cloudSync, f.store_.keptBack};
    options.neighbours = SessionHistoryNeighboursTwin::make();
    options.databaseDirectory = f.store_.databaseDirectory();
    SessionHistoryController restarted(std::move(options));
    // The new store is given no filter by hand. Whatever it holds after this call came from the
    // preferences.
    runTask(restarted.loadPersistedFilter());
    // reread is local to this test, so the global pointer goes back to the fixture's object before
    // reread is destroyed.
    PreferencesStore::setInstance(f.store_.preferences.get());
    EXPECT_EQ(restarted.sessionFilter(), f.history->sessionFilter())
        << restarted.sessionFilter().toJson().dump() << " != " << f.history->sessionFilter().toJson().dump();
}

TEST(SessionFilterPanel, ResetEmptiesTheFilterAndKeepsTheSortOldest) {
    SessionFilterFixture f;
    auto &db = f.history->database();
    insertSession(db, "older", "2024-01-01T10:00:00", 10);
    insertSession(db, "newer", "2024-02-01T10:00:00", 50);
    f.load();
    SessionFilterPanelState state;
    EXPECT_EQ(state.sortType(), "mostRecent");
    state.setSort("oldest");
    // setSort returns nothing to wait on, so the test spins until the preference holds 1, the
    // stored form of Oldest.
    ASSERT_TRUE(spinUntil([&] { return f.store_.preferences->getInt("session_sort_type") == 1; }));
    // Only "older" (10 minutes) passes upTo30; "newer" has 50. Neither row has a topic, so the
    // topic filter set next removes nothing more.
    state.setDuration("upTo30");
    state.setTopic("noTopicOnly");
    EXPECT_EQ(f.history->sortType(), SessionSortType::Oldest);
    EXPECT_EQ(shownTitles(*f.history), std::vector<std::string>{"older"});

    state.reset();
    EXPECT_TRUE(f.history->sessionFilter().isEmpty());
    // An empty filter is stored by removing its key and not by writing an empty value.
    EXPECT_FALSE(f.store_.preferences->contains("session_filter"));
    EXPECT_EQ(f.history->sortType(), SessionSortType::Oldest);
    EXPECT_EQ(f.store_.preferences->getInt("session_sort_type"), 1);
    EXPECT_EQ(state.sortType(), "oldest");
    // Both sessions are back and the older one still comes first, so the reset reached the filter
    // and not the sort.
    EXPECT_EQ(shownTitles(*f.history), (std::vector<std::string>{"older", "newer"}));
}

// The date picker's range and start, and a host without a sort, over a scripted host.
TEST(SessionFilterPanel, ThePickerOpensOnTheSetDayOrTodayInsideItsRange) {
    // The host below reads this variable through a reference. The last selectable day is 1 January
    // two years on, here 2028-01-01.
    QDate today(2026, 12, 28);
    // A host without a sort or session types that records the filters it is given.
    struct ScriptedHost final : SessionFilterPanelState::Host {
        // A reference and not a copy: assigning to the test's variable later moves the host's day
        // without building a new host or state. The variable must outlive the host.
        QDate &day;
        std::vector<SessionFilter> reported;
        explicit ScriptedHost(QDate &today) : day(today) {}
        // This host reports an empty filter even after applyFilter has given it one. A picked day
        // that shows up later must therefore come from the state's own working filter.
        SessionFilter filter() const override { return SessionFilter(); }
        std::optional<SessionSortType> sortType() const override { return std::nullopt; }
        void applyFilter(SessionFilter filter) override { reported.push_back(std::move(filter)); }
        void applySort(SessionSortType) override {}
        std::vector<SessionFilterPanelState::SessionTypeOption> sessionTypes() const override { return {}; }
        // No connections are made and the callback is dropped, so no change notice comes from this
        // host.
        std::vector<QMetaObject::Connection> watch(QObject *, std::function<void()>) override { return {}; }
        QDate today() const override { return day; }
        QString localeName() const override { return QString(); }
    };
    ScriptedHost host(today);
    const std::vector<SessionFilter> &reported = host.reported;
    SessionFilterPanelState state(host);
    EXPECT_EQ(state.sortType(), "mostRecent") << "no sort given shows Most Recent";
    EXPECT_EQ(state.firstSelectableDate(), QDate(2000, 1, 1));
    EXPECT_EQ(state.lastSelectableDate(), QDate(2028, 1, 1));
    // The same day as one number, year then month then day: 2028 * 10000 + 1 * 100 + 1 = 20280101.
    EXPECT_EQ(state.lastSelectableDay(), 20280101);
    EXPECT_EQ(state.pickerInitialDate(true), today);

    // One day past the last selectable day, one day before the first, and an invalid moment, which
    // is how a cancelled pick arrives.
    state.pickDate(true, QDateTime(QDate(2028, 1, 2), QTime(12, 0)));
    state.pickDate(true, QDateTime(QDate(1999, 12, 31), QTime(12, 0)));
    state.pickDate(true, QDateTime());
    EXPECT_TRUE(reported.empty()) << "days outside the range and a cancelled pick change nothing";

    state.pickDate(false, QDateTime(QDate(2024, 3, 1), QTime(8, 0)));
    EXPECT_EQ(state.pickerInitialDate(false), QDate(2024, 3, 1));
    // From was not picked, so its picker still opens on today although To now has a day.
    EXPECT_EQ(state.pickerInitialDate(true), today);
    // Months count from 1 here, so March is 3, unlike the months of a JavaScript Date, which start
    // at 0.
    EXPECT_EQ(state.pickerStart(false), (QVariantMap{{"year", 2024}, {"month", 3}, {"day", 1}}));

    // The host sees the new day at once through its reference. From is still unset, so the picker
    // would open on today, and 1998 is moved up to the first selectable day.
    today = QDate(1998, 6, 1);
    EXPECT_EQ(state.pickerInitialDate(true), QDate(2000, 1, 1)) << "today before the range opens on its first day";
}

// ---- the button offscreen

namespace {

// The parameter is true for dark. The theme is one shared object, so TearDown puts it back to
// light for whatever test runs next.
class SessionFilterButtonQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ComponentTheme::instance()->setDark(GetParam()); }
    void TearDown() override { ComponentTheme::instance()->setDark(false); }
};

// A missing item gives an empty text, so comparing with a non-empty text also fails when the item
// is not there.
QString textOf(QQuickWindow *window, const char *name) {
    QQuickItem *item = findItem(window, name);
    return item ? item->property("text").toString() : QString();
}

}  // namespace

TEST_P(SessionFilterButtonQml, ThePopoverAppliesEachChoiceAndHoldsBackAnInvalidRange) {
    SessionFilterFixture f;
    // The clock's day is brought into the month of the sessions below. The picker opens on that
    // month, and the days 10 and 12 can be clicked without turning pages.
    f.clock->advance(std::chrono::hours(24 * 30));  // 14 December 2023
    auto &db = f.history->database();
    insertSession(db, "Short", "2023-12-05T10:00:00", 10);
    insertSession(db, "Long", "2023-12-06T10:00:00", 45, "interviews");
    f.load();
    // Lives outside the inner block, so warnings raised while the window is torn down are
    // collected too. They are checked after the block ends.
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Item { SessionFilterButton { objectName: 'filterUnderTest'; x: 700; y: 20 } }"),
                                {1280, 800});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *w = qml.window.get();
        QObject *button = qml.find("filterUnderTest");
        ASSERT_TRUE(button);
        EXPECT_FALSE(itemShown(w, "sessionFilterBadge"));

        ASSERT_TRUE(clickItem(w, "sessionFilterFace"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, "sessionFilterPanel"); }));
        EXPECT_TRUE(button->property("panelOpen").toBool());
        EXPECT_TRUE(qml.root->findChild<QObject *>("sessionFilterPopover")->property("visible").toBool());

        // 45 minutes falls in m30to60 and 10 does not. The type clicked next fits "Long" as well,
        // so the badge reads 2: one for the duration, one for the types.
        ASSERT_TRUE(clickItem(w, "sessionFilterDuration_m30to60"));
        EXPECT_EQ(shownTitles(*f.history), std::vector<std::string>{"Long"});
        ASSERT_TRUE(clickItem(w, "sessionFilterType_interviews"));
        EXPECT_EQ(f.history->sessionFilter().sessionTypes(), QStringList{kInterview});
        EXPECT_TRUE(itemShown(w, "sessionFilterBadge"));
        EXPECT_EQ(textOf(w, "sessionFilterBadgeText"), "2");
        EXPECT_EQ(qvariant_cast<QObject *>(button->property("filterState"))->property("accessibleText").toString(),
                  "Filter sessions (2 active)");

        // To: 10 December, then From: 12 December.
        ASSERT_TRUE(clickItem(w, "sessionFilterDateTo"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, "sessionFilterDateGrid"); }));
        EXPECT_EQ(textOf(w, "sessionFilterDateMonth"), "December 2023") << "the picker opens on today's month";
        // The layout has to settle before the window is grabbed. The picture is saved for looking
        // at and is not compared with anything.
        settleLayout(w);
        w->grabWindow().save(QStringLiteral("/tmp/session_filter_dates_%1.png").arg(GetParam() ? "dark" : "light"));
        ASSERT_TRUE(clickItem(w, "sessionFilterDay_20231210"));
        EXPECT_EQ(f.history->sessionFilter().dateTo(), QDate(2023, 12, 10));
        // Taken with To on 10 December in force, to show that the later From of 12 December does
        // not reach the store.
        const SessionFilter stored = f.history->sessionFilter();
        ASSERT_TRUE(clickItem(w, "sessionFilterDateFrom"));
        ASSERT_TRUE(clickItem(w, "sessionFilterDay_20231212"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, "sessionFilterDateError"); }));
        EXPECT_EQ(textOf(w, "sessionFilterDateErrorText"), "Start date must be on or before end date.");
        EXPECT_EQ(f.history->sessionFilter(), stored);
        EXPECT_EQ(shownTitles(*f.history), std::vector<std::string>{"Long"});
        settleLayout(w);
        w->grabWindow().save(QStringLiteral("/tmp/session_filter_popover_%1.png").arg(GetParam() ? "dark" : "light"));

        // Clearing To removes the message and the list follows.
        ASSERT_TRUE(clickItem(w, "sessionFilterDateToClear"));
        ASSERT_TRUE(spinUntil([&] { return !itemShown(w, "sessionFilterDateError"); }));
        EXPECT_EQ(f.history->sessionFilter().dateFrom(), QDate(2023, 12, 12));
        EXPECT_FALSE(f.history->sessionFilter().dateTo());
        // From 12 December alone is now applied, and both sessions lie before it (5 and 6
        // December).
        EXPECT_TRUE(shownTitles(*f.history).empty());
        ASSERT_TRUE(clickItem(w, "sessionFilterDateTo"));
        ASSERT_TRUE(clickItem(w, "sessionFilterDay_20231212"));
        EXPECT_EQ(f.history->sessionFilter().dateTo(), QDate(2023, 12, 12)) << "From = To is a valid range";

        ASSERT_TRUE(clickItem(w, "sessionFilterReset"));
        EXPECT_TRUE(f.history->sessionFilter().isEmpty());
        ASSERT_TRUE(spinUntil([&] { return !itemShown(w, "sessionFilterDateError"); }));
        EXPECT_FALSE(itemShown(w, "sessionFilterBadge"));

        // The button closes the popover it opened.
        ASSERT_TRUE(clickItem(w, "sessionFilterFace"));
        ASSERT_TRUE(spinUntil([&] { return !button->property("panelOpen").toBool(); }));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// The picker stops at 1 January 2000 and at 1 January of the year after next.
TEST_P(SessionFilterButtonQml, TheDatePickerKeepsToItsRange) {
    SessionFilterFixture f;
    f.clock->advance(std::chrono::hours(24 * 30));  // 14 December 2023: the last day is 1 January 2025
    f.load();
    // To is already the last selectable day and From lies in the first month, so each picker opens
    // at an edge of the range and needs no paging.
    runTask(f.history->setFilter(SessionFilter(TopicFilter::Any, {}, std::nullopt, QDate(2000, 1, 15), QDate(2025, 1, 1))));
    QmlWarningCollector warnings;
    {
        LoadedQml qml = loadQml(QStringLiteral("Item { SessionFilterButton { x: 40; y: 20 } }"), {1280, 800});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *w = qml.window.get();
        ASSERT_TRUE(clickItem(w, "sessionFilterFace"));

        ASSERT_TRUE(clickItem(w, "sessionFilterDateFrom"));
        ASSERT_TRUE(spinUntil([&] { return itemShown(w, "sessionFilterDateGrid"); }));
        EXPECT_EQ(textOf(w, "sessionFilterDateMonth"), "January 2000") << "the picker opens on the set day's month";
        EXPECT_FALSE(findItem(w, "sessionFilterDatePrevious")->isEnabled());
        EXPECT_TRUE(findItem(w, "sessionFilterDateNext")->isEnabled());
        // Asserted first because the day must be in the grid: with a missing item the unchanged
        // filter below would prove nothing about a day that is shown but refused.
        ASSERT_TRUE(findItem(w, "sessionFilterDay_19991231")) << "the grid shows the last days of December 1999";
        ASSERT_TRUE(clickItem(w, "sessionFilterDay_19991231"));
        EXPECT_EQ(f.history->sessionFilter().dateFrom(), QDate(2000, 1, 15)) << "a day before the range cannot be picked";
        // The range includes its first day. The refused click before it left the grid open, so
        // this click goes to the same page.
        ASSERT_TRUE(clickItem(w, "sessionFilterDay_20000101"));
        EXPECT_EQ(f.history->sessionFilter().dateFrom(), QDate(2000, 1, 1));

        ASSERT_TRUE(clickItem(w, "sessionFilterDateTo"));
        ASSERT_TRUE(spinUntil([&] { return textOf(w, "sessionFilterDateMonth") == "January 2025"; }))
            << "a tap on the middle of a set day opens the picker, it does not clear the day";
        EXPECT_FALSE(findItem(w, "sessionFilterDateNext")->isEnabled());
        // One day after the last selectable day and in the same month, so it is the day itself
        // that is refused and not the page.
        ASSERT_TRUE(clickItem(w, "sessionFilterDay_20250102"));
        EXPECT_EQ(f.history->sessionFilter().dateTo(), QDate(2025, 1, 1)) << "a day after the range cannot be picked";
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

TEST_P(SessionFilterButtonQml, BelowSixHundredPixelsThePanelIsABottomSheet) {
    SessionFilterFixture f;
    f.load();
    struct Case {
        int width;
        bool sheet;
    };
    // The two widths sit on either side of the limit: 599 still gives the sheet, 600 already gives
    // the popover.
    for (const Case c : {Case{599, true}, Case{600, false}}) {
        QmlWarningCollector warnings;
        {
            LoadedQml qml = loadQml(QStringLiteral("Item { SessionFilterButton { objectName: 'filterUnderTest'; x: 20; y: 20 } }"),
                                    {c.width, 800});
            ASSERT_TRUE(qml.root) << qml.error.toStdString();
            QQuickWindow *w = qml.window.get();
            ASSERT_TRUE(clickItem(w, "sessionFilterFace"));
            ASSERT_TRUE(spinUntil([&] { return itemShown(w, "sessionFilterPanel"); })) << c.width;
            QObject *sheet = qml.root->findChild<QObject *>("sessionFilterSheet");
            QObject *popover = qml.root->findChild<QObject *>("sessionFilterPopover");
            // Only the popup that opened is made.
            ASSERT_TRUE(c.sheet ? sheet : popover) << c.width;
            // The other popup must not exist at all; being hidden would not be enough.
            EXPECT_FALSE(c.sheet ? popover : sheet) << c.width;
            EXPECT_TRUE((c.sheet ? sheet : popover)->property("visible").toBool()) << c.width;
            if (c.sheet) {
                EXPECT_TRUE(itemShown(w, "sessionFilterDragHandle"));
                // On the window's lower edge, as tall as the panel needs.
                QQuickItem *panel = findItem(w, "sessionFilterPanel");
                // Rules out a sheet that opens collapsed and would still touch the lower edge.
                EXPECT_GT(panel->height(), 300);
                // Top edge plus height has to equal the window's height of 800.
                EXPECT_DOUBLE_EQ(sheet->property("y").toDouble() + sheet->property("height").toDouble(), 800);
                settleLayout(w);
                w->grabWindow().save(QStringLiteral("/tmp/session_filter_sheet_%1.png").arg(GetParam() ? "dark" : "light"));
            }
        }
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
    }
}

// The generator gives each instance a readable suffix, "light" for false and "dark" for true, in
// place of an index.
INSTANTIATE_TEST_SUITE_P(Themes, SessionFilterButtonQml, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "dark" : "light"); });
