// The topic details screen's state: loading an own and an invite-shared topic, the history merge,
// the selection with its hydration, the tab set, highlights and the topic's deletion.
#include "features/session_details/session_details_overlay_host.h"
#include "support/shared_topic_controller_twin.h"
#include "features/topic_details/topic_details_overlay_state.h"
#include "../../../support/topic_details_sources_twin.h"
#include "features/topic_details/topic_settings_tab_model.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_delegate.h"
#include "features/topics/shared_topic_service.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/task_helpers.h"

#include "../session_details/scripted_sources.h"

#include "../../../support/run_task.h"
#include "../../../support/log_capture.h"
#include "../../../support/toast_capture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimeZone>

#include <algorithm>
#include <map>
#include <memory>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// The common own topic of the tests: a local id, 5, a cloud id, "t5", and neither an organisation
// nor the shared mark. Tests that need a shared, team or id-less topic copy it and change those
// fields. row() files its sessions under the same two ids, so the two functions have to change
// together, or the history merge would see the rows as another topic's.
Topic ownTopic() {
    Topic t;
    t.id = 5;
    t.firestoreId = QStringLiteral("t5");
    t.userId = QStringLiteral("u1");
    t.name = QStringLiteral("Budget planning");
    // A fixed instant, 14 November 2023 at 22:13:20 UTC, so the topic's date does not depend on
    // the day the tests run.
    t.updatedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    return t;
}

// One session as the listings return it. An id that is not given is written as JSON null rather
// than left out, so both keys are present in the object and readers must cope with null. The date
// is taken as plain text without a check, which lets a test pass one that cannot be parsed.
Json row(std::optional<qint64> id, std::optional<std::string> cloud, const std::string &title, const std::string &date) {
    Json r = Json::object();
    r["id"] = id ? Json(*id) : Json(nullptr);
    r["firestore_id"] = cloud ? Json(*cloud) : Json(nullptr);
    r["title"] = title;
    r["date"] = date;
    r["topic_id"] = 5;
    r["topic_firestore_id"] = "t5";
    return r;
}

// The App around the screen: sessions, history, hydration (each delayed by its own virtual time),
// highlights and the callable, all recorded.
struct Scripted {
    // Read when a load runs, not when the screen is made: a test that replaces this list before a
    // reload gets the new rows from that reload.
    std::vector<Json> own;
    // Changing this list alone tells the screen nothing; historyChanged() has to follow.
    std::vector<Json> history;
    std::vector<std::function<void()>> historyListeners;
    // Looked up by the cloud id that fullSession receives. A session with no entry is found after
    // a wait of zero, so a test needs an entry just for a late or a failing answer.
    std::map<std::string, std::pair<Clock::Duration, bool>> hydration;  // title -> delay, found
    std::vector<Highlight> highlights;
    std::vector<std::function<void()>> highlightListeners;
    std::vector<Highlight> deletedHighlights;
    std::vector<Json> callablePayloads;
    Json callableAnswer;
    Clock::Duration callableDelay{0};
    bool deleteAnswer = true;
    int deletes = 0;
    // The one requested session, as the App holds it. The screen empties it through
    // clearPendingSessionId when it takes the request, so a value still here means that nobody
    // took it.
    std::optional<QString> pending;
    std::vector<std::function<void()>> pendingListeners;

    // The callbacks hold `this`, so a Scripted has to outlive the screens made from it; the tests
    // declare it before the screen, which is then destroyed first. The result is a plain value,
    // and a test may replace single callbacks in it, such as loadOwnSessions, before handing it
    // over.
    TopicDetailsTwin environment() {
        TopicDetailsTwin e;
        e.loadOwnSessions = [this](Topic, TopicDetailsOverlayState::PageCallback) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
            TopicDetailsOverlayState::SessionLoad load;
            load.rows = own;
            // Marks the rows as the whole cloud list. The history merge then leaves out the
            // history's cloud rows and adds just the local-only ones; with this false, the tests
            // that count on skipped history rows would no longer test that rule.
            load.complete = true;
            co_return load;
        };
        e.historySessions = [this] { return history; };
        // The QObject that bounds the subscription is ignored here, so a callback stays in the
        // list after its screen is gone. historyChanged() is therefore to be called while the
        // screen still lives; the same goes for the two other subscriptions below.
        e.subscribeHistory = [this](QObject *, std::function<void()> changed) { historyListeners.push_back(std::move(changed)); };
        e.fullSession = [this](std::optional<qint64>, std::optional<QString> cloudId, std::optional<QString>) -> QCoro::Task<std::optional<Json>> {
            // A session asked for without a cloud id looks under the empty key, where the tests
            // script nothing, so it is found at once under the title "full ".
            const std::string key = cloudId ? cloudId->toStdString() : std::string();
            const auto found = hydration.find(key);
            // The delay and the answer are copied out before the wait, so a test may change the
            // entry for a later request without touching one already on its way.
            const auto [delay, exists] = found != hydration.end() ? found->second : std::pair<Clock::Duration, bool>{0ms, true};
            co_await Clock::instance().sleep(delay);
            if (!exists) co_return std::nullopt;
            // The full form has another title than the list row, "full b" against "B", which is
            // how the tests tell a hydrated session from the row it started as. It carries no
            // local id, so after hydration such a session is known by its cloud id.
            Json full = Json::object();
            full["firestore_id"] = key;
            full["title"] = "full " + key;
            co_return full;
        };
        e.highlights = [this] { return highlights; };
        e.subscribeHighlights = [this](QObject *, std::function<void()> changed) { highlightListeners.push_back(std::move(changed)); };
        e.deleteHighlight = [this](Highlight h) { deletedHighlights.push_back(h); };
        e.callSharedTopicSessions = [this](Json payload) -> QCoro::Task<Json> {
            // Recorded before the wait, so a test can check what was asked while the answer is
            // still on its way.
            callablePayloads.push_back(payload);
            co_await Clock::instance().sleep(callableDelay);
            co_return callableAnswer;
        };
        e.deleteTopic = [this](Topic) -> QCoro::Task<bool> {
            // Counted before the answer, so a refused deletion counts as an attempt too.
            ++deletes;
            co_return deleteAnswer;
        };
        e.pendingSessionId = [this] { return pending; };
        e.clearPendingSessionId = [this] { pending.reset(); };
        e.subscribePendingSession = [this](QObject *, std::function<void()> changed) { pendingListeners.push_back(std::move(changed)); };
        return e;
    }
    // The id is set before the listeners run because they carry no argument: the screen reads the
    // id back through pendingSessionId. A listener that takes the request empties it during the
    // loop.
    void requestSession(const QString &key) {
        pending = key;
        for (auto &f : pendingListeners) f();
    }
    void historyChanged() {
        for (auto &f : historyListeners) f();
    }
    void highlightsChanged() {
        for (auto &f : highlightListeners) f();
    }
};

// The titles in the order shown, so a comparison with a list checks the sorting as well as the
// content.
QStringList titles(const TopicDetailsOverlayState &screen) {
    QStringList out;
    for (const QVariant &r : screen.sessionRows()) out << r.toMap().value(QStringLiteral("title")).toString();
    return out;
}

// Four history rows reach a screen that holds one complete cloud row, and each meets another rule:
// filed under another topic, known to the cloud, local only, and a changed copy of a listed row.
// One of the four gets in, so the list grows from one row to two and the listed row keeps its old
// title.
TEST(TopicDetailsLoading, HistoryMergeRefusesForeignRowsAndTrustsACompleteCloudList) {
    ScopedVirtualClock clock;
    Scripted app;
    app.own = {row(1, "c1", "Weekly sync", "2026-12-20T10:00:00.000")};
    TopicDetailsOverlayState screen(app.environment());
    screen.open(ownTopic());
    // Time moves just when the test advances it. The few milliseconds after an opening or a
    // selection let waits of length zero end before anything is checked.
    clock->advance(10ms);
    ASSERT_EQ(titles(screen), QStringList{QStringLiteral("Weekly sync")});

    Json foreign = row(2, std::nullopt, "Other topic", "2026-12-21T10:00:00.000");
    foreign["topic_id"] = 9;  // filed elsewhere: the matching cloud id does not make it ours
    foreign["topic_firestore_id"] = "t9";
    Json cloudOnlyInHistory = row(3, "c3", "Known to the cloud", "2026-12-22T10:00:00.000");
    Json localOnly = row(4, std::nullopt, "Local only", "2026-12-23T10:00:00.000");
    Json renamed = row(1, "c1", "Weekly sync (renamed)", "2026-12-20T10:00:00.000");
    app.history = {foreign, cloudOnlyInHistory, localOnly, renamed};
    app.historyChanged();
    // 200 ms lie inside the quiet period, so the list must still be the old one; the next 100 ms
    // bring the total to 300 ms, past its end.
    clock->advance(200ms);
    EXPECT_EQ(titles(screen).size(), 1) << "the merge waits for 250 ms of quiet";
    clock->advance(100ms);
    // The complete cloud list is authoritative: the cloud row of the history (and the rename of a
    // cloud row) is skipped; the local-only row is added, newest first.
    EXPECT_EQ(titles(screen), (QStringList{QStringLiteral("Local only"), QStringLiteral("Weekly sync")}));
    // "2 sessions" is exactly ten characters long, so left(10) cuts off the date that follows the
    // count and leaves the check independent of it.
    EXPECT_EQ(screen.topicView().value(QStringLiteral("metadata")).toString().left(10), QStringLiteral("2 sessions"));
}

TEST(TopicDetailsLoading, AnInviteSharedTopicAsksTheCallableAndClosesWhenTheOwnerDeletedIt) {
    ScopedVirtualClock clock;
    rozi::test::ToastCapture toasts;
    Scripted app;
    app.callableAnswer = Json::parse(R"({"success": true, "topicMissing": true, "sessions": []})");
    Topic shared = ownTopic();
    // Without a local id the topic is known by its cloud id and its owner, and these two are what
    // the payload below carries.
    shared.id.reset();
    shared.isShared = true;
    shared.ownerId = QStringLiteral("owner1");
    TopicDetailsOverlayState screen(app.environment());
    int closes = 0;
    QObject::connect(&screen, &TopicDetailsOverlayState::closeRequested, [&] { ++closes; });
    screen.open(shared);
    clock->advance(10ms);
    ASSERT_EQ(app.callablePayloads.size(), 1u);
    // Compared as text, so the order of the keys counts too: Json is nlohmann's ordered_json,
    // which keeps the order of insertion. Building the payload in another order would fail here
    // even with equal values.
    EXPECT_EQ(app.callablePayloads[0].dump(), R"({"ownerId":"owner1","topicId":"t5","limit":500})");
    EXPECT_EQ(toasts.texts(), QStringList{QStringLiteral("Error: This shared topic has been deleted by the owner")});
    // The message comes first and the closing later: at 10 ms the error is told and nothing has
    // closed, and two seconds on the screen has asked to close once.
    EXPECT_EQ(closes, 0);
    clock->advance(2s);
    EXPECT_EQ(closes, 1);

    // The capture still holds the first part's message; without the reset the count of one below
    // would be two.
    toasts.reset();
    Scripted silent;
    // The callable would answer after a minute, but the screen stops waiting sooner: at 25 seconds
    // the error is told and the loading state has ended. The message's tail is left open, just its
    // beginning is compared.
    silent.callableDelay = 60s;
    TopicDetailsOverlayState waiting(silent.environment());
    waiting.open(shared);
    clock->advance(25s);
    ASSERT_EQ(toasts.texts().size(), 1);
    EXPECT_TRUE(toasts.texts().front().startsWith(QStringLiteral("Error Loading Sessions: "))) << toasts.texts().front().toStdString();
    EXPECT_FALSE(waiting.isLoadingSessions());
}

TEST(TopicDetailsLoading, BadTopicFieldsAndDatesDegradeQuietly) {
    ScopedVirtualClock clock;
    rozi::test::ScopedLogCapture logs;
    Scripted app;
    // Three things at once that cannot be shown: a title of two blanks, a date that does not parse
    // and a duration of zero. The row is still listed, with a placeholder title and an empty
    // second line.
    Json undated = row(7, "u", "  ", "not a date");
    undated["duration"] = 0;
    app.own = {undated, row(8, "v", "Budget review", "2026-12-19T09:30:00.000")};
    app.own[1]["duration"] = 42;
    Topic odd = ownTopic();
    odd.color = QStringLiteral("not a colour");
    // Neither an emoji nor a known icon name, so the view must not claim an emoji and has to fall
    // back to an icon's glyph.
    odd.iconName = QStringLiteral("abc");
    TopicDetailsOverlayState screen(app.environment());
    screen.open(odd);
    clock->advance(10ms);
    // The bad date is met again on each build of the rows. Three builds here and a fourth below
    // make sure that the single breadcrumb comes from remembering the session, not from having
    // built the rows just once.
    for (int build = 0; build < 3; ++build) screen.sessionRows();
    const QVariantList rows = screen.sessionRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap()[QStringLiteral("title")].toString(), QStringLiteral("Untitled Session"));
    EXPECT_EQ(rows[0].toMap()[QStringLiteral("metadata")].toString(), QString()) << "no date and a zero duration show nothing";
    EXPECT_TRUE(rows[1].toMap()[QStringLiteral("metadata")].toString().endsWith(QStringLiteral(" \u2022 42 minutes")))
        << rows[1].toMap()[QStringLiteral("metadata")].toString().toStdString();
    int invalid = 0;
    // Breadcrumbs are counted by a text that names session 7, so entries about anything else do
    // not disturb the count.
    for (const auto &b : logs->breadcrumbs) invalid += b.message.contains(QStringLiteral("Invalid date format for session 7")) ? 1 : 0;
    EXPECT_EQ(invalid, 1) << "logged once per session, not on every build of its row";
    // A colour that does not parse is replaced by a fixed one instead of leaving the view without
    // a colour.
    EXPECT_EQ(screen.topicView()[QStringLiteral("color")].toString(), QStringLiteral("#2b2724"));
    EXPECT_FALSE(screen.topicView()[QStringLiteral("iconIsEmoji")].toBool());
    EXPECT_EQ(screen.topicView()[QStringLiteral("iconText")].toString(), QString(QChar(0xE0D7))) << "an unknown icon is the folder";
}

// The date formats are made once per language and kept: a change of the interface language still
// shows every date of the screen in the new language, and going back shows the first texts again.
TEST(TopicDetailsLoading, DatesFollowAChangeOfTheInterfaceLanguage) {
    ScopedVirtualClock clock;
    Scripted app;
    app.own = {row(8, "v", "Budget review", "2026-12-19T09:30:00.000")};
    QString language = QStringLiteral("en");
    TopicDetailsTwin env = app.environment();
    // The screen and its overview each ask for the language through a callback of their own. Both
    // must read the same variable, or the overview's date would not follow the switch below.
    env.languageCode = [&language] { return language; };
    env.overview.languageCode = [&language] { return language; };
    Topic topic = ownTopic();
    // Noon on the 3rd stays in December in any time zone, and December is "Dec" in English but
    // "Dez" in German, so the short month tells which language formatted the date. The session's
    // row is dated in December for the same reason.
    topic.updatedAt = QDateTime(QDate(2025, 12, 3), QTime(12, 0), Qt::UTC);
    topic.overviewUpdatedAt = QDateTime(QDate(2025, 12, 3), QTime(12, 0), Qt::UTC);
    TopicDetailsOverlayState screen(env);
    screen.open(topic);
    clock->advance(10ms);
    // The three dated texts read at one moment. Taking the same snapshot in English, German and
    // English again lets the loop below compare them field by field.
    struct Shown {
        QString header, row, generated;
    };
    const auto shown = [&screen] {
        return Shown{screen.topicView().value(QStringLiteral("metadata")).toString(),
                     screen.sessionRows().front().toMap().value(QStringLiteral("metadata")).toString(),
                     screen.overview()->lastGeneratedText()};
    };
    const auto changeTo = [&](const char *code) {
        // Changing the variable alone tells the screen nothing, so a signal has to follow it
        // before the rows are read again.
        language = QString::fromLatin1(code);
        emit screen.sessionsChanged();  // the rows are built again, as after any change of the list
    };
    const Shown english = shown();
    changeTo("de");
    const Shown german = shown();
    changeTo("en");
    const Shown again = shown();
    // Pairs a label with a pointer to a member of Shown, so that `english.*r.field` and
    // `german.*r.field` read the same text from two snapshots and one loop covers all three.
    const struct {
        const char *what;
        QString Shown::*field;
    } rows[] = {{"the header's date", &Shown::header}, {"a row's date", &Shown::row}, {"the overview's date", &Shown::generated}};
    for (const auto &r : rows) {
        EXPECT_TRUE((english.*r.field).contains(QStringLiteral("Dec"))) << r.what << ": " << (english.*r.field).toStdString();
        EXPECT_TRUE((german.*r.field).contains(QStringLiteral("Dez"))) << r.what << ": " << (german.*r.field).toStdString();
        // Back in English the text must be equal to the first one as a whole, not just name the
        // right month: a format kept for German must not leak into it.
        EXPECT_EQ(again.*r.field, english.*r.field) << r.what;
    }
}

// The header's view is kept between changes of the topic and its list; what it reads that tells no
// change (the local day, a team topic's rights) shows on the next read all the same.
TEST(TopicDetailsLoading, TheKeptHeaderFollowsTheDayAndTheTeamRights) {
    ScopedVirtualClock clock;
    Scripted app;
    bool restricted = false, manages = false;
    // A set orgId is what makes this a team topic; it has no local id, as it is not one of the
    // member's own stored topics.
    Topic team;
    team.firestoreId = QStringLiteral("t1");
    team.orgId = QStringLiteral("acme");
    team.userId = QStringLiteral("ann");
    team.name = QStringLiteral("Launch");
    // Stamped with the virtual now, so the header reads "Today" at first and "Yesterday" once the
    // clock has moved 24 hours.
    team.updatedAt = clock->now();
    TopicDetailsTwin e = app.environment();
    e.currentUid = [] { return QStringLiteral("ann"); };
    // Asked with the bare id: the key "team:t1" given to setTopicKey arrives here as "t1". Any
    // other id finds no topic.
    e.teamTopic = [&team](QString id) { return id == QLatin1String("t1") ? std::optional<Topic>(team) : std::nullopt; };
    e.teamRestricted = [&restricted](QString) { return restricted; };
    e.teamCanManage = [&manages](QString) { return manages; };
    e.loadTeamSessions = [](QString, std::shared_ptr<topics::TeamTopicVisit>) -> QCoro::Task<std::vector<Json>> {
        co_return std::vector<Json>{Json::object({{"id", "ann/s1"}, {"firestore_id", "s1"}, {"owner_id", "ann"}, {"title", "Kickoff"}})};
    };
    TopicDetailsOverlayState screen(std::move(e));
    screen.setTopicKey(QStringLiteral("team:t1"));
    clock->advance(10ms);
    const auto shown = [&screen](const char *key) { return screen.topicView().value(QLatin1String(key)).toString(); };
    ASSERT_EQ(shown("metadata"), QStringLiteral("1 session \u2022 Today"));
    ASSERT_EQ(shown("teamRestricted"), QStringLiteral("false"));
    ASSERT_EQ(shown("teamCanDelete"), QStringLiteral("false"));
    // The cases run in order on one screen and their changes stay in force, so the topic is still
    // restricted when the day passes. Each case alters one source behind the screen's back and
    // then reads the one header entry that depends on it.
    const struct {
        const char *what;
        std::function<void()> change;
        const char *key;
        QString want;
    } cases[] = {
        {"the topic became restricted", [&restricted] { restricted = true; }, "teamRestricted", QStringLiteral("true")},
        {"the member may now delete it", [&manages] { manages = true; }, "teamCanDelete", QStringLiteral("true")},
        {"a day passed", [&clock] { clock->advance(24h); }, "metadata", QStringLiteral("1 session \u2022 Yesterday")},
    };
    // Set up after the opening, which may tell changes of its own, so that it counts just what the
    // cases cause.
    QSignalSpy changes(&screen, &TopicDetailsOverlayState::topicChanged);
    for (const auto &c : cases) {
        // No reload and no signal between the change and the read: the header has to notice by
        // itself that what it kept is out of date.
        c.change();
        EXPECT_EQ(shown(c.key), c.want) << c.what;
    }
    EXPECT_EQ(changes.count(), 0) << "none of these tells a change";
}

TEST(TopicDetailsSelection, TheNewestSelectionWinsAndAStaleFailureIsSilent) {
    ScopedVirtualClock clock;
    rozi::test::ToastCapture toasts;
    Scripted app;
    app.own = {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, "b", "B", "2026-12-19T10:00:00.000")};
    // A's failure is timed to arrive last: B's full form is there at 100 ms and A's "not found" at
    // 500 ms. If the late answer were not matched against the newest selection, it would clear B
    // and show an error.
    app.hydration["a"] = {500ms, false};
    app.hydration["b"] = {100ms, true};
    TopicDetailsOverlayState screen(app.environment());
    screen.setWindowWidth(1600);
    screen.open(ownTopic());
    clock->advance(10ms);
    // Both selections happen without the clock moving, so the two hydrations are on their way
    // together.
    screen.selectSessionAt(0);
    screen.selectSessionAt(1);
    EXPECT_TRUE(screen.isHydratingSession());
    // One second is past both answers, so the checks below see the state after the stale failure
    // as well.
    clock->advance(1s);
    EXPECT_FALSE(screen.isHydratingSession());
    ASSERT_TRUE(screen.selectedSession());
    EXPECT_EQ((*screen.selectedSession())["title"], "full b");
    EXPECT_EQ(screen.sessionDetailsKey(), QStringLiteral("b"));
    EXPECT_TRUE(toasts.texts().isEmpty()) << "A failed after B was chosen: nothing is shown";

    // The newest hydration failing clears the selection and says so once.
    app.hydration["b"] = {10ms, false};
    // The row is already selected, yet choosing it again starts a new hydration, and this one is
    // the newest. Its failure therefore counts, unlike A's above.
    screen.selectSessionAt(1);
    clock->advance(50ms);
    EXPECT_FALSE(screen.hasSelectedSession());
    EXPECT_EQ(toasts.texts(), QStringList{QStringLiteral("Error Loading Sessions: An unexpected error occurred. Please try again.")});
}

// When both sides have a cloud id, the cloud ids alone decide, even if the local ids are equal. If
// one side has none, the local ids are compared as text, so the number 1 matches "1". With no kind
// of id present on both sides there is no match, so a cloud id is not held against a local one.
TEST(TopicDetailsSelection, IdentitiesOfDifferentKindsNeverMatch) {
    struct Case {
        const char *what;
        Json session;
        // The identity searched for. An absent value and an empty text mean the same here: no id
        // of that kind. Otherwise two sessions without ids would match on two empty texts.
        std::optional<QString> cloud, local;
        bool same;
    };
    const Case cases[] = {
        {"same cloud id", Json{{"firestore_id", "c1"}, {"id", 1}}, QStringLiteral("c1"), QStringLiteral("2"), true},
        {"cloud ids differ, local ids equal", Json{{"firestore_id", "c1"}, {"id", 1}}, QStringLiteral("c2"), QStringLiteral("1"), false},
        {"local ids when a cloud id is missing", Json{{"id", 1}}, QStringLiteral("c1"), QStringLiteral("1"), true},
        {"cloud only against local only", Json{{"firestore_id", "c1"}}, std::nullopt, QStringLiteral("1"), false},
        {"empty texts count as none", Json{{"firestore_id", ""}, {"id", ""}}, QString(), QString(), false},
    };
    for (const Case &c : cases) EXPECT_EQ(topicSessionMatchesIdentity(c.session, c.cloud, c.local), c.same) << c.what;
}

TEST(TopicDetailsSelection, APendingSessionOpensInTheSessionsTab) {
    ScopedVirtualClock clock;
    Scripted app;
    app.own = {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, "b", "B", "2026-12-19T10:00:00.000")};
    // Set before the opening, so the screen has to find the request itself when its list arrives;
    // no listener is called in this test.
    app.pending = QStringLiteral("b");
    TopicDetailsOverlayState screen(app.environment());
    screen.setWindowWidth(1000);
    screen.open(ownTopic());
    clock->advance(10ms);
    EXPECT_EQ(screen.currentTab(), QStringLiteral("sessions"));
    EXPECT_FALSE(app.pending.has_value()) << "the request is consumed";
    ASSERT_TRUE(screen.selectedSession());
    EXPECT_EQ((*screen.selectedSession())["firestore_id"], "b");
    // Counts the hydrations begun so far. Had the screen first selected the newest row, A, and
    // then turned to B, the count would be 2.
    EXPECT_EQ(screen.hydrationGeneration(), 1) << "the pending session, not the first one, was selected";
}

// A listing that arrives in three pages: the screen shows after the first, and a pending session
// that only the third page holds waits for it and then opens.
TEST(TopicDetailsSelection, APendingSessionOnALaterPageOpensWhenItsPageArrives) {
    ScopedVirtualClock clock;
    Scripted app;
    // The pages are cumulative: each repeats the rows before it and adds one, so a page is the
    // whole list so far and replaces what is shown. Handing over just the new rows would show one
    // row per page.
    const std::vector<Json> pages[] = {{row(1, "a", "A", "2026-12-20T10:00:00.000")},
                                       {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, "b", "B", "2026-12-19T10:00:00.000")},
                                       {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, "b", "B", "2026-12-19T10:00:00.000"),
                                        row(3, "c", "C", "2026-12-18T10:00:00.000")}};
    app.pending = QStringLiteral("c");
    TopicDetailsTwin e = app.environment();
    e.loadOwnSessions = [&pages](Topic, TopicDetailsOverlayState::PageCallback onPage) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
        for (std::size_t i = 0; i < std::size(pages); ++i) {
            co_await Clock::instance().sleep(100ms);
            // The second argument says whether more pages follow: true for the first two pages,
            // false for the third. It keeps isLoadingSessions() on after the first page has
            // already ended isLoading().
            onPage(pages[i], i + 1 < std::size(pages));
        }
        TopicDetailsOverlayState::SessionLoad load;
        load.rows = pages[std::size(pages) - 1];
        load.complete = true;
        co_return load;
    };
    TopicDetailsOverlayState screen(std::move(e));
    screen.setWindowWidth(1000);
    screen.open(ownTopic());
    // Nothing has arrived yet, so the screen as a whole is still waiting; the first page comes
    // after 100 ms.
    EXPECT_TRUE(screen.isLoading());

    clock->advance(100ms);
    EXPECT_FALSE(screen.isLoading()) << "the first page ends the wait";
    EXPECT_TRUE(screen.isLoadingSessions()) << "more pages are coming";
    EXPECT_EQ(titles(screen), QStringList{QStringLiteral("A")});
    clock->advance(100ms);
    // At 200 ms rows A and B are listed. The request must survive both pages and must not have
    // switched the tab, or it would be lost before its session arrives.
    EXPECT_EQ(app.pending, QStringLiteral("c")) << "not on the first two pages: still pending";
    EXPECT_NE(screen.currentTab(), QStringLiteral("sessions"));

    // The third page arrives at 300 ms; the 10 ms after it leave room for the selection that
    // follows from it.
    clock->advance(100ms);
    clock->advance(10ms);
    EXPECT_FALSE(app.pending.has_value());
    EXPECT_EQ(screen.currentTab(), QStringLiteral("sessions"));
    ASSERT_TRUE(screen.selectedSession());
    EXPECT_EQ((*screen.selectedSession())["firestore_id"], "c");
    EXPECT_FALSE(screen.isLoadingSessions());
    EXPECT_EQ(titles(screen), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
}

TEST(TopicDetailsSelection, ARequestWhileTheScreenIsOpenShowsItsSessionAndLeavesOthersPending) {
    ScopedVirtualClock clock;
    Scripted app;
    app.own = {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, "b", "B", "2026-12-19T10:00:00.000")};
    TopicDetailsOverlayState screen(app.environment());
    screen.setWindowWidth(1000);
    screen.open(ownTopic());
    clock->advance(10ms);
    // Moves away from the Sessions tab, so that the check after the second request shows a real
    // switch back.
    screen.selectTab(QStringLiteral("settings"));

    app.requestSession(QStringLiteral("elsewhere"));  // a session of another topic
    // The list does not hold this id, so the screen neither clears the request nor changes its
    // tab. Taking it here would leave nothing for the screen that can show it.
    EXPECT_EQ(app.pending, QStringLiteral("elsewhere")) << "kept for the screen of its own topic";
    EXPECT_EQ(screen.currentTab(), QStringLiteral("settings"));

    app.requestSession(QStringLiteral("b"));
    clock->advance(10ms);
    EXPECT_FALSE(app.pending.has_value()) << "the request is consumed, not left for a later opening";
    EXPECT_EQ(screen.currentTab(), QStringLiteral("sessions"));
    ASSERT_TRUE(screen.selectedSession());
    EXPECT_EQ((*screen.selectedSession())["firestore_id"], "b");
}

// The text `id` serves as the local id and as the title, so a test can name a highlight by its
// title. An empty `sessionCloud` means that just the local id ties it to a session. `timeIndex` is
// the position in the recording in milliseconds: 125000 is shown as 02:05.
Highlight highlight(const char *id, const char *sessionCloud, std::optional<QString> sessionLocal, qint64 ms, qint64 timeIndex) {
    Highlight h;
    h.localId = QString::fromLatin1(id);
    h.sessionFirestoreId = QString::fromLatin1(sessionCloud);
    h.localSessionId = std::move(sessionLocal);
    h.timestamp = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    h.timeIndex = timeIndex;
    h.title = QString::fromLatin1(id);
    return h;
}

// The embedded session details moved a session to another topic: the list drops it at once (the
// history sync never removes a row) and a selection of it ends, but only when the topic it left is
// the one shown.
TEST(TopicDetailsSelection, ASessionMovedOutOfTheShownTopicLeavesTheListAndTheSelection) {
    struct Case {
        const char *what;
        QString key;
        // The topic the session left, by local id, by cloud id or by both; an invalid QVariant and
        // an empty text stand for an id that is not known. One match with the shown topic, 5 or
        // "t5", is enough.
        QVariant leftLocal;
        QString leftCloud;
        QStringList listed;
        bool selectionEnds;
    };
    const Case cases[] = {
        {"left this topic, known by its local id", QStringLiteral("2"), QVariant(qint64(5)), QString(), {QStringLiteral("A")}, true},
        {"left this topic, known by its cloud id", QStringLiteral("b"), QVariant(), QStringLiteral("t5"), {QStringLiteral("A")}, true},
        {"left another topic", QStringLiteral("2"), QVariant(qint64(9)), QStringLiteral("t9"), {QStringLiteral("A"), QStringLiteral("B")}, false},
        {"a session the list does not hold", QStringLiteral("7"), QVariant(qint64(5)), QStringLiteral("t5"), {QStringLiteral("A"), QStringLiteral("B")}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedVirtualClock clock;
        Scripted app;
        app.own = {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, "b", "B", "2026-12-19T10:00:00.000")};
        // The one highlight belongs to B by its cloud id, so the Highlights tab shows whether B is
        // still counted among the topic's sessions.
        app.highlights = {highlight("h", "b", std::nullopt, 1000, 0)};
        TopicDetailsOverlayState screen(app.environment());
        screen.setWindowWidth(1500);
        screen.open(ownTopic());
        clock->advance(10ms);
        // The rows are sorted newest first, so index 1 is B, the session that the first two cases
        // take out.
        screen.selectSessionAt(1);
        clock->advance(10ms);
        ASSERT_TRUE(screen.selectedSession());

        screen.sessionLeftTopic(c.key, c.leftLocal, c.leftCloud);
        // Checked without moving the clock: the row has to go within the call itself, not with a
        // later merge or reload.
        EXPECT_EQ(titles(screen), c.listed);
        EXPECT_EQ(screen.selectedSession().has_value(), !c.selectionEnds);
        EXPECT_EQ(screen.tabKeys().contains(QStringLiteral("highlights")), !c.selectionEnds) << "the only highlight left with its session";
    }
}

// The embedded session details screen is made for its selection and lives while it is selected:
// reloads of the list (the history merge, a page of the cloud listing, a second load) keep the
// selected session's map, so the screen is not made again and keeps its own state.
TEST(TopicDetailsSelection, TheEmbeddedScreenKeepsItsSessionAcrossReloads) {
    ScopedVirtualClock clock;
    Scripted app;
    app.own = {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, "b", "B", "2026-12-19T10:00:00.000")};
    // Keeps the callbacks given to the loads, so the test can deliver a page long after the
    // opening is done.
    std::vector<TopicDetailsOverlayState::PageCallback> pageCallbacks;
    TopicDetailsTwin e = app.environment();
    e.loadOwnSessions = [&app, &pageCallbacks](Topic, TopicDetailsOverlayState::PageCallback onPage) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
        pageCallbacks.push_back(onPage);
        // The first page is handed over before the wait, so the list is shown at once while the
        // load itself runs on for 100 ms.
        onPage(app.own, true);
        co_await Clock::instance().sleep(100ms);
        TopicDetailsOverlayState::SessionLoad load;
        load.rows = app.own;
        load.complete = true;
        co_return load;
    };
    TopicDetailsOverlayState screen(std::move(e));
    screen.setWindowWidth(1500);
    screen.open(ownTopic());
    clock->advance(200ms);
    screen.selectTab(QStringLiteral("sessions"));
    screen.selectSessionAt(1);
    clock->advance(10ms);
    ASSERT_TRUE(screen.selectedSession());
    ASSERT_FALSE(screen.isHydratingSession());
    const QString key = screen.sessionDetailsKey();
    // Made after the selection and its hydration have settled, so any signal it counts comes from
    // one of the reloads. It is not reset between them: the count has to stay at zero through all
    // three.
    QSignalSpy remade(&screen, &TopicDetailsOverlayState::selectedSessionChanged);

    const struct {
        const char *what;
        std::function<void()> reload;
    } reloads[] = {
        {"the history merge adds a row", [&] {
             // The added row is newer than the others, so it goes to the top and moves B from
             // index 1 to index 2. A selection kept by position would now point at A; it has to
             // follow the session's identity.
             app.history = {row(3, std::nullopt, "Local", "2026-12-21T10:00:00.000")};
             app.historyChanged();
             clock->advance(300ms);
         }},
        {"a page of the listing", [&] { pageCallbacks.back()(app.own, true); }},
        {"the list is loaded again", [&] {
             // The load has to be started before the clock moves and waited for afterwards. QCoro
             // tasks begin to run when they are called, so the load reaches its virtual wait of
             // 100 ms here; waiting for it first would hang, as nothing would advance the clock.
             QCoro::Task<void> loading = screen.loadSessions();
             clock->advance(200ms);
             rozi::test::runTask(std::move(loading));
         }},
    };
    for (const auto &r : reloads) {
        SCOPED_TRACE(r.what);
        r.reload();
        EXPECT_EQ(remade.count(), 0) << "the screen was made again";
        EXPECT_TRUE(screen.hasSelectedSession());
        EXPECT_FALSE(screen.isHydratingSession());
        EXPECT_EQ(screen.sessionDetailsKey(), key);
        ASSERT_TRUE(screen.selectedSession());
        EXPECT_EQ((*screen.selectedSession())["firestore_id"], "b");
        EXPECT_EQ(screen.currentTab(), QStringLiteral("sessions"));
    }
}

// A rename or new date saved in the embedded session details shows in the list and the drop-down
// at once, also for a session known to the cloud, whose history row the merge skips once the cloud's
// list is complete; a new date moves the row to its place. Another session's edit changes nothing.
TEST(TopicDetailsSelection, AnEditSavedInTheEmbeddedScreenShowsInTheListAtOnce) {
    struct Case {
        const char *what;
        // The edited session, by cloud id or by local id. "b" and "2" are the same session, B,
        // which is the selected one; "7" is in no list.
        QString key;
        QVariantMap changes;
        QStringList listed;
        QString selectedTitle;
    };
    const Case cases[] = {
        {"renamed, known by its cloud id", QStringLiteral("b"), {{QStringLiteral("title"), QStringLiteral("B2")}}, {"A", "B2"}, "B2"},
        {"renamed, known by its local id", QStringLiteral("2"), {{QStringLiteral("title"), QStringLiteral("B2")}}, {"A", "B2"}, "B2"},
        {"dated after the newest", QStringLiteral("b"), {{QStringLiteral("date"), QStringLiteral("2026-12-21T10:00:00.000")}}, {"B", "A"}, "B"},
        {"another session", QStringLiteral("7"), {{QStringLiteral("title"), QStringLiteral("X")}}, {"A", "B"}, "full b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedVirtualClock clock;
        Scripted app;
        app.own = {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, "b", "B", "2026-12-19T10:00:00.000")};
        TopicDetailsOverlayState screen(app.environment());
        screen.setWindowWidth(1500);
        screen.open(ownTopic());
        clock->advance(10ms);
        screen.selectSessionAt(1);
        clock->advance(10ms);
        ASSERT_TRUE(screen.selectedSession());
        // Counts from here on: neither the merge nor the edit may report a new selected session,
        // as that would make the embedded screen anew while the user is editing in it.
        QSignalSpy shown(&screen, &TopicDetailsOverlayState::selectedSessionChanged);

        // The history brings the rename too, but the complete cloud list makes the merge skip it.
        app.history = {row(2, "b", "B2", "2026-12-19T10:00:00.000")};
        app.historyChanged();
        clock->advance(300ms);
        // Shows that the merge really skipped the renamed row, so the new title below can come
        // from sessionEdited() alone.
        ASSERT_EQ(titles(screen), (QStringList{"A", "B"}));

        screen.sessionEdited(c.key, c.changes);
        EXPECT_EQ(titles(screen), c.listed);
        // An edit that hits the selected session shows the list's title: a change of date alone
        // gives "B", no longer the hydrated "full b". The edit of a session that is not listed
        // leaves "full b" in place.
        EXPECT_EQ(screen.selectedSessionTitle(), c.selectedTitle);
        EXPECT_EQ(shown.count(), 0) << "the embedded screen is not made again";
    }
}

TEST(TopicDetailsHighlights, GatheredNewestFirstAndTheTabFollowsThem) {
    ScopedVirtualClock clock;
    Scripted app;
    app.own = {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, std::nullopt, "Local", "2026-12-19T10:00:00.000")};
    // "old" and "new" belong to A by its cloud id, "local" to the session that has just a local
    // id. "stray" names local id 1, but session 1 has a cloud id and is matched by that one, so
    // the newest stamp of the four is left out and three rows remain.
    app.highlights = {highlight("old", "a", QStringLiteral("1"), 1000, 0), highlight("new", "a", std::nullopt, 3000, 125000),
                      highlight("local", "", QStringLiteral("2"), 2000, 60'000'000),
                      highlight("stray", "", QStringLiteral("1"), 4000, 0)};  // its session has a cloud id
    TopicDetailsOverlayState screen(app.environment());
    screen.setWindowWidth(700);
    screen.open(ownTopic());
    clock->advance(10ms);
    screen.selectTab(QStringLiteral("settings"));
    EXPECT_EQ(screen.tabKeys(), (QStringList{"overview", "sessions", "todos", "highlights", "chat", "settings"}));
    const QVariantList rows = screen.highlightRows();
    ASSERT_EQ(rows.size(), 3);
    QStringList order, labels;
    for (const QVariant &r : rows) {
        order << r.toMap()[QStringLiteral("title")].toString();
        labels << r.toMap()[QStringLiteral("timeLabel")].toString();
    }
    // Sorted by timestamp across the sessions, 3000, 2000, 1000, so the older session's highlight
    // stands between the two of the newer one.
    EXPECT_EQ(order, (QStringList{"new", "local", "old"}));
    // The position in whole minutes, held between 1 and 999: 125000 ms is 2 minutes and 5 seconds
    // and gives "2m", 60,000,000 ms is 1000 minutes and gives "999m", and 0 gives "1m".
    EXPECT_EQ(labels, (QStringList{"2m", "999m", "1m"}));
    EXPECT_TRUE(rows[0].toMap()[QStringLiteral("selected")].toBool()) << "the newest is selected";
    // The detail view shows minutes and seconds instead: 125000 ms is 125 seconds, thus 02:05.
    EXPECT_EQ(screen.selectedHighlightView()[QStringLiteral("detailTime")].toString(), QStringLiteral("02:05"));
    EXPECT_EQ(screen.selectedHighlightView()[QStringLiteral("sessionTitle")].toString(), QStringLiteral("A"));

    // Selected stays selected when the set of tabs changes; the last highlight gone drops the tab.
    screen.selectTab(QStringLiteral("highlights"));
    // The store's list changes first and the report follows, because the screen reads the list
    // again when it is told. With the selected tab gone, the screen falls back to the Overview.
    app.highlights.clear();
    app.highlightsChanged();
    EXPECT_EQ(screen.tabKeys(), (QStringList{"overview", "sessions", "todos", "chat", "settings"}));
    EXPECT_EQ(screen.currentTab(), QStringLiteral("overview"));
    app.highlights = {highlight("back", "a", std::nullopt, 5000, 0)};
    screen.selectTab(QStringLiteral("settings"));
    // Highlights is put in before Chat and Settings, so Settings moves from index 4 to index 5.
    // The selection has to be kept by the tab's key, not by its index.
    app.highlightsChanged();
    EXPECT_EQ(screen.currentTab(), QStringLiteral("settings")) << "a tab that moved stays selected";

    // A confirmed deletion clears the selection at once; the store's next list selects anew.
    screen.selectHighlightAt(0);
    // The script records the deletion but leaves `app.highlights` as it is, so the empty view
    // below comes from the screen clearing its selection, not from a shorter list.
    screen.deleteSelectedHighlight();
    ASSERT_EQ(app.deletedHighlights.size(), 1u);
    EXPECT_EQ(app.deletedHighlights[0].title, QStringLiteral("back"));
    EXPECT_TRUE(screen.selectedHighlightView().isEmpty()) << "the panel asks to select a highlight";
    app.highlights = {highlight("other", "a", std::nullopt, 6000, 0)};
    app.highlightsChanged();
    EXPECT_EQ(screen.selectedHighlightView()[QStringLiteral("title")].toString(), QStringLiteral("other"));
}

// Of highlights stamped alike, the one listed first is selected: the newer session's, else the
// store's first.
TEST(TopicDetailsHighlights, OfHighlightsStampedAlikeTheFirstListedIsSelected) {
    const struct {
        const char *name;
        std::vector<Highlight> highlights;
        QString selected;
    } cases[] = {
        {"two sessions", {highlight("older session", "", QStringLiteral("2"), 3000, 0), highlight("newer session", "a", std::nullopt, 3000, 0)}, "newer session"},
        {"one session", {highlight("first", "a", std::nullopt, 3000, 0), highlight("second", "a", std::nullopt, 3000, 0), highlight("earlier", "a", std::nullopt, 1000, 0)}, "first"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVirtualClock clock;
        Scripted app;
        app.own = {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, std::nullopt, "Local", "2026-12-19T10:00:00.000")};
        app.highlights = c.highlights;
        TopicDetailsOverlayState screen(app.environment());
        screen.setWindowWidth(1500);
        screen.open(ownTopic());
        clock->advance(10ms);
        EXPECT_EQ(screen.selectedHighlightView()[QStringLiteral("title")].toString(), c.selected);
        EXPECT_EQ(screen.highlightRows().value(0).toMap()[QStringLiteral("title")].toString(), c.selected) << "the list's first";
    }
}

// Narrow: the page that brings the session holding the topic's first highlight adds the Highlights
// tab while Chat stays selected.
TEST(TopicDetailsHighlights, APageBringingTheFirstHighlightAddsItsTabAndKeepsChatSelected) {
    ScopedVirtualClock clock;
    Scripted app;
    // Tied to B, which just the second page brings. Until then the highlight exists in the store
    // but belongs to no listed session, so the first set of tabs leaves Highlights out.
    app.highlights = {highlight("h", "b", std::nullopt, 1000, 0)};
    const std::vector<Json> pages[] = {{row(1, "a", "A", "2026-12-20T10:00:00.000")},
                                       {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, "b", "B", "2026-12-19T10:00:00.000")}};
    TopicDetailsTwin e = app.environment();
    e.loadOwnSessions = [&pages](Topic, TopicDetailsOverlayState::PageCallback onPage) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
        for (std::size_t i = 0; i < std::size(pages); ++i) {
            co_await Clock::instance().sleep(100ms);
            onPage(pages[i], i + 1 < std::size(pages));
        }
        TopicDetailsOverlayState::SessionLoad load;
        load.rows = pages[std::size(pages) - 1];
        load.complete = true;
        co_return load;
    };
    TopicDetailsOverlayState screen(std::move(e));
    screen.setWindowWidth(700);
    screen.open(ownTopic());
    clock->advance(100ms);
    ASSERT_EQ(screen.tabKeys(), (QStringList{"overview", "sessions", "todos", "chat", "settings"}));
    screen.selectTab(QStringLiteral("chat"));
    ASSERT_EQ(screen.currentTab(), QStringLiteral("chat"));

    clock->advance(100ms);
    EXPECT_EQ(screen.tabKeys(), (QStringList{"overview", "sessions", "todos", "highlights", "chat", "settings"}));
    EXPECT_EQ(screen.tabLabels().size(), 6);
    EXPECT_EQ(screen.currentTab(), QStringLiteral("chat"));
    // Chat was at index 3 before the new tab came in ahead of it. The index has to move to 4
    // together with the tabs, or the bar would point at Highlights.
    EXPECT_EQ(screen.currentTabIndex(), 4);
}

// The tabs are worked out once per change of the list, the highlights or the topic: a session
// holding the only highlight that leaves the list takes the tab with it, and one that comes back
// brings it back, each without a word from the highlight store.
TEST(TopicDetailsHighlights, TheTabFollowsTheSessionsThatHoldTheHighlights) {
    ScopedVirtualClock clock;
    Scripted app;
    app.own = {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, "b", "B", "2026-12-19T10:00:00.000")};
    app.highlights = {highlight("h", "b", std::nullopt, 1000, 0)};
    TopicDetailsOverlayState screen(app.environment());
    screen.setWindowWidth(700);
    screen.open(ownTopic());
    clock->advance(10ms);
    ASSERT_TRUE(screen.tabKeys().contains(QStringLiteral("highlights")));
    // Labels and keys belong together by position, so their lengths must agree after any change of
    // the set.
    EXPECT_TRUE(screen.tabLabels().size() == screen.tabKeys().size());

    // Just the listing changes; the store still holds the highlight and reports nothing. The tab
    // has to go because its session is no longer listed.
    app.own = {row(1, "a", "A", "2026-12-20T10:00:00.000")};
    screen.selectTab(QStringLiteral("todos"));  // entering To-Dos reloads the list
    clock->advance(10ms);
    EXPECT_EQ(screen.tabKeys(), (QStringList{"overview", "sessions", "todos", "chat", "settings"}));
    EXPECT_EQ(screen.currentTab(), QStringLiteral("todos"));

    app.own = {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, "b", "B", "2026-12-19T10:00:00.000")};
    // The reload comes with entering To-Dos, so the test leaves the tab first; choosing the tab
    // that is already open would not be an entry.
    screen.selectTab(QStringLiteral("overview"));
    screen.selectTab(QStringLiteral("todos"));
    clock->advance(10ms);
    EXPECT_TRUE(screen.tabKeys().contains(QStringLiteral("highlights")));
    EXPECT_EQ(screen.currentTab(), QStringLiteral("todos"));
}

TEST(TopicDetailsHighlights, ASessionTagOpensItsSession) {
    ScopedVirtualClock clock;
    Scripted app;
    app.own = {row(1, "a", "A", "2026-12-20T10:00:00.000"), row(2, "b", "B", "2026-12-19T10:00:00.000")};
    app.highlights = {highlight("h", "b", std::nullopt, 1000, 0)};
    TopicDetailsOverlayState screen(app.environment());
    screen.setWindowWidth(1500);
    screen.open(ownTopic());
    clock->advance(10ms);
    screen.selectTab(QStringLiteral("highlights"));
    // No highlight is chosen by hand: the first one is selected by itself, and it belongs to B.
    // The clock does not move afterwards, so the tab and the session have to change within the
    // call, before the full form is there.
    screen.openSelectedHighlightSession();
    EXPECT_EQ(screen.currentTab(), QStringLiteral("sessions"));
    ASSERT_TRUE(screen.selectedSession());
    EXPECT_EQ((*screen.selectedSession())["firestore_id"], "b");
}

// A team topic opens by its team key, lists every member's sessions with their owner, is never
// written as one of the member's own topics, and a failed listing says so and shows none.
TEST(TopicDetailsLoading, ATeamTopicListsItsMembersSessionsAndNeverTouchesTheOwnTopicStores) {
    ScopedVirtualClock clock;
    rozi::test::ToastCapture toasts;
    Topic team;
    team.firestoreId = QStringLiteral("t1");
    team.orgId = QStringLiteral("acme");
    team.userId = QStringLiteral("ann");
    team.name = QStringLiteral("Launch");
    team.updatedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the listing fails" : "listed");
        toasts.reset();
        Scripted app;
        // A row of the member's own history, reported further down. It must not turn up in the
        // team topic's list.
        app.history = {row(1, "c1", "Own unrelated", "2026-12-20T10:00:00.000")};
        QStringList asked;
        int ownLoads = 0, stats = 0;
        TopicDetailsTwin e = app.environment();
        e.currentUid = [] { return QStringLiteral("ann"); };
        e.teamTopic = [&](QString id) -> std::optional<Topic> {
            if (id != QStringLiteral("t1")) return std::nullopt;
            return team;
        };
        e.teamRestricted = [](QString) { return true; };
        e.loadTeamSessions = [&asked, fails](QString id, std::shared_ptr<topics::TeamTopicVisit>) -> QCoro::Task<std::vector<Json>> {
            asked << id;
            // Thrown inside the coroutine, so it reaches the screen where it awaits the listing.
            // The screen turns it into one message and ends its loading state.
            if (fails) throw std::runtime_error("unavailable");
            // The row's id joins owner and session, "ben/s2", while the cloud id stays "s2". Both
            // rows have a null date, so they keep the order of the listing, which is why Retro
            // stands before Kickoff.
            Json ben = Json::object({{"id", "ben/s2"}, {"firestore_id", "s2"}, {"owner_id", "ben"}, {"_team_owner_label", "Ben"},
                                     {"_team_former_member", true}, {"title", "Retro"}, {"date", nullptr}, {"duration", 30}});
            Json ann = Json::object({{"id", "ann/s1"}, {"firestore_id", "s1"}, {"owner_id", "ann"}, {"_team_owner_label", "Ann"},
                                     {"_team_former_member", false}, {"title", "Kickoff"}, {"date", nullptr}, {"duration", 30}});
            co_return std::vector<Json>{ben, ann};
        };
        // Replaces the scripted own listing with a counter: opening a team topic must not ask the
        // own store at all.
        e.loadOwnSessions = [&ownLoads](Topic, TopicDetailsOverlayState::PageCallback) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
            ++ownLoads;
            co_return TopicDetailsOverlayState::SessionLoad{};
        };
        e.updateTopicStats = [&stats](std::optional<qint64>, std::optional<QString>) -> QCoro::Task<void> {
            ++stats;
            co_return;
        };
        TopicDetailsOverlayState screen(std::move(e));
        screen.setTopicKey(QStringLiteral("team:t1"));
        clock->advance(10ms);
        EXPECT_EQ(asked, QStringList{QStringLiteral("t1")});
        EXPECT_EQ(ownLoads, 0);
        EXPECT_EQ(stats, 0) << "a team topic has no stored statistics";
        ASSERT_TRUE(screen.settings());
        EXPECT_FALSE(screen.settings()->canEdit()) << "the settings tab does not save a team topic as an own one";
        EXPECT_TRUE(screen.topicView().value(QStringLiteral("isTeam")).toBool());
        EXPECT_TRUE(screen.topicView().value(QStringLiteral("teamRestricted")).toBool());
        EXPECT_EQ(screen.topicView().value(QStringLiteral("teamReminder")).toString(),
                  QStringLiteral("Sessions added here are visible to the people in this Topic. Chats stay private."));
        if (fails) {
            EXPECT_TRUE(titles(screen).isEmpty());
            EXPECT_EQ(toasts.texts(), QStringList{QStringLiteral("Error Loading Sessions: Couldn\u2019t load team Topics")});
            EXPECT_FALSE(screen.isLoadingSessions());
            continue;
        }
        EXPECT_EQ(titles(screen), (QStringList{QStringLiteral("Retro"), QStringLiteral("Kickoff")}));
        // A team row's second line names the member the session belongs to and adds that this
        // member has left.
        EXPECT_EQ(screen.sessionRows().front().toMap().value(QStringLiteral("metadata")).toString(), QStringLiteral("Ben \u00b7 Former member"));
        app.historyChanged();
        // One second is well past the 250 ms of quiet that a merge waits for, so a merge that was
        // going to happen would have happened by now.
        clock->advance(1s);
        EXPECT_EQ(titles(screen).size(), 2) << "the member's own store does not merge into a team topic";
        screen.deleteTopic();
        clock->advance(10ms);
        EXPECT_EQ(app.deletes, 0) << "the organisation's topic is never deleted as an own one";
    }
}

// A team topic's panel: a teammate's session opens read-only with its recap, to-dos and notes to
// copy; the member's own session may leave the topic; a session that is gone says so.
TEST(TopicDetailsTeamPanel, ATeammatesSessionOpensReadOnlyAndTheMembersOwnMayLeaveTheTopic) {
    ScopedVirtualClock clock;
    rozi::test::ToastCapture toasts;
    Topic team;
    team.firestoreId = QStringLiteral("t1");
    team.orgId = QStringLiteral("acme");
    team.name = QStringLiteral("Launch");
    Scripted app;
    int listings = 0;
    QStringList copied, removals;
    bool removalFails = false;
    const Json ben = Json::object({{"id", "ben/s2"}, {"firestore_id", "s2"}, {"owner_id", "ben"}, {"_team_owner_label", "Ben"},
                                   {"title", "Retro"}, {"date", nullptr}, {"duration", 0}});
    const Json ann = Json::object({{"id", "ann/s1"}, {"firestore_id", "s1"}, {"owner_id", "ann"}, {"_team_owner_label", "Ann"},
                                   {"title", "Kickoff"}, {"date", nullptr}, {"duration", 30}});
    const Json gone = Json::object({{"id", "ben/s3"}, {"firestore_id", "s3"}, {"owner_id", "ben"}, {"title", "Gone"}, {"date", nullptr}});
    TopicDetailsTwin e = app.environment();
    e.currentUid = [] { return QStringLiteral("ann"); };
    e.teamTopic = [&](QString) -> std::optional<Topic> { return team; };
    e.loadTeamSessions = [&](QString, std::shared_ptr<topics::TeamTopicVisit>) -> QCoro::Task<std::vector<Json>> {
        ++listings;
        co_return std::vector<Json>{ben, ann, gone};
    };
    // Reads a mark that hydrateTeamSession sets, so a session counts as read-only from the moment
    // its full form is there, not while it is just a row of the list.
    e.teamSessionReadOnly = [](QString, const Json &s) { return s.value("_team_read_only", false); };
    e.hydrateTeamSession = [](QString topicId, Json s) -> QCoro::Task<std::optional<Json>> {
        EXPECT_EQ(topicId, QStringLiteral("t1"));
        // No full form means that the session is gone from the topic: the row is still listed, but
        // selecting it ends in a message and no selection.
        if (s["firestore_id"] == "s3") co_return std::nullopt;
        s["_team_read_only"] = true;
        if (s["firestore_id"] == "s2") {
            s["recap"] = "## Overview\nShipped **it**.";
            s["meeting_minutes"] = "";
            // The finished to-do is stored first and the open one second. The panel shows them the
            // other way round while copying keeps the stored order, so the two checks below cannot
            // be met by one and the same order.
            s["user_todos"] = Json::array({Json{{"id", "a"}, {"text", "Done one"}, {"completed", true}},
                                           Json{{"id", "b"}, {"text", "Send the budget"}, {"completed", false}, {"dueDate", "Friday"}}});
        }
        co_return s;
    };
    e.canRemoveTeamSession = [](QString, const Json &s) { return s.value("owner_id", std::string()) == "ann"; };
    e.removeTeamSession = [&](QString, Json s) -> QCoro::Task<bool> {
        // Noted before the refusal is thrown, so a failed attempt can be checked as well.
        removals << QString::fromStdString(s.value("firestore_id", std::string()));
        if (removalFails) throw std::runtime_error("refused");
        co_return true;
    };
    e.copyText = [&](QString text) { copied << text; };
    TopicDetailsOverlayState screen(std::move(e));
    screen.setWindowWidth(1600);
    screen.setTopicKey(QStringLiteral("team:t1"));
    clock->advance(10ms);
    ASSERT_EQ(titles(screen), (QStringList{"Retro", "Kickoff", "Gone"}));

    screen.selectSessionAt(0);
    clock->advance(10ms);
    ASSERT_TRUE(screen.selectedSessionReadOnly());
    const QVariantMap view = screen.readOnlySessionView();
    EXPECT_EQ(view.value("title").toString(), QStringLiteral("Retro"));
    // The duration is 0 and the date null: the panel words the zero as "Under a minute", leaves
    // the date out and names the owner.
    EXPECT_EQ(view.value("metadata").toString(), QStringLiteral("Under a minute \u2022 Ben")) << "a zero duration shows in the panel";
    EXPECT_FALSE(view.value("canRemove").toBool()) << "a teammate's session offers no removal";
    EXPECT_TRUE(view.value("cloudId").toString().isEmpty()) << "a teammate's files are not shown";
    QStringList shownOrder;
    for (const QVariant &r : screen.readOnlySessionTodoRows()) shownOrder << r.toMap().value("todo").toMap().value("text").toString();
    EXPECT_EQ(shownOrder, (QStringList{"Send the budget", "Done one"})) << "open to-dos first";
    // The flag chooses the form: false copies plain text with "[x]" and "[ ]" marks, true copies
    // Markdown with a heading and list items.
    screen.copySessionDetailTodos(false);
    screen.copySessionDetailTodos(true);
    // The plain copy strips the Markdown: "## Overview" becomes "Overview:" and "**it**" becomes
    // "it". The notes on the next line are empty, so they add no fourth entry to `copied` and lead
    // to an info message instead.
    screen.copySessionDetail(QStringLiteral("recap"), false);
    screen.copySessionDetail(QStringLiteral("notes"), true);
    EXPECT_EQ(copied, (QStringList{"[x] Done one\n[ ] Send the budget (Due: Friday)",
                                   "## To-Dos\n\n- [x] Done one\n- [ ] Send the budget *(Due: Friday)*", "Overview:\nShipped it."}))
        << "to-dos in stored order; empty notes copy nothing";
    EXPECT_EQ(toasts.texts().last(), QStringLiteral("Info: Overview is empty. Nothing to share."));

    toasts.reset();
    screen.selectSessionAt(2);
    clock->advance(10ms);
    EXPECT_FALSE(screen.hasSelectedSession());
    EXPECT_EQ(toasts.texts(),
              QStringList{QStringLiteral("Error Loading Sessions: This Session was removed from the Topic or is no longer available.")});
    // Reports whether there is anything to copy; with the selection gone it has to say no.
    EXPECT_FALSE(screen.checkSessionDetailTodos()) << "nothing shown, nothing to copy";

    // The refusal comes first because a removal that goes through ends the selection. The session
    // is chosen again in each round, so the second round does not lean on what the first left
    // behind.
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the removal is refused" : "the removal goes through");
        toasts.reset();
        removalFails = fails;
        screen.selectSessionAt(1);
        clock->advance(10ms);
        ASSERT_TRUE(screen.selectedSessionReadOnly());
        EXPECT_TRUE(screen.readOnlySessionView().value("cloudId").toString() == QStringLiteral("s1")) << "the member's own files show";
        EXPECT_TRUE(screen.readOnlySessionTodoRows().isEmpty());
        ASSERT_TRUE(screen.canRemoveSelectedSession());
        // Read after the selection has settled, so the difference below comes from the removal
        // alone.
        const int before = listings;
        screen.removeSelectedFromTeamTopic();
        clock->advance(10ms);
        EXPECT_EQ(removals.last(), QStringLiteral("s1"));
        if (fails) {
            EXPECT_EQ(toasts.texts(), QStringList{QStringLiteral("Error: Could not update topic assignment. Please try again.")});
            EXPECT_TRUE(screen.hasSelectedSession()) << "a refused removal keeps the session open";
            EXPECT_EQ(listings, before);
        } else {
            EXPECT_TRUE(toasts.texts().isEmpty());
            EXPECT_FALSE(screen.hasSelectedSession());
            EXPECT_EQ(listings, before + 1) << "the list is read again";
        }
    }
}

// The member loses the team topic while its screen is open (the topic pruned from the list, signed
// out, another account), seen by the visit's one delegate over a real controller: everything of it
// is wiped at once, a hydration still on its way is dropped, a listing on its way that then fails
// tells nothing, nothing is read again, a second report changes nothing, and a closed screen lets
// its delegate go.
TEST(TopicDetailsTeamPanel, ALostTeamTopicLeavesNothingOnTheScreen) {
    struct Way {
        const char *name;
        // Gets all that the nine runs may turn: the controller, the signed-in member's access and
        // whether the topic is still on the server's list. Each way changes one of them and then
        // lets the controller find out.
        std::function<void(SharedTopicController &, SharedTopicAccess &, bool &listed)> lose;
    } ways[] = {
        {"the topic leaves the list", [](SharedTopicController &c, SharedTopicAccess &, bool &listed) {
             listed = false;
             rozi::test::runTask(c.reload());
         }},
        {"the member signs out", [](SharedTopicController &c, SharedTopicAccess &access, bool &) {
             access.uid.reset();
             rozi::test::runTask(c.reload());
         }},
        {"another account", [](SharedTopicController &c, SharedTopicAccess &, bool &) { rozi::test::runTask(c.resetUserData()); }},
    };
    // What is on its way when the topic is lost: nothing, the selected session's full form, or a
    // second listing. Three ways times three moments make nine runs, each with a clock, a
    // controller and a screen of its own.
    enum class Moment { SessionShown, Hydrating, Listing };
    for (const Way &way : ways) {
        for (const Moment moment : {Moment::SessionShown, Moment::Hydrating, Moment::Listing}) {
            const bool hydrating = moment == Moment::Hydrating, listing = moment == Moment::Listing;
            SCOPED_TRACE(std::string(way.name) + (hydrating  ? ", while the selected session still loads"
                                                  : listing ? ", while the listing is on its way and then fails"
                                                            : ", with a session shown"));
            ScopedVirtualClock clock;
            rozi::test::ToastCapture toasts;
            bool listed = true;
            SharedTopicAccess access;
            access.uid = QStringLiteral("ann");
            access.orgId = QStringLiteral("acme");
            access.policy = SharedTopicPolicy::MembersChoice;
            // The server's side: one function is answered and any other name throws, so an
            // unexpected call does not pass as a success. `listed` is held by reference, so
            // turning it to false empties the next answer.
            auto call = [&listed](QString name, firebase::Map) -> QCoro::Task<firebase::Map> {
                if (name != QStringLiteral("sharedTopicList")) throw std::runtime_error("not scripted");
                firebase::Array topics;
                if (listed)
                    topics.push_back(firebase::Value(firebase::Map{{"topicId", "t1"}, {"name", "Launch"}, {"createdByUid", "ben"}, {"status", "active"},
                                                                   {"createdAt", "2026-03-01T09:00:00Z"}, {"updatedAt", "2026-03-02T10:30:00Z"}}));
                co_return firebase::Map{{"topics", firebase::Value(std::move(topics))}, {"nextCursor", firebase::Value()}};
            };
            SharedTopicControllerTwin::Script teamEnv;
            // Hands out a copy of the access as it is at that moment, so a sign-out made by the
            // test is seen when the controller next asks.
            teamEnv.resolveAccess = [&access](bool) -> QCoro::Task<SharedTopicAccess> {
                SharedTopicAccess now = access;
                co_return now;
            };
            SharedTopicController controller(
                std::make_unique<SharedTopicService>(call, [](const QString &) -> firebase::Firestore * { return nullptr; },
                                                     [](QString) -> QCoro::Task<bool> { co_return false; }),
                std::move(teamEnv));
            // The controller has to know the topic before the screen opens: teamTopic and
            // teamDelegate below both look it up there and find nothing in an empty list.
            rozi::test::runTask(controller.reload());
            ASSERT_TRUE(controller.topicById(QStringLiteral("t1")));

            Scripted app;
            int listings = 0;
            // Watches the delegate without keeping it alive. expired() therefore tells whether the
            // screen still holds it, which a shared_ptr here would hide.
            std::weak_ptr<SharedTopicDelegate> made;
            const Json ben = Json::object({{"id", "ben/s2"}, {"firestore_id", "s2"}, {"owner_id", "ben"}, {"title", "Retro"}, {"date", nullptr}});
            TopicDetailsTwin e = app.environment();
            e.currentUid = [] { return QStringLiteral("ann"); };
            e.teamTopic = [&](QString id) -> std::optional<Topic> {
                const std::optional<SharedTopic> topic = controller.topicById(id);
                // A passing delegate, made just to turn the shared topic into the Topic that the
                // screen shows. The one that lives as long as the visit comes from teamDelegate.
                return topic ? std::optional(SharedTopicDelegate(&controller, *topic).presentation()) : std::nullopt;
            };
            e.teamDelegate = [&](QString id) -> std::shared_ptr<SharedTopicDelegate> {
                const std::optional<SharedTopic> topic = controller.topicById(id);
                auto delegate = topic ? std::make_shared<SharedTopicDelegate>(&controller, *topic) : nullptr;
                made = delegate;
                return delegate;
            };
            e.loadTeamSessions = [&](QString, std::shared_ptr<topics::TeamTopicVisit>) -> QCoro::Task<std::vector<Json>> {
                ++listings;
                // The first listing has to succeed so that the screen opens with a session. In the
                // runs that lose the topic while listing, the second one waits half a second and
                // then fails, after the loss.
                if (listing && listings > 1) {
                    co_await Clock::instance().sleep(500ms);
                    throw std::runtime_error("unavailable");
                }
                co_return std::vector<Json>{ben};
            };
            e.teamSessionReadOnly = [](QString, const Json &) { return true; };
            e.hydrateTeamSession = [&](QString, Json s) -> QCoro::Task<std::optional<Json>> {
                // In the hydrating runs the full form arrives 500 ms after the selection and thus
                // after the loss; otherwise it is there before anything is lost.
                const auto wait = hydrating ? 500ms : 0ms;
                co_await Clock::instance().sleep(wait);
                s["_team_read_only"] = true;
                s["recap"] = "Shipped it.";
                s["user_todos"] = Json::array({Json{{"id", "a"}, {"text", "Send the budget"}}});
                co_return s;
            };
            // On the heap, so the test can end the screen before the clock and the controller go
            // and then look at what is left.
            auto screen = std::make_unique<TopicDetailsOverlayState>(std::move(e));
            screen->setWindowWidth(1600);
            screen->setTopicKey(QStringLiteral("team:t1"));
            clock->advance(10ms);
            ASSERT_FALSE(made.expired()) << "one delegate for the visit";
            ASSERT_EQ(titles(*screen), QStringList{"Retro"});
            // Kept from before the loss: the blank topic that replaces the lost one has to carry
            // the same creation time.
            const QDateTime createdAt = screen->currentTopic().createdAt;
            screen->selectSessionAt(0);
            clock->advance(10ms);
            ASSERT_TRUE(screen->hasSelectedSession());
            // While the full form is still on its way there are no to-dos to check yet.
            if (!hydrating) ASSERT_FALSE(screen->readOnlySessionTodoRows().isEmpty());
            EXPECT_FALSE(screen->teamTopicGone());
            if (listing) {
                // Started but not waited for: the listing has to be still running when the topic
                // is lost.
                fireAndForget(screen->loadSessions(), QStringLiteral("listing"));
                ASSERT_TRUE(screen->isLoadingSessions());
            }

            way.lose(controller, access, listed);
            // One second covers both waits of 500 ms, so a late full form or a late failure has
            // arrived by the time of the checks and must have been dropped.
            clock->advance(1s);
            EXPECT_TRUE(screen->teamTopicGone());
            EXPECT_TRUE(screen->sessions().empty());
            EXPECT_FALSE(screen->hasSelectedSession()) << "no late hydration brings a session back";
            EXPECT_TRUE(screen->readOnlySessionView().isEmpty());
            EXPECT_TRUE(screen->readOnlySessionTodoRows().isEmpty());
            EXPECT_TRUE(screen->topicView().value("name").toString().isEmpty());
            EXPECT_EQ(screen->currentTopic().createdAt, createdAt) << "a blank topic of the same creation time";
            EXPECT_EQ(screen->currentTopic().userId, QStringLiteral("ann")) << "the member it was opened for";
            EXPECT_TRUE(screen->currentTopic().orgId.has_value()) << "still a team topic: no history merge or statistics";
            EXPECT_TRUE(screen->overview()->response() == std::nullopt && screen->overview()->overviewText().isEmpty());
            EXPECT_TRUE(screen->chat()->items().empty());
            EXPECT_FALSE(screen->isLoadingSessions());
            EXPECT_TRUE(toasts.texts().isEmpty()) << "nothing is told";

            const int before = listings;
            // Asking for a load once more has to end without a new listing, which the unchanged
            // count shows.
            rozi::test::runTask(screen->loadSessions());
            EXPECT_EQ(listings, before) << "nothing of the lost topic is read again";
            QSignalSpy topicChanges(screen.get(), &TopicDetailsOverlayState::topicChanged);
            ASSERT_FALSE(made.expired());
            // lock() holds the delegate just for this statement, so it does not keep it alive for
            // the check at the end.
            made.lock()->pruneStaleOverlay();  // a second report changes nothing
            EXPECT_EQ(topicChanges.count(), 0);
            EXPECT_TRUE(screen->teamTopicGone());
            screen.reset();
            clock->advance(1s);
            EXPECT_TRUE(made.expired()) << "a closed screen lets its delegate go";
        }
    }
}

// The member's own session of a team topic, shown in the embedded session details screen, gets a
// removal for that screen's menu; it goes the same road as the panel's and closes the session once
// it left. Read-only sessions (the panel has its own menu) and own topics get none.
TEST(TopicDetailsTeamPanel, TheEmbeddedDetailsOfTheMembersOwnSessionMayTakeItOutOfTheTopic) {
    ScopedVirtualClock clock;
    rozi::test::ToastCapture toasts;
    Topic team;
    team.firestoreId = QStringLiteral("t1");
    team.orgId = QStringLiteral("acme");
    team.name = QStringLiteral("Launch");
    Scripted app;
    int listings = 0;
    QStringList removals;
    bool removalFails = false, removalAnswer = true;
    const Json ben = Json::object({{"id", "ben/s2"}, {"firestore_id", "s2"}, {"owner_id", "ben"}, {"title", "Retro"}, {"date", nullptr}});
    const Json ann = Json::object({{"id", "ann/s1"}, {"firestore_id", "s1"}, {"owner_id", "ann"}, {"title", "Kickoff"}, {"date", nullptr}});
    const Json annHere = Json::object({{"id", "ann/s4"}, {"firestore_id", "s4"}, {"owner_id", "ann"}, {"title", "Planning"}, {"date", nullptr}});
    TopicDetailsTwin e = app.environment();
    e.currentUid = [] { return QStringLiteral("ann"); };
    e.teamTopic = [&](QString) -> std::optional<Topic> { return team; };
    e.loadTeamSessions = [&](QString, std::shared_ptr<topics::TeamTopicVisit>) -> QCoro::Task<std::vector<Json>> {
        ++listings;
        co_return std::vector<Json>{ben, ann, annHere};
    };
    // s1 may not be changed on this device (read-only panel), s4 may (embedded details).
    e.teamSessionReadOnly = [](QString, const Json &s) { return s.value("firestore_id", std::string()) != "s4"; };
    e.hydrateTeamSession = [](QString, Json s) -> QCoro::Task<std::optional<Json>> {
        // Turns the listing's id "ann/s4" into a number, as a session stored on this device has
        // one. The cloud id stays "s4", so list and selection still name the same session.
        if (s.value("firestore_id", std::string()) == "s4") s["id"] = 4;  // the stored row's local id
        co_return s;
    };
    e.canRemoveTeamSession = [](QString, const Json &s) { return s.value("owner_id", std::string()) == "ann"; };
    e.removeTeamSession = [&](QString topicId, Json s) -> QCoro::Task<bool> {
        EXPECT_EQ(topicId, QStringLiteral("t1"));
        removals << QString::fromStdString(s.value("firestore_id", std::string()));
        if (removalFails) throw std::runtime_error("refused");
        co_return removalAnswer;
    };
    TopicDetailsOverlayState screen(std::move(e));
    screen.setWindowWidth(1600);
    screen.setTopicKey(QStringLiteral("team:t1"));
    clock->advance(10ms);
    ASSERT_EQ(titles(screen), (QStringList{"Retro", "Kickoff", "Planning"}));

    for (int index : {0, 1}) {
        SCOPED_TRACE(index == 0 ? "a teammate's session" : "the member's own, read-only here");
        screen.selectSessionAt(index);
        clock->advance(10ms);
        ASSERT_TRUE(screen.hasSelectedSession());
        // Two reasons for none: Ben's session is not the member's to remove, and her own s1 is
        // shown in the read-only panel, which has its own menu.
        EXPECT_EQ(screen.selectedSessionRemoval(), nullptr);
    }

    // An answer of false without an exception is not a refusal: the session was no longer in the
    // topic. The removal reports false, yet the session closes and the list is read again, as
    // after a success, and nothing is told.
    const struct {
        const char *name;
        bool fails;
        bool answer;
        bool removed;
        QStringList toasts;
    } cases[] = {
        {"the removal is refused", true, true, false, {QStringLiteral("Error: Could not update topic assignment. Please try again.")}},
        {"the session had left the topic meanwhile", false, false, false, {}},
        {"the removal goes through", false, true, true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        toasts.reset();
        removalFails = c.fails;
        removalAnswer = c.answer;
        // Selected anew in each round, because two of the three outcomes end the selection. The
        // scripted listing still returns all three rows, so index 2 stays valid after a removal.
        screen.selectSessionAt(2);
        clock->advance(10ms);
        ASSERT_FALSE(screen.selectedSessionReadOnly());
        SessionDetailsOverlayHost host;
        // Passes the screen's removal to the host as the embedded details get it, so what runs
        // below is the host's menu entry and not a direct call to the topic screen.
        host.setTeamTopicRemoval(screen.selectedSessionRemoval());
        const SessionDetailsOverlayInputs inputs = host.builtInputs();
        ASSERT_TRUE(inputs.onRemoveFromTeamTopic) << "the embedded screen's menu offers the removal";
        const int before = listings;
        EXPECT_EQ(rozi::test::runTask(inputs.onRemoveFromTeamTopic()), c.removed);
        EXPECT_EQ(removals.last(), QStringLiteral("s4"));
        EXPECT_EQ(toasts.texts(), c.toasts);
        EXPECT_EQ(screen.hasSelectedSession(), c.fails) << "only a refusal keeps the session open";
        // A refused removal leaves the list as it was; the two other outcomes read it once more.
        EXPECT_EQ(listings, c.fails ? before : before + 1);
        EXPECT_EQ(screen.selectedSessionRemoval() != nullptr, c.fails) << "nothing selected, nothing to remove";
    }

    app.own = {row(1, "c1", "Weekly sync", "2026-12-20T10:00:00.000")};
    // The same screen now opens an own topic, so this also shows that nothing of the team topic's
    // removal is carried over.
    screen.open(ownTopic());
    clock->advance(10ms);
    screen.selectSessionAt(0);
    clock->advance(10ms);
    ASSERT_TRUE(screen.hasSelectedSession());
    EXPECT_EQ(screen.selectedSessionRemoval(), nullptr) << "an own topic's session has no team topic to leave";
}

// A list and a JSON text are read with different strictness. A stored list drops elements that are
// not objects and keeps the rest, while a text with one such element gives nothing and is logged.
// Other shapes, such as a number or an object in text form, count as no to-dos without a word.
TEST(TopicDetailsTeamPanel, StoredToDosOfEveryShapeReadAsTheirMapsOrNone) {
    const struct {
        const char *name;
        Json stored;
        QStringList texts;
        bool warns;
    } cases[] = {
        {"absent", Json(), {}, false},
        {"a JSON text", Json(R"([{"text":"a"},{"text":"b"}])"), {"a", "b"}, false},
        {"a list with an element of another kind", Json::array({Json{{"text", "a"}}, 3, Json{{"text", "b"}}}), {"a", "b"}, false},
        {"a JSON text with an element of another kind", Json(R"([{"text":"a"},3])"), {}, true},
        {"an empty text", Json(""), {}, false},
        {"a JSON text that is not a list", Json(R"({"text":"a"})"), {}, false},
        {"a text that is not JSON", Json("[{"), {}, true},
        {"a number", Json(4), {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rozi::test::ScopedLogCapture logs;
        Json session = Json::object();
        // For the case "absent" the key is left out entirely instead of being stored as null.
        if (!c.stored.is_null()) session["user_todos"] = c.stored;
        QStringList texts;
        for (const Json &todo : TopicDetailsOverlayState::readSessionTodos(session)) texts << QString::fromStdString(todo.value("text", std::string()));
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(logs->contains(QStringLiteral("Failed to parse user_todos in topic session detail")), c.warns);
    }
}

TEST(TopicDetailsDeletion, ClosesOnlyAfterTheStoreDeleted) {
    ScopedVirtualClock clock;
    // One capture serves both rounds, so it is emptied at the start of each.
    rozi::test::ToastCapture toasts;
    for (bool deleted : {false, true}) {
        toasts.reset();
        Scripted app;
        app.deleteAnswer = deleted;
        TopicDetailsOverlayState screen(app.environment());
        int closes = 0;
        QObject::connect(&screen, &TopicDetailsOverlayState::closeRequested, [&] { ++closes; });
        screen.open(ownTopic());
        clock->advance(10ms);
        screen.deleteTopic();
        clock->advance(10ms);
        EXPECT_EQ(app.deletes, 1);
        // A store that answers false leaves the screen open and tells no success. In both cases
        // one deletion was asked for and the loading state has ended.
        EXPECT_EQ(closes, deleted ? 1 : 0);
        EXPECT_FALSE(screen.isLoading());
        EXPECT_EQ(toasts.texts(), deleted ? QStringList{QStringLiteral("Success: Topic \"Budget planning\" deleted.")} : QStringList());
    }
}

}  // namespace

// Editing and deleting a to-do from the to-dos tab store the session's whole list, fetched afresh;
// a to-do the stored list no longer holds at its place is left alone, and a failed store keeps
// the screen as it was and says so.
TEST(TopicDetailsTodos, EditsAndDeletionsStoreTheFetchedListOrChangeNothing) {
    // The second to-do has no id, so the tab names it by its session and its place:
    // "__topic_todo__a:index:1" is index 1 in the list of session "a". Such a name is worth
    // something just as long as the same text still stands there.
    const Json memoryTodos = Json::array({{{"id", "t1"}, {"text", "Send the budget"}}, {{"text", "Book the room"}}});
    struct TodoCase {
        const char *name;
        std::function<void(TopicTodosTabModel &)> act;
        Json storedTodos;  // the list the fetched session holds
        bool storeFails;
        // The whole list expected in the store. None means that the store was not written at all,
        // be it by a failure or because the to-do was no longer there.
        std::optional<Json> written;  // the list stored, none when nothing is
        QStringList toasts;
        std::vector<QString> clearedOverrides;
    };
    // The fetched list has another text at index 1 than the screen. Deleting by place would hit a
    // to-do the user has not seen, so the third case expects no write, and no message either.
    const Json withTextChanged = Json::array({{{"id", "t1"}, {"text", "Send the budget"}}, {{"text", "Book the hall"}}});
    const TodoCase cases[] = {
        {"delete with id", [](TopicTodosTabModel &m) { m.deleteTodo(QStringLiteral("t1")); }, memoryTodos, false,
         Json::array({{{"text", "Book the room"}}}), {}, {}},
        {"delete id-less, still in place", [](TopicTodosTabModel &m) { m.deleteTodo(QStringLiteral("__topic_todo__a:index:1")); },
         memoryTodos, false, Json::array({{{"id", "t1"}, {"text", "Send the budget"}}}), {}, {}},
        {"delete id-less, text changed elsewhere", [](TopicTodosTabModel &m) { m.deleteTodo(QStringLiteral("__topic_todo__a:index:1")); },
         withTextChanged, false, std::nullopt, {}, {}},
        {"edit with id", [](TopicTodosTabModel &m) { m.updateTodo(QStringLiteral("t1"), QStringLiteral("Send the final budget"), QStringLiteral("Friday")); },
         memoryTodos, false,
         Json::array({{{"id", "t1"}, {"text", "Send the final budget"}, {"dueDate", "Friday"}}, {{"text", "Book the room"}}}), {},
         {QStringLiteral("t1")}},
        {"delete whose store fails", [](TopicTodosTabModel &m) { m.deleteTodo(QStringLiteral("t1")); }, memoryTodos, true,
         std::nullopt, {QStringLiteral("Error: Failed to save to-do deletion.")}, {}},
        {"edit of a list that cannot be read", [](TopicTodosTabModel &m) { m.updateTodo(QStringLiteral("t1"), QStringLiteral("x"), QString()); },
         Json("[{not json"), false, std::nullopt, {QStringLiteral("Error: Failed to save to-do update.")}, {}},
    };
    for (const TodoCase &c : cases) {
        ScopedVirtualClock clock;
        rozi::test::ToastCapture toasts;
        Json session = row(1, "a", "Weekly sync", "2026-03-02T10:00:00.000");
        session["user_todos"] = memoryTodos.dump();
        std::vector<Json> written;
        std::vector<QString> cleared;
        TopicDetailsTwin e;
        e.loadOwnSessions = [session](Topic, TopicDetailsOverlayState::PageCallback) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
            TopicDetailsOverlayState::SessionLoad load;
            load.rows = {session};
            load.complete = true;
            co_return load;
        };
        // A list is stored as its JSON text. A case that gives a text is passed on unchanged,
        // which is how "[{not json" reaches the screen as something that cannot be parsed.
        const Json stored = c.storedTodos.is_string() ? c.storedTodos : Json(c.storedTodos.dump());
        e.fullSession = [session, stored](std::optional<qint64>, std::optional<QString>, std::optional<QString>) -> QCoro::Task<std::optional<Json>> {
            Json full = session;
            // The fetched list may differ from the one the screen holds, and the change has to be
            // worked into this one. Writing the screen's copy would undo what was changed
            // elsewhere.
            full["user_todos"] = stored;
            co_return full;
        };
        const bool fails = c.storeFails;
        e.updateUserTodos = [&written, fails](QVariant sessionId, Json todos) -> QCoro::Task<void> {
            // The store is addressed by the local id as a number, although the session has a cloud
            // id as well.
            EXPECT_EQ(sessionId, QVariant::fromValue<qint64>(1));
            if (fails) throw std::runtime_error("disk full");
            written.push_back(todos);
            co_return;
        };
        e.clearTodoDueDateOverride = [&cleared](QVariant, QString todoId) -> QCoro::Task<void> {
            cleared.push_back(todoId);
            co_return;
        };
        TopicDetailsOverlayState state(std::move(e));
        state.setWindowWidth(1000);
        state.open(ownTopic());
        clock->advance(10ms);
        state.selectTab(QStringLiteral("todos"));
        clock->advance(10ms);
        // The flattened list holds one header for the session and a row for each of its two
        // to-dos, thus three items.
        ASSERT_EQ(state.todos()->items().size(), 3) << c.name << ": the meeting's header and its two to-dos";

        c.act(*state.todos());
        clock->advance(10ms);
        if (c.written) {
            ASSERT_EQ(written.size(), 1u) << c.name;
            EXPECT_EQ(written.front(), *c.written) << c.name;
            // After a write the screen holds the new list as a JSON array. With nothing written it
            // still holds the text it was loaded with, which the other branch compares unchanged.
            EXPECT_EQ(state.sessions().front()["user_todos"], *c.written) << c.name << ": the screen shows what was stored";
        } else {
            EXPECT_TRUE(written.empty()) << c.name;
            EXPECT_EQ(state.sessions().front()["user_todos"], memoryTodos.dump()) << c.name << ": nothing changed";
        }
        EXPECT_EQ(toasts.texts(), c.toasts) << c.name;
        // An edit that was stored also drops the due date override of that to-do, by its id. A
        // deletion, a failed store and an unreadable list leave the overrides alone.
        EXPECT_EQ(cleared, c.clearedOverrides) << c.name;
    }
}

namespace {

// The row of the to-do `id` in the tab's flattened list.
QVariantMap todoRow(const TopicTodosTabModel &model, const QString &id) {
    for (const QVariant &item : model.items()) {
        const QVariantMap m = item.toMap();
        if (m.value("type") == "row" && m.value("todo").toMap().value("id") == id) return m;
    }
    // An id that is not in the list gives an empty map, whose flags all read as false.
    return {};
}

TEST(TopicDetailsTodos, AnExportSendsTheToDoOnceAndTheRowShowsItExported) {
    struct ExportCase {
        const char *name;
        QString todoId;  // the row's id
        QString uid;
        // What the export answers. True marks the to-do as exported, false leaves it unmarked
        // without a message, and none throws and ends in an error message.
        std::optional<bool> answer;  // none: the export throws
        bool accountChangesMeanwhile;
        int wantCalls;
        bool wantExported;
        QStringList toasts;
    };
    const ExportCase cases[] = {
        {"sent", "t1", "u1", true, false, 1, true, {}},
        {"not sent", "t1", "u1", false, false, 1, false, {}},
        {"the export fails", "t1", "u1", std::nullopt, false, 1, false, {QStringLiteral("Error: Error exporting: webhook down")}},
        {"nobody signed in", "t1", "", true, false, 0, false, {QStringLiteral("Error: Could not export to-do. Missing required information.")}},
        {"a to-do without an id", "__topic_todo__a:index:1", "u1", true, false, 0, false, {}},
        {"another account meanwhile", "t1", "u1", true, true, 1, false, {}},
    };
    for (const ExportCase &c : cases) {
        ScopedVirtualClock clock;
        rozi::test::ToastCapture toasts;
        Json session = row(1, "a", "Weekly sync", "2026-03-02T10:00:00.000");
        const Json todos = Json::array({{{"id", "t1"}, {"text", "Send the budget"}, {"dueDate", "Friday"}}, {{"text", "Book the room"}}});
        session["user_todos"] = todos.dump();
        // Shared between currentUid and the running export, so the export can change the account
        // during its own wait, just before it answers.
        auto uid = std::make_shared<QString>(c.uid);
        struct Call {
            std::optional<QString> cloudId;
            QVariant storeId;
            Json todo;
            QString userId;
        };
        auto calls = std::make_shared<std::vector<Call>>();
        TopicDetailsTwin e;
        e.loadOwnSessions = [session](Topic, TopicDetailsOverlayState::PageCallback) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
            TopicDetailsOverlayState::SessionLoad load;
            load.rows = {session};
            load.complete = true;
            co_return load;
        };
        e.currentUid = [uid] { return *uid; };
        const std::optional<bool> answer = c.answer;
        const bool switchAccount = c.accountChangesMeanwhile;
        e.exportSingleTodo = [calls, answer, uid, switchAccount](std::optional<QString> cloudId, QVariant storeId, Json todo,
                                                                 QString userId) -> QCoro::Task<bool> {
            // Recorded before the wait, so a second press that got through would show as a second
            // call.
            calls->push_back({cloudId, storeId, todo, userId});
            co_await Clock::instance().sleep(1s);
            // In the last case the export succeeds, but for an account that is no longer signed
            // in. The mark must not be set, which is why that case expects one call and no
            // exported to-do.
            if (switchAccount) *uid = QStringLiteral("u2");
            if (!answer) throw std::runtime_error("webhook down");
            co_return *answer;
        };
        TopicDetailsOverlayState state(std::move(e));
        state.setWindowWidth(1000);
        state.open(ownTopic());
        clock->advance(10ms);
        state.selectTab(QStringLiteral("todos"));
        clock->advance(10ms);
        EXPECT_TRUE(todoRow(*state.todos(), "t1").value("canExport").toBool()) << c.name;
        // Without an id the to-do offers no export. Asking for it by its place all the same sends
        // nothing, as the fifth case shows.
        EXPECT_FALSE(todoRow(*state.todos(), "__topic_todo__a:index:1").value("canExport").toBool()) << c.name;

        state.todos()->exportTodo(c.todoId);
        if (c.wantCalls > 0) {
            // The running export shows on the row before the clock moves, and exactly while it
            // shows, a second press is ignored.
            EXPECT_TRUE(todoRow(*state.todos(), "t1").value("todo").toMap().value("exporting").toBool()) << c.name;
            state.todos()->exportTodo(c.todoId);  // a second press while the first runs sends nothing
        }
        clock->advance(1s);
        clock->advance(10ms);

        ASSERT_EQ(int(calls->size()), c.wantCalls) << c.name;
        if (c.wantCalls > 0) {
            EXPECT_EQ(calls->front().cloudId, QStringLiteral("a")) << c.name;
            EXPECT_EQ(calls->front().storeId, QVariant::fromValue<qint64>(1)) << c.name;
            // The whole stored to-do is sent, with its due date and without the screen's own marks
            // such as "exporting".
            EXPECT_EQ(calls->front().todo, todos[0]) << c.name;
            EXPECT_EQ(calls->front().userId, QStringLiteral("u1")) << c.name;
        }
        const QVariantMap shown = todoRow(*state.todos(), "t1").value("todo").toMap();
        EXPECT_FALSE(shown.value("exporting").toBool()) << c.name;
        EXPECT_EQ(shown.value("exported").toBool(), c.wantExported) << c.name;
        const Json &held = state.sessions().front()["user_todos"];
        // The screen may hold the list as JSON text, as it was loaded, or as an array after a
        // change, so both are read.
        const Json list = held.is_string() ? Json::parse(held.get<std::string>()) : held;
        EXPECT_EQ(list[0].value("is_exported", false), c.wantExported) << c.name << ": the screen's copy carries the mark";
        EXPECT_EQ(list[1], todos[1]) << c.name;
        EXPECT_EQ(toasts.texts(), c.toasts) << c.name;
    }
}

}  // namespace

namespace {

// Each wait of the screen that ends after another account signed in leaves the screen as it was
// and tells nothing.
TEST(TopicDetailsLoading, WaitsThatEndAfterAnotherAccountSignedInChangeNothing) {
    struct Case {
        const char *name;
        // Starts the wait; the account changes 100 virtual ms later and the wait ends at 1 s.
        std::function<void(TopicDetailsOverlayState &)> start;
        // Makes the listing itself the wait that ends too late. The other cases load at once and
        // start their wait on a filled screen.
        bool loadsLate;
        std::function<void(const TopicDetailsOverlayState &)> check;
    };
    const Case cases[] = {
        {"the session load", [](TopicDetailsOverlayState &) {}, true,
         [](const TopicDetailsOverlayState &s) { EXPECT_TRUE(s.sessions().empty()); }},
        {"a session's full form", [](TopicDetailsOverlayState &s) { s.selectSessionAt(0); }, false,
         [](const TopicDetailsOverlayState &s) {
             // Either outcome is fine, no selection or the bare list row; what must not appear is
             // the full form that was fetched for the first account.
             EXPECT_FALSE(s.selectedSession() && (*s.selectedSession())["title"] == "full a") << "the other account's session is not shown";
         }},
        {"a tick whose store fails", [](TopicDetailsOverlayState &s) { s.todos()->toggleTodo(QStringLiteral("t1"), true); }, false,
         [](const TopicDetailsOverlayState &) {}},
    };
    for (const Case &c : cases) {
        ScopedVirtualClock clock;
        rozi::test::ToastCapture toasts;
        Scripted app;
        Json weekly = row(1, "a", "Weekly sync", "2026-03-02T10:00:00.000");
        weekly["user_todos"] = Json::array({{{"id", "t1"}, {"text", "Send the budget"}, {"completed", false}}}).dump();
        app.own = {weekly};
        app.hydration["a"] = {1s, true};
        auto uid = std::make_shared<QString>(QStringLiteral("u1"));
        TopicDetailsTwin e = app.environment();
        e.currentUid = [uid] { return *uid; };
        if (c.loadsLate)
            e.loadOwnSessions = [weekly](Topic, TopicDetailsOverlayState::PageCallback) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
                co_await Clock::instance().sleep(1s);
                TopicDetailsOverlayState::SessionLoad load;
                load.rows = {weekly};
                // Makes the check for silence mean something: without the change of account this
                // load would tell an error, so no message proves that its end was ignored.
                load.partial = true;  // would also tell "Error Loading Sessions"
                co_return load;
            };
        // The tick's write fails after a second, by which time the account has changed. Nothing
        // may be told about it to the member signed in now.
        e.setTodoCompletion = [](QVariant, QString, bool) -> QCoro::Task<void> {
            co_await Clock::instance().sleep(1s);
            throw std::runtime_error("disk full");
        };
        TopicDetailsOverlayState state(std::move(e));
        state.setWindowWidth(1600);
        state.open(ownTopic());
        clock->advance(10ms);
        state.selectTab(QStringLiteral("todos"));
        c.start(state);
        clock->advance(100ms);
        *uid = QStringLiteral("u2");
        // Two seconds on top of the first 110 ms are well past the one second that the waits last.
        clock->advance(2s);
        c.check(state);
        EXPECT_TRUE(toasts.texts().isEmpty()) << c.name << ": " << toasts.texts().join(" | ").toStdString();
    }
}

}  // namespace

namespace {

// A change made in the To-Dos tab reaches the session panel beside the list (bound as the screen's
// QML binds it), so a later edit in the panel writes a list that keeps that change, and keeps the
// panel's own earlier tick of another to-do too.
TEST(TopicDetailsTodos, AChangeInTheTabStaysWhenThePanelBesideItWritesTheListLater) {
    const Json todos = Json::array({{{"id", "t1"}, {"text", "Send the budget"}, {"completed", false}},
                                    {{"id", "t2"}, {"text", "Book the room"}, {"completed", false}}});
    struct PanelCase {
        const char *name;
        std::function<void(TopicTodosTabModel &)> act;
        // The field of t1 that the tab's change sets. It is checked twice: in what the panel
        // shows, and in the list that the panel writes later for another to-do.
        const char *field;  // of t1, in the panel's later write
        Json value;
    };
    const PanelCase cases[] = {
        {"tick", [](TopicTodosTabModel &m) { m.toggleTodo(QStringLiteral("t1"), true); }, "completed", Json(true)},
        {"export", [](TopicTodosTabModel &m) { m.exportTodo(QStringLiteral("t1")); }, "is_exported", Json(true)},
        {"edit", [](TopicTodosTabModel &m) { m.updateTodo(QStringLiteral("t1"), QStringLiteral("Send the final budget"), QString()); },
         "text", Json("Send the final budget")},
    };
    for (const PanelCase &c : cases) {
        ScopedVirtualClock clock;
        Json session = row(1, "a", "Weekly sync", "2026-03-02T10:00:00.000");
        session["user_todos"] = todos.dump();
        session["transcript"] = "words";
        // The store as the tab's writes leave it: its full form is read before a whole-list write.
        auto stored = std::make_shared<Json>(session);
        TopicDetailsTwin e;
        e.loadOwnSessions = [session](Topic, TopicDetailsOverlayState::PageCallback) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
            TopicDetailsOverlayState::SessionLoad load;
            load.rows = {session};
            load.complete = true;
            co_return load;
        };
        e.fullSession = [stored](std::optional<qint64>, std::optional<QString>, std::optional<QString>) -> QCoro::Task<std::optional<Json>> {
            std::optional<Json> full = *stored;
            co_return full;
        };
        e.setTodoCompletion = [](QVariant, QString, bool) -> QCoro::Task<void> { co_return; };
        // Stores the list as JSON text, the form in which it was loaded, so the next fullSession
        // returns the tab's last write.
        e.updateUserTodos = [stored](QVariant, Json list) -> QCoro::Task<void> {
            (*stored)["user_todos"] = list.dump();
            co_return;
        };
        e.clearTodoDueDateOverride = [](QVariant, QString) -> QCoro::Task<void> { co_return; };
        e.currentUid = [] { return QStringLiteral("u1"); };
        e.exportSingleTodo = [](std::optional<QString>, QVariant, Json, QString) -> QCoro::Task<bool> { co_return true; };
        TopicDetailsOverlayState state(std::move(e));
        state.setWindowWidth(1000);
        state.open(ownTopic());
        clock->advance(10ms);
        state.selectSessionAt(0);
        clock->advance(10ms);
        ASSERT_TRUE(state.hasSelectedSession()) << c.name;

        // The panel's own store, separate from `stored` above: what the tab writes does not appear
        // in it. The tab's change can therefore reach the panel just through the session that the
        // screen hands over.
        rozi::test::ScriptedSources sources;
        sources.fullByKey[QStringLiteral("a")] = session;
        sources.rows[1] = session;
        SessionDetailsOverlayHost panel;
        panel.setSources(&sources);
        panel.setSession(state.selectedSessionView());
        // This binding is what is being tested: the screen has to report the change of its
        // selected session, or the panel would keep its old list and write it back.
        QObject::connect(&state, &TopicDetailsOverlayState::selectedSessionChanged, &panel,
                         [&] { panel.setSession(state.selectedSessionView()); });
        // A QML engine would make this call; here the test makes it, after the sources and the
        // session have been set.
        panel.componentComplete();
        ASSERT_TRUE(panel.overlay()) << c.name;
        // The panel loads through the event loop, so the test waits until both to-dos are there
        // instead of advancing the clock.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return panel.overlay()->userTodos().size() == 2; })) << c.name;
        SessionDetailsOverlayScreen &overlay = *panel.overlay();
        // The panel's own tick of t2 first: the screen's copy of the session does not know it.
        rozi::test::runTask(overlay.handleToggleComplete(QStringLiteral("t2"), true));

        state.selectTab(QStringLiteral("todos"));
        clock->advance(10ms);
        c.act(*state.todos());
        clock->advance(10ms);
        ASSERT_EQ(overlay.userTodos().at(0).value(c.field, Json()), c.value) << c.name << ": the panel shows the tab's change";

        // Drops the record of the tick of t2, so the search below finds the write that the edit
        // causes.
        sources.todoWrites.clear();
        rozi::test::runTask(overlay.handleUpdateTodo(QStringLiteral("t2"), QStringLiteral("Book the hall"), Json()));
        // An edit of a text writes the whole list, recorded as "list". This is the write that
        // could undo the tab's change to t1, although the edit is about t2.
        const auto write = std::find_if(sources.todoWrites.begin(), sources.todoWrites.end(),
                                        [](const auto &w) { return w.op == QStringLiteral("list"); });
        ASSERT_NE(write, sources.todoWrites.end()) << c.name;
        ASSERT_EQ(write->value.size(), 2u) << c.name;
        EXPECT_EQ(write->value[0].value(c.field, Json()), c.value) << c.name << ": the tab's change is written back, not undone";
        // The screen's copy of the session did not know this tick, so taking over its list must
        // not have reset it in the panel.
        EXPECT_EQ(write->value[1].value("completed", Json()), Json(true)) << c.name << ": the panel's own tick stays";
        EXPECT_EQ(write->value[1].value("text", Json()), "Book the hall") << c.name;
    }
}

}  // namespace

namespace {

// A tick whose own write fails while a whole-list write of the session panel stored it meanwhile:
// the stored list gets the old value back, so what is stored matches the rolled-back screen. When
// nothing stored the tick, nothing more is written.
TEST(TopicDetailsTodos, AFailedTickThatAWholeListWriteStoredMeanwhileIsPutBackInTheStore) {
    const Json todos = Json::array({{{"id", "t1"}, {"text", "Send the budget"}, {"completed", false}},
                                    {{"id", "t2"}, {"text", "Book the room"}, {"completed", false}}});
    for (const bool panelWroteMeanwhile : {true, false}) {
        SCOPED_TRACE(panelWroteMeanwhile ? "the panel wrote its list meanwhile" : "nothing else wrote");
        ScopedVirtualClock clock;
        Json session = row(1, "a", "Weekly sync", "2026-03-02T10:00:00.000");
        session["user_todos"] = todos.dump();
        auto stored = std::make_shared<Json>(session);
        auto writes = std::make_shared<std::vector<Json>>();
        TopicDetailsTwin e;
        e.loadOwnSessions = [session](Topic, TopicDetailsOverlayState::PageCallback) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
            TopicDetailsOverlayState::SessionLoad load;
            load.rows = {session};
            load.complete = true;
            co_return load;
        };
        e.fullSession = [stored](std::optional<qint64>, std::optional<QString>, std::optional<QString>) -> QCoro::Task<std::optional<Json>> {
            std::optional<Json> full = *stored;
            co_return full;
        };
        // The completion's own write fails after a second; meanwhile the panel may save its whole
        // list, which holds the tick it was handed.
        e.setTodoCompletion = [stored, panelWroteMeanwhile](QVariant, QString, bool) -> QCoro::Task<void> {
            // Plays the panel's write while the tick's own write is under way: it stores the tick
            // of t1, which is about to fail, and a new text for t2. Putting the tick back must
            // undo the first and keep the second.
            if (panelWroteMeanwhile) {
                Json list = Json::parse((*stored)["user_todos"].get<std::string>());
                list[0]["completed"] = true;
                list[1]["text"] = "Book the big room";
                (*stored)["user_todos"] = list.dump();
            }
            co_await Clock::instance().sleep(1s);
            throw std::runtime_error("cloud write refused");
        };
        e.updateUserTodos = [stored, writes](QVariant, Json list) -> QCoro::Task<void> {
            writes->push_back(list);
            (*stored)["user_todos"] = list.dump();
            co_return;
        };
        e.currentUid = [] { return QStringLiteral("u1"); };
        TopicDetailsOverlayState state(std::move(e));
        state.setWindowWidth(1000);
        state.open(ownTopic());
        clock->advance(10ms);
        state.selectTab(QStringLiteral("todos"));
        clock->advance(10ms);
        // The entry's name joins the session, the kind of reference and the id. A to-do without an
        // id would have "index" and its place there instead.
        ASSERT_TRUE(state.todos()->entry(QStringLiteral("a:id:t1")));

        state.todos()->toggleTodo(QStringLiteral("t1"), true);
        clock->advance(1s);
        // The write that puts the value back may come after the failure through the event loop, so
        // it is waited for. With no write of the panel the condition holds at once, and the checks
        // below run straight away.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !panelWroteMeanwhile || !writes->empty(); }));
        const Json storedList = Json::parse((*stored)["user_todos"].get<std::string>());
        // The default is true so that a to-do that lost its field fails the check as well; it has
        // to be stored as false.
        EXPECT_FALSE(storedList[0].value("completed", true)) << "the store holds the old value";
        if (panelWroteMeanwhile) {
            ASSERT_EQ(writes->size(), 1u);
            EXPECT_EQ(storedList[1]["text"], "Book the big room") << "the panel's other change stays";
        } else {
            EXPECT_TRUE(writes->empty()) << "nothing to put back";
        }
        const Json &shown = state.sessions().front()["user_todos"];
        const Json shownList = shown.is_string() ? Json::parse(shown.get<std::string>()) : shown;
        EXPECT_FALSE(shownList[0].value("completed", true)) << "the screen shows the old value";
    }
}

}  // namespace

// ---- sharing an own topic

// The share count the screen follows: one watch at a time, recorded with its target and stop.
struct ShareCounts {
    // Held by a shared pointer in `watches` and in the stop function. The test can still read
    // `stopped` after the screen that called it has gone.
    struct Watch {
        QString type;
        QString target;
        std::function<void(qint64)> onCount;
        bool stopped = false;
    };
    std::vector<std::shared_ptr<Watch>> watches;
    bool shareLinks = true;
    // Both callbacks hold `this`, so a ShareCounts has to outlive the screen that follows its
    // counts. Without this call the screen has no source for share counts at all, which the last
    // test uses.
    void install(TopicDetailsTwin &e) {
        e.shareLinksAvailable = [this] { return shareLinks; };
        e.watchShareCount = [this](QString type, QString target, std::function<void(qint64)> onCount) -> std::function<void()> {
            auto watch = std::make_shared<Watch>(Watch{type, target, std::move(onCount)});
            watches.push_back(watch);
            // The function returned here is how the screen ends its watch. It marks the watch and
            // leaves it in the list, so `watches` counts all that were begun and running() those
            // not yet stopped.
            return [watch] { watch->stopped = true; };
        };
    }
    int running() const {
        return int(std::count_if(watches.begin(), watches.end(), [](const auto &w) { return !w->stopped; }));
    }
};

struct InviteCase {
    // Also becomes the name of the generated test, so it must be unique and made of letters,
    // digits and underscores, as GoogleTest demands.
    const char *name;
    // Turns the common own topic into the kind that the case is about, before the screen opens it.
    std::function<void(Topic &)> shape;
    bool shareLinks;
    bool canInvite;
    const char *invitedId;   // "" when no sheet opens
    const char *watchedId;   // "" when no share count is followed
};

class TopicDetailsInvite : public ::testing::TestWithParam<InviteCase> {};

// Inviting and counting shares are separate rights. An organisation account cannot invite, yet the
// count of its own topic is still followed; for a team or an invite-shared topic neither happens.
// The cloud id is used where there is one, and an empty one counts as none, so the topic goes by
// "5".
TEST_P(TopicDetailsInvite, OpensTheSheetOnlyForAnOwnTopicWithPersonalShareLinks) {
    const InviteCase &c = GetParam();
    ScopedVirtualClock clock;
    rozi::test::ToastCapture toasts;
    Scripted app;
    ShareCounts shares;
    shares.shareLinks = c.shareLinks;
    TopicDetailsTwin e = app.environment();
    shares.install(e);
    Topic topic = ownTopic();
    c.shape(topic);
    TopicDetailsOverlayState screen(std::move(e));
    QStringList invited;
    // Id and title are joined into one text, "t5|Budget planning", so one comparison checks both
    // and that the sheet was asked for no more than once.
    QObject::connect(&screen, &TopicDetailsOverlayState::inviteRequested,
                     [&](const QString &id, const QString &title) { invited << id + u'|' + title; });
    screen.open(topic);
    clock->advance(10ms);
    EXPECT_EQ(screen.canInvite(), c.canInvite);
    screen.invite();
    EXPECT_EQ(invited, *c.invitedId ? QStringList{QString::fromUtf8(c.invitedId) + QStringLiteral("|Budget planning")} : QStringList());
    // An invitation that is not on offer is ignored without a word, even when invite() is called
    // directly.
    EXPECT_TRUE(toasts.texts().isEmpty());
    if (*c.watchedId) {
        ASSERT_EQ(shares.watches.size(), 1u);
        EXPECT_EQ(shares.watches[0]->type, QStringLiteral("topic"));
        EXPECT_EQ(shares.watches[0]->target, QString::fromUtf8(c.watchedId));
    } else {
        EXPECT_TRUE(shares.watches.empty()) << "a shared or team topic counts no outgoing shares";
    }
}

INSTANTIATE_TEST_SUITE_P(
    TopicDetailsSharing, TopicDetailsInvite,
    ::testing::Values(
        InviteCase{"own_topic_under_its_cloud_id", [](Topic &) {}, true, true, "t5", "t5"},
        InviteCase{"local_only_topic_under_its_local_id", [](Topic &t) { t.firestoreId.reset(); }, true, true, "5", "5"},
        InviteCase{"empty_cloud_id_falls_back_to_the_local_id", [](Topic &t) { t.firestoreId = QString(); }, true, true, "5", "5"},
        InviteCase{"organisation_account", [](Topic &) {}, false, false, "", "t5"},
        InviteCase{"team_topic", [](Topic &t) { t.orgId = QStringLiteral("org1"); }, true, false, "", ""},
        InviteCase{"invite_shared_topic",
                   [](Topic &t) {
                       t.isShared = true;
                       t.ownerId = QStringLiteral("owner1");
                   },
                   true, false, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TopicDetailsSharing, TheShareCountFollowsTheTopicLiveAndStopsWithTheScreen) {
    ScopedVirtualClock clock;
    Scripted app;
    ShareCounts shares;
    TopicDetailsTwin e = app.environment();
    shares.install(e);
    // On the heap, so that the test can end the screen and then look at its watch.
    auto screen = std::make_unique<TopicDetailsOverlayState>(std::move(e));
    screen->open(ownTopic());
    clock->advance(10ms);
    ASSERT_EQ(shares.watches.size(), 1u);
    EXPECT_EQ(screen->outgoingShareCount(), 0);
    EXPECT_EQ(screen->outgoingShareText(), QString()) << "no chip before the first share";
    // One has its own wording, more than one the plural, and back at 0 the text is empty again, as
    // before the first share.
    const struct {
        qint64 count;
        const char *text;
    } steps[] = {{1, "Shared with 1 person"}, {3, "Shared with 3 people"}, {0, ""}};
    for (const auto &step : steps) {
        shares.watches[0]->onCount(step.count);
        EXPECT_EQ(screen->outgoingShareCount(), int(step.count));
        EXPECT_EQ(screen->outgoingShareText(), QString::fromUtf8(step.text));
    }
    // A saved edit of the same topic keeps the one watch.
    Topic renamed = ownTopic();
    renamed.name = QStringLiteral("Budget 2027");
    // Tells the screen of the edit the way the settings tab does. The new name leaves the ids as
    // they are, so the watch need not be begun again; a second one would show in the count of
    // `watches`.
    screen->settings()->topicUpdated(renamed);
    EXPECT_EQ(shares.watches.size(), 1u);
    EXPECT_EQ(shares.running(), 1);
    screen.reset();
    EXPECT_EQ(shares.running(), 0) << "the screen's end stops following the count";
}

TEST(TopicDetailsSharing, WithoutSharingOrAnIdNothingOpensAndTheMissingIdIsReported) {
    ScopedVirtualClock clock;
    rozi::test::ToastCapture toasts;
    rozi::test::ScopedLogCapture logs;
    Scripted app;
    // ShareCounts is not installed here, so the screen opens without a watch and its share count
    // stays 0.
    TopicDetailsTwin e = app.environment();
    e.shareLinksAvailable = [] { return true; };  // no share count watch: sharing is not registered
    Topic nameless = ownTopic();
    nameless.id.reset();
    nameless.firestoreId.reset();
    TopicDetailsOverlayState screen(std::move(e));
    int invites = 0;
    QObject::connect(&screen, &TopicDetailsOverlayState::inviteRequested, [&] { ++invites; });
    screen.open(nameless);
    clock->advance(10ms);
    EXPECT_EQ(screen.outgoingShareCount(), 0);
    toasts.reset();  // the load of a topic without ids has its own toast
    screen.invite();
    // The difference from a topic that may not be shared: inviting is on offer here, but there is
    // no id to invite with, so the screen tells an error and logs which ids it had.
    EXPECT_EQ(invites, 0);
    EXPECT_EQ(toasts.texts().size(), 1);
    EXPECT_TRUE(toasts.texts().value(0).startsWith(QStringLiteral("Error: ")));
    EXPECT_TRUE(logs->lines.join('\n').contains(QStringLiteral("Topic ID unavailable for invite - id: null, firestoreId: null, platform: native")))
        << logs->lines.join('\n').toStdString();
}
