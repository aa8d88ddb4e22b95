// The dashboard: loading the signed-in user's state with account switches in between, the start,
// quick start and stop actions, the quick-start hint, the start error text, the paused-session
// restore and the first-run check, on a scripted account and virtual time.
#include "shell/shell_services.h"
#include "support/dashboard_sources_twin.h"
#include "shell/dashboard_controller.h"
#include "features/live_session/local_session_settings_controller.h"
#include "features/live_session/session_controller.h"
#include "runtime/service_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "ui/theme/toast_service.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/core/session/custom_session_type_fixture.h"
#include "app/features/meeting_types/built_in_types_fixture.h"
#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

using namespace std::chrono_literals;

namespace {

// A gate a scripted call waits on until the test opens it.
class Gate : public QObject {
    Q_OBJECT
public:
    // The flag is set before the signal, so a waiter woken by it finds the gate open and leaves
    // its loop. One that arrives later sees the flag and does not wait. There is no way to close a
    // gate again, so a test that needs a second wait makes a second Gate.
    void open() {
        opened_ = true;
        emit opened();
    }
    bool isOpen() const { return opened_; }
signals:
    void opened();

private:
    bool opened_ = false;
};

// Takes a plain pointer: arguments with destructors stay out of co_await expressions (GCC 12).
QCoro::Task<void> waitFor(Gate *raw) {
    // The QPointer becomes null when the gate is destroyed, so the loop's test after a wake-up
    // does not touch a dead object.
    QPointer<Gate> gate(raw);
    while (gate && !gate->isOpen()) co_await qCoro(gate.data(), &Gate::opened);
}

// What the scripted sources answer. The lambdas made by env() read these fields when they are
// called, so a test can change a field between two runs of the same controller.
struct Account {
    QString uid = "u1";
    QString language = "en";
    // Empty means that the user has no document, which is different from a document without a
    // preferred type.
    std::optional<QVariantMap> document;
    QString meetingLanguage = "en";
    // While this is true the restore has no reason to wait. When a test sets it to false,
    // databaseGate decides how long the wait lasts.
    bool databaseReady = true;
    // Keyed by the numeric session id. An id that is not in the map answers as a session that does
    // not exist.
    std::map<qint64, QVariantMap> sessions;
    Gate languageGate;  // opened at once unless a test holds it
    // Stays closed during a test and is opened in TearDown, so a wait for the database can end
    // before that only by its own time-out.
    Gate databaseGate;
};

// Puts a real SessionController without capture services beside a dashboard whose account is
// scripted. A start therefore gets as far as being counted and then fails with its own toast,
// which several tests expect.
class DashboardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The dashboard's type list comes from this import, and tests rely on its order and its
        // size of 13.
        rozi::test::importBuiltInSessionTypes();
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        // Toasts are observed through this overlay, so it has to be current before a controller
        // can raise one.
        ToastOverlay::setCurrent(&overlay_);
        account_.languageGate.open();
        // The registry owns the controller. session_ is a plain pointer that is valid until
        // TearDown empties the registry, and SetUp renews it.
        session_ = ShellServicesHost::app().name(&ShellServices::session, registry().put(std::make_unique<SessionController>()));
    }
    void TearDown() override {
        // A wait that a time-out gave up on still waits on its gate: open the gates so that it ends
        // with the test instead of outliving it.
        account_.languageGate.open();
        account_.databaseGate.open();
        // Comes after the gates are open and before the registry is emptied, so released
        // coroutines can finish while the controllers they use still exist.
        clock_->flush();
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        PreferencesStore::setInstance(nullptr);
        registry().removeAll();
    }

    // Takes the controller's default sources and replaces those that would need an account, a
    // database or package information. The result is a value, so a test can override further
    // sources before it builds its own controller. The lambdas hold a pointer to account_, which
    // outlives this call.
    DashboardTwin env() {
        DashboardTwin e(DashboardController::defaultSources());
        Account *a = &account_;
        e.currentUid = [a] { return a->uid; };
        e.userLanguage = [a](QString) -> QCoro::Task<QString> {
            co_await waitFor(&a->languageGate);
            co_return a->language;
        };
        e.userDocument = [a](QString) -> QCoro::Task<std::optional<QVariantMap>> { co_return a->document; };
        e.meetingLanguage = [a]() -> QCoro::Task<QString> { co_return a->meetingLanguage; };
        e.databaseReady = [a] { return a->databaseReady; };
        // Hands back a task that stays unfinished until the gate opens, which gives the
        // controller's time-out something to cut short.
        e.databaseReadyWait = [a] { return waitFor(&a->databaseGate); };
        e.loadOwnSession = [a](qint64 id) -> QCoro::Task<std::optional<QVariantMap>> {
            auto it = a->sessions.find(id);
            if (it == a->sessions.end()) co_return std::nullopt;
            co_return it->second;
        };
        // The release notes in the first-run tests are keyed by this same version. Changing one
        // without the other would leave the update dialog with nothing to show.
        e.appVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("1.5.0"); };
        return e;
    }
    DashboardController &dashboard() {
        // Built on first use, so a test can prepare the account, preferences and settings
        // beforehand. Later calls return the same controller. TearDown does not reset the pointer,
        // which is why the tests that repeat TearDown and SetUp in their body build a controller
        // of their own.
        if (!dashboard_) dashboard_ = ShellServicesHost::app().name(&ShellServices::dashboard, registry().put(std::make_unique<DashboardController>(env())));
        return *dashboard_;
    }
    QStringList toastTitles() const {
        QStringList out;
        // An id may have no card behind it, so the lookup is checked before the title is read.
        for (const QString &id : overlay_.ids())
            if (const auto *card = overlay_.card(id)) out << card->title;
        return out;
    }
    QString lastToastDescription() const {
        const QStringList ids = overlay_.ids();
        if (ids.isEmpty()) return {};
        return overlay_.card(ids.last())->description;
    }
    // Runs posted fire-and-forget work.
    void settle() {
        // Several rounds, because handling one event can post another. Virtual time does not move
        // here, so delays on the clock stay pending, which the restore test uses to look at the
        // state before its toast.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    ToastOverlay overlay_;
    Account account_;
    SessionController *session_ = nullptr;
    DashboardController *dashboard_ = nullptr;
};

using AppControllersDashboard = DashboardFixture;

TEST_F(AppControllersDashboard, RefusesANavigationIndexOutsideThePages) {
    rozi::test::ScopedLogCapture logs;
    // Gives the refusals a value to leave in place: after -1, 6 and 42 the index must still be 4.
    dashboard().setNavigationIndex(4);
    for (int bad : {-1, 6, 42}) dashboard().setNavigationIndex(bad);
    EXPECT_EQ(dashboard().navigationIndex(), 4);
    EXPECT_TRUE(logs->contains("Refused navigation index 6"));
}

TEST_F(AppControllersDashboard, UnknownPreferredTypeMakesTheFirstTypeCurrent) {
    account_.document = QVariantMap{{"preferredMeetingType", "no_such_type"}};
    rozi::test::runTask(dashboard().init());
    // The fallback is the first entry of the imported list. The second init() below runs on the
    // same controller and shows that the fallback does not stick once the document names a known
    // type.
    EXPECT_EQ(dashboard().currentMeetingType().meetingType, "business_meetings");

    account_.document = QVariantMap{{"preferredMeetingType", "journalism"}};
    rozi::test::runTask(dashboard().init());
    EXPECT_EQ(dashboard().currentMeetingType().meetingType, "journalism");
    EXPECT_EQ(dashboard().meetingTypes().size(), 13);
}

TEST_F(AppControllersDashboard, SignOutDuringTheLanguageWaitKeepsEnglishTypesAndTheCurrentType) {
    account_.document = QVariantMap{{"preferredMeetingType", "journalism"}};
    rozi::test::runTask(dashboard().init());
    ASSERT_EQ(dashboard().currentMeetingType().meetingType, "journalism");

    // A second run for another user is overtaken by a sign-out while it waits for the language.
    Gate held;
    // Builds a second controller whose language wait hangs on a gate of this test, because the
    // fixture's language gate is already open.
    auto e = env();
    e.userLanguage = [&held](QString) -> QCoro::Task<QString> {
        co_await waitFor(&held);
        co_return QStringLiteral("de");
    };
    // A German name is on offer, so an English list at the end proves that the overtaken run
    // stopped, and not that a translation was lacking.
    e.cachedTranslations = [](QString) {
        return QList<MeetingTypeTranslation>{{"journalism", "Journalismus", "…"}};
    };
    DashboardController other(e);
    account_.document = QVariantMap{{"preferredMeetingType", "negotiation"}};
    // QCoro tasks start running when they are called, so control comes back here with the run
    // suspended at the gate. The uid is emptied in that gap, before the gate opens.
    auto run = other.init();  // runs up to the language wait
    account_.uid = "";        // signed out during the wait
    held.open();
    rozi::test::runTask(std::move(run));
    EXPECT_EQ(other.meetingTypes(), importedPrompts());
    // This controller had no current type before the run, and "negotiation" from the document must
    // not become one for a user who has left.
    EXPECT_TRUE(other.currentMeetingType().isEmpty());
}

TEST_F(AppControllersDashboard, CachedTranslationsMissingATypeKeepItsEnglishName) {
    auto e = env();
    e.cachedTranslations = [](QString) {
        return QList<MeetingTypeTranslation>{{"journalism", "Journalismus", "Interviews"}};
    };
    DashboardController dashboard(e);
    rozi::test::runTask(dashboard.updateTranslations("de"));
    // Journalism sits at index 7 and business meetings at index 0. The cache holds a name for the
    // former alone, so the list must be merged entry by entry and not replaced by the cached one.
    EXPECT_EQ(dashboard.meetingTypes()[7].meetingTypeName, "Journalismus");
    EXPECT_EQ(dashboard.meetingTypes()[0].meetingTypeName, "Business Meetings");
}

// One row of the start decision: the session state and stored id going in, then the toast, the
// sheet, the resume calls and the pause flag expected afterwards.
struct StartCase {
    // Becomes part of the GoogleTest name, so it may contain only letters, digits and underscores.
    const char *name;
    bool active, paused, resuming;
    const char *pausedId;  // nullptr: none stored
    const char *toast;     // expected toast title, or "" for none
    bool sheet;            // the start sheet opens
    int resumes;           // resume calls
    bool pausedAfter;
};

// Joins the fixture with WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test base.
class AppControllersDashboardStart : public DashboardFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(AppControllersDashboardStart, DecidesFromTheSessionState) {
    const StartCase &c = GetParam();
    session_->setState(c.active, c.paused, 0);
    session_->setTransitions(false, c.resuming, false);
    if (c.pausedId) prefs_->setString("paused_session_id", c.pausedId);
    prefs_->setInt("quick_start_hint_shown_count", 3);  // the hint is tested on its own
    int sheets = 0;
    // Connected before startRozi() so that a signal sent during the call is counted too.
    QObject::connect(&dashboard(), &DashboardController::startSheetRequested, [&sheets] { ++sheets; });
    dashboard().startRozi();
    settle();
    EXPECT_EQ(sheets > 0, c.sheet);
    EXPECT_EQ(session_->resumeCalls(), c.resumes);
    EXPECT_EQ(session_->isPaused(), c.pausedAfter);
    const QStringList titles = toastTitles();
    // An empty expectation means no toast of whatever kind, which is why the hint is used up
    // above. A named toast, in contrast, may have others beside it.
    if (QString(c.toast).isEmpty()) {
        EXPECT_TRUE(titles.isEmpty()) << titles.join(", ").toStdString();
    } else {
        EXPECT_TRUE(titles.contains(c.toast)) << titles.join(", ").toStdString();
    }
}

// The second and third rows differ only in the resuming flag, yet expect 0 and 1 resume calls: a
// resume in flight wins over a stored id. The third and fourth differ only in the stored id, which
// decides between resuming and opening the sheet.
INSTANTIATE_TEST_SUITE_P(
    AppControllers, AppControllersDashboardStart,
    ::testing::Values(StartCase{"running_warns", true, false, false, nullptr, "Session in Progress", false, 0, false},
                      StartCase{"resume_in_flight_does_nothing", true, true, true, "7", "", false, 0, true},
                      // No pause snapshot is stored here: the controller's own resume error dialog
                      // answers (no toast) and the session stays paused.
                      StartCase{"paused_resumes_the_stored_id", true, true, false, "7", "", false, 1, true},
                      StartCase{"paused_without_id_clears_and_opens", true, true, false, nullptr, "", true, 0, false},
                      StartCase{"idle_opens_the_sheet", false, false, false, nullptr, "", true, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A pause with no stored id cannot be resumed: the start ends it, leaves no session behind and the
// sheet's start is taken by the controller instead of refused as a second session.
TEST_F(AppControllersDashboard, APausedSessionWithoutAnIdIsEndedSoTheSheetCanStartANewOne) {
    // Active and paused, while no "paused_session_id" is written: the combination that a resume
    // cannot use.
    session_->setState(true, true, 0);
    prefs_->setInt("quick_start_hint_shown_count", 3);
    int sheets = 0;
    QObject::connect(&dashboard(), &DashboardController::startSheetRequested, [&sheets] { ++sheets; });
    dashboard().startRozi();
    settle();
    EXPECT_EQ(sheets, 1);
    EXPECT_FALSE(session_->isActive());
    EXPECT_FALSE(session_->isPaused());
    EXPECT_EQ(session_->resumeCalls(), 0);

    // The capture starts here, so the check for "Session start blocked" covers the sheet's start
    // and not the clean-up before it.
    rozi::test::ScopedLogCapture logs;
    rozi::test::runTask(dashboard().handleStartSession("journalism"));
    // Counts the attempt that reached the controller, not a session that runs.
    EXPECT_EQ(session_->startCalls(), 1);
    EXPECT_FALSE(logs->contains("Session start blocked")) << logs->lines.join("\n").toStdString();
    // The start went on to bring up capture, which this controller has none of.
    EXPECT_EQ(toastTitles(), QStringList{"Session Start Failed"});
}

TEST_F(AppControllersDashboard, TheQuickStartHintShowsWithTheFirstThreeSheetsOnly) {
    int hints = 0;
    // The first three rounds show the tip and raise the stored count to 3; rounds four and five
    // show none and leave it there. Toasts are removed after each round, or one tip would be
    // counted again in the next.
    for (int i = 0; i < 5; ++i) {
        dashboard().startRozi();
        settle();
        hints += int(toastTitles().count("Tip"));
        ToastService::dismissAll();
        overlay_.clear();
    }
    EXPECT_EQ(hints, 3);
    EXPECT_EQ(prefs_->getInt("quick_start_hint_shown_count"), 3);
}

TEST_F(AppControllersDashboard, QuickStartLoadsTheLanguageThenStartsWithTheDefaults) {
    account_.meetingLanguage = "de";
    account_.document = QVariantMap{{"preferredMeetingType", "sales_meeting"}};
    rozi::test::runTask(dashboard().init());
    // init() does not load the meeting language. Asserting that first makes the "de" below the
    // work of the quick start.
    ASSERT_TRUE(dashboard().currentMeetingLanguage().isEmpty());
    rozi::test::runTask(dashboard().runQuickStart());
    EXPECT_EQ(dashboard().currentMeetingLanguage(), "de");
    EXPECT_EQ(session_->startCalls(), 1);
    EXPECT_EQ(session_->lastStartType(), "sales_meeting");
    // The controller has no capture services here: its start fails and it tells the user itself.
    EXPECT_EQ(toastTitles(), QStringList{"Session Start Failed"});
}

// The quick start takes the picker's default custom type when it is still listed, frozen at the
// start; otherwise it starts as the current type without one.
TEST_F(AppControllersDashboard, QuickStartFreezesTheDefaultCustomTypeWhileItIsListed) {
    // The default id and the list are separate inputs, so a row can describe a default whose type
    // has since been deleted.
    struct Case {
        const char *name;
        std::optional<QString> defaultCustomId;
        bool listed;
        const char *wantType;
        bool wantSnapshot;
    };
    const QString therapyId = rozi::test::therapySessionType().id;
    const Case cases[] = {
        {"listed_default", therapyId, true, "coaching_mentoring", true},
        {"deleted_default", therapyId, false, "sales_meeting", false},
        {"no_default", std::nullopt, true, "sales_meeting", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the row a fresh registry and session controller. The account and document are then
        // set again, and env() is called only after SetUp().
        TearDown();
        SetUp();
        account_.meetingLanguage = "de";
        account_.document = QVariantMap{{"preferredMeetingType", "sales_meeting"}};
        std::vector<SessionTypeSelection> starts;
        auto e = env();
        e.defaultCustomSessionTypeId = [&c] { return c.defaultCustomId; };
        e.listedCustomSessionTypes = [&c] {
            return c.listed ? QList<CustomSessionType>{rozi::test::therapySessionType()} : QList<CustomSessionType>{};
        };
        // Records the selection in place of starting a session, so the row sees what the dashboard
        // decided without a capture failure. The vector is declared before the controller and so
        // outlives it.
        e.startSession = [&starts](SessionTypeSelection selection, QString) -> QCoro::Task<void> {
            starts.push_back(selection);
            co_return;
        };
        DashboardController board(e);
        rozi::test::runTask(board.init());
        rozi::test::runTask(board.runQuickStart());
        ASSERT_EQ(starts.size(), 1u);
        // "listed_default" starts as the base type of the therapy type, with a snapshot.
        // "deleted_default" has the same default id but an empty list, so it falls back to the
        // document's "sales_meeting" and carries no custom id.
        EXPECT_EQ(starts[0].sessionType, c.wantType);
        EXPECT_EQ(starts[0].snapshot.has_value(), c.wantSnapshot);
        EXPECT_EQ(starts[0].customSessionTypeId(), c.wantSnapshot ? std::optional(therapyId) : std::nullopt);
    }
}

TEST_F(AppControllersDashboard, QuickStartWithoutDefaultsFallsBackToTheSheet) {
    // With an empty language and no init(), neither the language nor a current type is known, so
    // there is nothing to start with.
    account_.meetingLanguage = "";
    int sheets = 0;
    QObject::connect(&dashboard(), &DashboardController::startSheetRequested, [&sheets] { ++sheets; });
    rozi::test::runTask(dashboard().runQuickStart());
    EXPECT_EQ(sheets, 1);
    EXPECT_EQ(session_->startCalls(), 0);
}

TEST_F(AppControllersDashboard, AlwaysQuickStartSkipsTheSheet) {
    // The settings controller has to be registered with the option on before dashboard() is first
    // called in this test. The journalism document and the account's "en" then supply what a quick
    // start needs.
    ShellServicesHost::app().name(&ShellServices::sessionSettings, registry().put(std::make_unique<LocalSessionSettingsController>()))->setAlwaysQuickStart(true);
    account_.document = QVariantMap{{"preferredMeetingType", "journalism"}};
    rozi::test::runTask(dashboard().init());
    int sheets = 0;
    QObject::connect(&dashboard(), &DashboardController::startSheetRequested, [&sheets] { ++sheets; });
    dashboard().startRozi();
    settle();
    EXPECT_EQ(sheets, 0);
    EXPECT_EQ(session_->startCalls(), 1);
}

// A scripted live session start: the store's current session becomes `after` and the controller
// runs (or ends up paused).
struct ScriptedStart {
    SessionController *session = nullptr;
    // Plays the store's current session, which the dashboard reads through currentSessionId. Empty
    // means that there is none.
    std::optional<QString> current;
    QString after;
    bool pausedAfter = false;
    // The selectSession calls in order: "none" for a cleared selection, otherwise the id that was
    // current at that moment.
    QStringList selections;
};

// Sets the current session before the controller state, so a reader that reacts to the running
// state already finds the new id. Like waitFor, it takes a plain pointer.
QCoro::Task<void> scriptedStart(ScriptedStart *s) {
    s->current = s->after;
    s->session->setState(true, s->pausedAfter, 0);
    co_return;
}

TEST_F(AppControllersDashboard, AStartedSessionOpensSelectedOnTheSessionsPageAResumedOneLeavesThePageAlone) {
    struct Case {
        const char *name;
        const char *before;  // the store's current session before the start; nullptr: none
        const char *after;
        bool pausedAfter, selected;
    };
    // The page changes when the current id differs after the start and the session is not paused.
    // From "7" to "8" opens the sessions page; "7" to "7" is a resume and leaves it; "7" to "8"
    // ending paused leaves it as well.
    const Case cases[] = {
        {"another_session", "7", "8", false, true},
        {"first_session", nullptr, "8", false, true},
        {"resumed_into_the_current_one", "7", "7", false, false},
        {"paused_after_the_start", "7", "8", true, false},
    };
    for (const Case &c : cases) {
        ScriptedStart start;
        start.session = session_;
        if (c.before) start.current = QString::fromUtf8(c.before);
        start.after = QString::fromUtf8(c.after);
        start.pausedAfter = c.pausedAfter;
        // The row before left the controller running, and a start on a running session would be
        // refused as a second one.
        session_->setState(false, false, 0);
        auto e = env();
        ScriptedStart *s = &start;
        e.startSession = [s](SessionTypeSelection, QString) { return scriptedStart(s); };
        e.currentSessionId = [s] { return s->current; };
        // A row that opens the page expects "none" first and then the new id, so the dashboard
        // must clear the old selection before it selects the new session.
        e.selectSession = [s](bool current) { s->selections << (current && s->current ? *s->current : QStringLiteral("none")); };
        DashboardController dashboard(e);
        dashboard.setNavigationIndex(DashboardController::Home);
        rozi::test::runTask(dashboard.handleStartSession("journalism"));
        EXPECT_EQ(dashboard.navigationIndex(), c.selected ? DashboardController::Sessions : DashboardController::Home) << c.name;
        // The empty list in the other rows proves that the selection was not touched at all, not
        // even cleared and set back.
        EXPECT_EQ(start.selections, c.selected ? QStringList({"none", start.after}) : QStringList()) << c.name;
        EXPECT_TRUE(toastTitles().isEmpty()) << c.name;
    }
}

TEST_F(AppControllersDashboard, StopWithoutASessionSaysSo) {
    dashboard().stopRozi();
    EXPECT_EQ(toastTitles(), QStringList{"No Active Session"});
    // With a session running the same call goes to the controller's stop dialog, where the first
    // call ended in a toast.
    session_->setState(true, false, 0);
    dashboard().stopRozi();
    EXPECT_EQ(session_->stopDialogCalls(), 1);
}

struct ErrorTextCase {
    const char *name;
    // An exception_ptr can carry a thrown value that is not a std::exception, such as the int 42
    // below.
    std::exception_ptr error;
    const char *text;
};

TEST(AppControllersDashboardErrors, StartErrorTextStripsTheExceptionPrefix) {
    // The prefix is removed repeatedly, so "Exception: Exception: x" gives "x". A thrown int has
    // no message to show and gets the general text.
    const ErrorTextCase cases[] = {
        {"prefixed", std::make_exception_ptr(std::runtime_error("Exception: Microphone busy")), "Microphone busy"},
        {"twice", std::make_exception_ptr(std::runtime_error("Exception: Exception: x")), "x"},
        {"plain", std::make_exception_ptr(std::runtime_error("No provider")), "No provider"},
        {"not_an_exception", std::make_exception_ptr(42), "Failed to start Rozi session. Please try again."},
    };
    for (const auto &c : cases) EXPECT_EQ(DashboardController::startErrorText(c.error), c.text) << c.name;
}

// ---- the paused-session restore

TEST_F(AppControllersDashboard, PausedRestoreWithoutAStoredIdChangesNothing) {
    rozi::test::runTask(dashboard().checkForPausedSession());
    EXPECT_EQ(session_->clearPauseCalls(), 0);
    EXPECT_TRUE(toastTitles().isEmpty());
}

TEST_F(AppControllersDashboard, PausedRestoreGivesUpWhenTheDatabaseIsNotReadyIn10Seconds) {
    // Together with the closed databaseGate this makes a wait that nothing but the time-out can
    // end. Session 7 is there to be read, so giving up can only come from the database not being
    // ready.
    account_.databaseReady = false;
    prefs_->setString("paused_session_id", "7");
    account_.sessions[7] = QVariantMap{{"id", 7}, {"session_type", "journalism"}};
    // Each turn moves virtual time by one second, so the ten seconds pass without a real wait.
    rozi::test::runTaskAdvancing(dashboard().checkForPausedSession(), [this] { clock_->advance(1s); });
    EXPECT_FALSE(session_->isPaused());
    EXPECT_EQ(prefs_->getString("paused_session_id"), "7");  // the pause is kept for later
    EXPECT_TRUE(toastTitles().isEmpty());
}

// A stored id that is not a number is forgotten; a paused controller holding it ends idle, while a
// session already recording is not this pause and stays live.
TEST_F(AppControllersDashboard, PausedRestoreClearsAnIdThatIsNotANumber) {
    struct Case {
        const char *name;
        bool paused;
        bool activeAfter;
    };
    // Both rows are active and store the id "abc"; they differ in the pause flag alone. The pause
    // is cleared once in either case, so the controller itself must keep a recording session alive
    // while it drops the id.
    const Case cases[] = {{"paused_ends_idle", true, false}, {"recording_stays_live", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        prefs_->setString("paused_session_id", "abc");
        session_->setState(true, c.paused, 0);
        DashboardController board(env());
        rozi::test::runTask(board.checkForPausedSession());
        EXPECT_EQ(session_->clearPauseCalls(), 1);
        // The key must be gone, not stored as an empty text.
        EXPECT_EQ(prefs_->getString("paused_session_id"), std::nullopt);
        EXPECT_EQ(session_->isActive(), c.activeAfter);
        EXPECT_FALSE(session_->isPaused());
    }
}

TEST_F(AppControllersDashboard, PausedRestoreKeepsThePauseWhenTheReadFails) {
    prefs_->setString("paused_session_id", "7");
    auto e = env();
    // The co_return cannot be reached but makes the lambda a coroutine. The exception is thus kept
    // in the task and arrives where the dashboard awaits it, as a failing read would deliver it.
    e.loadOwnSession = [](qint64) -> QCoro::Task<std::optional<QVariantMap>> {
        throw std::runtime_error("disk I/O error");
        co_return std::nullopt;
    };
    DashboardController dashboard(e);
    rozi::test::runTask(dashboard.checkForPausedSession());
    // A failed read says nothing about the session, so the pause stays available for a later try,
    // unlike an id that can never be a number.
    EXPECT_EQ(session_->clearPauseCalls(), 0);
    EXPECT_EQ(prefs_->getString("paused_session_id"), "7");
}

TEST_F(AppControllersDashboard, PausedRestoreOfAGoodIdSetsTheFlagsAndToastsAfterHalfASecond) {
    prefs_->setString("paused_session_id", "7");
    account_.sessions[7] = QVariantMap{{"id", 7}, {"session_type", "journalism"}};
    // The call runs up to its delay and hands back the unfinished task. Keeping the task lets the
    // test look at the flags before the toast is due.
    auto run = dashboard().checkForPausedSession();
    settle();
    EXPECT_TRUE(session_->isActive());
    EXPECT_TRUE(session_->isPaused());
    EXPECT_EQ(session_->restoredType(), "journalism");
    // 499 ms leave the toast one millisecond short. The first turn of the wait below adds that
    // millisecond and completes the 500.
    clock_->advance(499ms);
    settle();
    EXPECT_TRUE(toastTitles().isEmpty());
    rozi::test::runTaskAdvancing(std::move(run), [this] { clock_->advance(1ms); });
    EXPECT_EQ(toastTitles(), QStringList{"Paused Session Found"});
}

// ---- first run and what's new

struct VersionCase {
    const char *name;
    const char *last, *current;
    bool show;
};

TEST(AppControllersDashboardVersions, ShowTheNotesWhenMajorOrMinorDiffer) {
    // Only the first two parts decide. "1.4.0" against "1.4.2" compares 1.4 with 1.4 and shows
    // nothing, while "2.0.0" against "1.9.0" differs and shows the notes although it is a
    // downgrade. A missing third part does no harm, but a part that is not a number counts as a
    // difference.
    const VersionCase cases[] = {
        {"none_shown", "", "1.4.0", true},     {"same", "1.4.0", "1.4.0", false},
        {"patch_only", "1.4.0", "1.4.2", false}, {"minor", "1.4.0", "1.5.0", true},
        {"downgrade", "2.0.0", "1.9.0", true},  {"missing_parts", "1.4", "1.4.0", false},
        {"not_a_number", "1.x", "1.4.0", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DashboardController::shouldShowUpdateDialog(c.last, c.current), c.show) << c.name;
}

TEST_F(AppControllersDashboard, FirstRunShowsTheTutorialAndStoresBothValuesOnce) {
    auto e = env();
    // Notes exist for the running version, so the missing update dialog on a first run is a
    // decision and not a lack of content.
    e.versionUpdates = [] { return QStringLiteral(R"({"1.5.0": {"title": "New"}})"); };
    {
        // No window shows the tutorial: the first run stays pending, nothing is stored.
        DashboardController unseen(e);
        // Nothing is connected to this controller's tutorialRequested, which is how it can tell
        // that the tutorial would go unseen.
        rozi::test::runTask(unseen.checkFirstTimeUser());
        EXPECT_EQ(prefs_->getBool("isFirstTime"), std::nullopt);
        EXPECT_EQ(prefs_->getString("last_shown_update"), std::nullopt);
    }
    DashboardController dashboard(e);
    int tutorials = 0, dialogs = 0;
    QObject::connect(&dashboard, &DashboardController::tutorialRequested, [&] { ++tutorials; });
    QObject::connect(&dashboard, &DashboardController::updateDialogRequested, [&] { ++dialogs; });
    rozi::test::runTask(dashboard.checkFirstTimeUser());
    rozi::test::runTask(dashboard.checkFirstTimeUser());  // a second first frame: nothing
    EXPECT_EQ(tutorials, 1);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(prefs_->getBool("isFirstTime"), false);
    // The version is stored although its notes were not shown, so a new user is not offered the
    // notes of the version they began with.
    EXPECT_EQ(prefs_->getString("last_shown_update"), "1.5.0");

    // The next account's first frame after an older version was last shown: the notes show.
    prefs_->setString("last_shown_update", "1.4.0");
    // The reset lets the same controller run its check again; without it the call below would do
    // nothing, like the second one above. isFirstTime is false by now, so the check goes on to
    // compare 1.4.0 with 1.5.0.
    rozi::test::runTask(dashboard.resetUserData());
    rozi::test::runTask(dashboard.checkFirstTimeUser());
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(prefs_->getString("last_shown_update"), "1.5.0");
}

// The first run waits for the version: until it comes nothing is stored and no tutorial shows, and
// a dashboard gone meanwhile stores nothing. A version that cannot be read counts as 0.0.0.
TEST_F(AppControllersDashboard, TheFirstRunWaitsForTheVersionAndThenStoresBothValues) {
    Gate version;
    auto e = env();
    // After the wait the body returns a literal and reads no capture, because the controller that
    // holds this copy of the lambda is destroyed in the meantime.
    e.appVersion = [&version]() -> QCoro::Task<QString> {
        co_await waitFor(&version);
        co_return QStringLiteral("1.6.0");
    };
    {
        // Held by pointer so that it can be destroyed while its run is suspended.
        auto gone = std::make_unique<DashboardController>(e);
        int tutorials = 0;
        // A receiver is connected, so the absence of a tutorial cannot be put down to nobody
        // listening.
        QObject::connect(gone.get(), &DashboardController::tutorialRequested, [&] { ++tutorials; });
        QCoro::Task<void> waiting = gone->checkFirstTimeUser();
        settle();
        // The order matters: the controller goes first and the version arrives afterwards, so the
        // resumed run has to notice that its owner is gone before it stores or emits something.
        gone.reset();
        version.open();
        rozi::test::runTask(std::move(waiting));
        EXPECT_EQ(tutorials, 0);
        EXPECT_EQ(prefs_->getBool("isFirstTime"), std::nullopt);
        EXPECT_EQ(prefs_->getString("last_shown_update"), std::nullopt);
    }
    // The first gate is open for good, so the second half needs a new one to wait on.
    Gate later;
    e.appVersion = [&later]() -> QCoro::Task<QString> {
        co_await waitFor(&later);
        co_return QStringLiteral("1.6.0");
    };
    DashboardController dashboard(e);
    int tutorials = 0;
    QObject::connect(&dashboard, &DashboardController::tutorialRequested, [&] { ++tutorials; });
    QCoro::Task<void> waiting = dashboard.checkFirstTimeUser();
    // Gives the run a chance to go too far before the checks that nothing has been shown or stored
    // yet.
    settle();
    EXPECT_EQ(tutorials, 0);
    EXPECT_EQ(prefs_->getBool("isFirstTime"), std::nullopt);
    EXPECT_EQ(prefs_->getString("last_shown_update"), std::nullopt);
    later.open();
    rozi::test::runTask(std::move(waiting));
    EXPECT_EQ(tutorials, 1);
    EXPECT_EQ(prefs_->getBool("isFirstTime"), false);
    EXPECT_EQ(prefs_->getString("last_shown_update"), "1.6.0");

    // Removing both values makes the next controller see a first run again. It shares the tutorial
    // counter, which therefore goes from 1 to 2.
    prefs_->remove("isFirstTime");
    prefs_->remove("last_shown_update");
    e.appVersion = []() -> QCoro::Task<QString> {
        throw std::runtime_error("no package information");
        co_return QString();
    };
    DashboardController unversioned(e);
    QObject::connect(&unversioned, &DashboardController::tutorialRequested, [&] { ++tutorials; });
    rozi::test::runTask(unversioned.checkFirstTimeUser());
    EXPECT_EQ(tutorials, 2);
    EXPECT_EQ(prefs_->getBool("isFirstTime"), false);
    EXPECT_EQ(prefs_->getString("last_shown_update"), "0.0.0");
}

// Stored values of another type than the one written read as their defaults and are written again
// in their own type; the wrongly typed pause is left alone.
TEST_F(AppControllersDashboard, WronglyTypedPreferencesReadAsTheirDefaults) {
    prefs_->setString("quick_start_hint_shown_count", "three");
    dashboard().startRozi();
    settle();
    EXPECT_EQ(toastTitles().count("Tip"), 1) << "a count that is not a number counts as none";
    // The text "three" has been replaced by a number, so the next sheet counts on from 1.
    EXPECT_EQ(prefs_->getInt("quick_start_hint_shown_count"), 1);

    prefs_->setString("isFirstTime", "false");  // a text, though one a lenient read would take as false
    auto e = env();
    e.versionUpdates = [] { return QStringLiteral(R"({"1.5.0": {"title": "New"}})"); };
    DashboardController first(e);
    int tutorials = 0;
    QObject::connect(&first, &DashboardController::tutorialRequested, [&] { ++tutorials; });
    rozi::test::runTask(first.checkFirstTimeUser());
    EXPECT_EQ(tutorials, 1) << "a first-run mark that is not a flag reads as a first run";
    EXPECT_EQ(prefs_->getBool("isFirstTime"), false);

    // The restore expects the id as a text. Session 7 can be loaded, so a lenient read of this
    // number would restore it and fail the checks below.
    prefs_->setInt("paused_session_id", 7);
    account_.sessions[7] = QVariantMap{{"id", 7}, {"session_type", "journalism"}};
    // Taken as a baseline, so the check measures this restore alone and not the start at the top
    // of the test.
    const int clears = session_->clearPauseCalls();
    rozi::test::runTask(dashboard().checkForPausedSession());
    EXPECT_EQ(session_->clearPauseCalls(), clears);
    EXPECT_FALSE(session_->isPaused());
    EXPECT_EQ(prefs_->getInt("paused_session_id"), 7);
}

TEST_F(AppControllersDashboard, BrokenReleaseNotesShowNothing) {
    // Past the first run, the check gets as far as the release notes. No version has been shown
    // yet, so intact notes would be due.
    prefs_->setBool("isFirstTime", false);
    // Three ways to be broken: no JSON at all, JSON that is an array in place of an object, and an
    // object whose entry for the running version is a text and not an object.
    for (const char *raw : {"not json", "[1, 2]", R"({"1.5.0": "text"})"}) {
        auto e = env();
        e.versionUpdates = [raw] { return QString::fromUtf8(raw); };
        DashboardController dashboard(e);
        int dialogs = 0;
        QObject::connect(&dashboard, &DashboardController::updateDialogRequested, [&] { ++dialogs; });
        rozi::test::runTask(dashboard.checkFirstTimeUser());
        EXPECT_EQ(dialogs, 0) << raw;
    }
}

}  // namespace

#include "dashboard_controller_test.moc"

namespace {

TEST(DashboardTopicCreation, TheDialogsCloseAnswersItsRequestWithTheCreatedTopic) {
    DashboardTwin e(DashboardController::defaultSources());
    // Finds a topic by its local number. An id of 18 answers with nothing, as for a topic that was
    // created but has not reached the list.
    e.listedTopic = [](qint64 id) -> std::optional<Topic> {
        if (id != 17) return std::nullopt;
        Topic t;
        t.id = 17;
        t.name = QStringLiteral("Roadmap");
        return t;
    };
    // Team topics are found by a text id and have no local number here, so the two lookups cannot
    // stand in for each other.
    e.listedTeamTopic = [](QString id) -> std::optional<Topic> {
        if (id != QLatin1String("team-1")) return std::nullopt;
        Topic t;
        t.name = QStringLiteral("Launch");
        t.firestoreId = id;
        t.orgId = QStringLiteral("acme");
        return t;
    };
    DashboardController dashboard(e);
    QSignalSpy requested(&dashboard, &DashboardController::topicCreationDialogRequested);
    struct Case {
        const char *what;
        qint64 closedWith;
        std::optional<QString> want;
        // Has a default so that rows about local topics can leave it out.
        QString teamId = {};
    };
    const Case cases[] = {
        {"created", 17, QStringLiteral("Roadmap")},
        {"closed without a topic", -1, std::nullopt},
        {"created but not listed", 18, std::nullopt},
        {"a team topic created (no local id)", -1, QStringLiteral("Launch"), QStringLiteral("team-1")},
        {"a team topic no longer listed", -1, std::nullopt, QStringLiteral("team-2")},
    };
    for (const Case &c : cases) {
        requested.clear();
        // The request signal is sent before the call returns its suspended task, so the count can
        // be checked straight away. The signal carries the request number first and the typed name
        // second.
        QCoro::Task<std::optional<Topic>> showing = dashboard.showTopicCreationDialog(QStringLiteral("Road"));
        ASSERT_EQ(requested.count(), 1) << c.what;
        EXPECT_EQ(requested.at(0).at(1).toString(), QStringLiteral("Road")) << c.what;
        const int request = requested.at(0).at(0).toInt();
        // An answer for a foreign request number must be ignored. It names the valid topic 17, so
        // if it were accepted, the rows that expect none would get "Roadmap".
        dashboard.finishTopicCreationDialog(request + 1000, 17);
        dashboard.finishTopicCreationDialog(request, c.closedWith, c.teamId);
        const std::optional<Topic> got = rozi::test::runTask(std::move(showing));
        EXPECT_EQ(got ? std::optional<QString>(got->name) : std::nullopt, c.want) << c.what;
    }
}

TEST(DashboardTopicCreation, ASecondRequestOrASignOutEndsTheOpenOneWithNone) {
    DashboardController dashboard(DashboardController::defaultSources());
    QSignalSpy requested(&dashboard, &DashboardController::topicCreationDialogRequested);
    QCoro::Task<std::optional<Topic>> first = dashboard.showTopicCreationDialog();
    // The second request takes over from the first, whose task must finish with no topic;
    // otherwise its caller would wait without end.
    QCoro::Task<std::optional<Topic>> second = dashboard.showTopicCreationDialog();
    EXPECT_EQ(rozi::test::runTask(std::move(first)), std::nullopt);
    // The reset that goes with a sign-out ends the request still open, with nobody having answered
    // the dialog.
    rozi::test::runTask(dashboard.resetUserData());
    EXPECT_EQ(rozi::test::runTask(std::move(second)), std::nullopt);
    EXPECT_EQ(requested.count(), 2);
}

}  // namespace
