// The transcript import from its dialog to the stored row: the real session history store on a
// temporary database, the real live session controller's finalization with a scripted recap, and
// the media import service between them. Also the session actions menu of the top bars.
#include "features/sessions/sessions_top_bar_model.h"
#include "features/sessions/transcript_import_dialog_state.h"

#include "features/import/audio_import_service.h"

#include "app/features/history/session_history_fixture.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/session_controller_app_services.h"
#include "core/session/sqlite_json.h"
#include "runtime/account_guard.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "support/meeting_summary_twin.h"
#include "support/run_task.h"
#include "support/session_services_twin.h"
#include "support/transcript_import_twin.h"
#include "support/audio_import_neighbours_twin.h"

#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

// The only meeting type the dialogs in these tests are offered, both as the current one and as the
// whole list. Its meetingType string is what ends up in the row's session_type, so the two must
// stay equal.
MeetingType businessMeeting() {
    MeetingType type;
    type.meetingType = QStringLiteral("business_meetings");
    type.meetingTypeName = QStringLiteral("Business Meeting");
    return type;
}

// Compared with the stored column as plain text, so key order, spacing and the epoch timestamp all
// have to match, not just the JSON meaning.
const QString kNoneSnapshot = QStringLiteral(R"({"type":"none","snapshottedAt":"1970-01-01T00:00:00.000Z"})");

class TranscriptImport : public ::testing::Test {
protected:
    // Wires the parts from the store outwards. The lambdas capture `this` and read the members
    // when they are called, so a test can still change uid, holdFinalize or holdReadiness after
    // SetUp and before it starts an import.
    void SetUp() override {
        history.account->uid = QStringLiteral("u1");
        history.open();
        storeAdapter = live_session::historyStoreAdapter(*history.store);
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [this]() -> live_session::SessionStore * { return storeAdapter.get(); };
        s.meetingSummary = [this]() -> live_session::MeetingSummary * { return &summary; };
        // This uid is separate from history.account->uid, which SetUp fixes at u1. Both agree by
        // default; a test makes the store refuse a row by changing only this one.
        s.currentUid = [this] { return uid; };
        s.cloudSyncEnabled = [] { return false; };
        session = std::make_unique<SessionController>(std::move(s));

        AudioImportNeighboursTwin::Script ie;
        ie.currentUid = [this] { return uid; };
        // The counter goes up before it is used, so a test's first import gets "cloud-1".
        ie.newCloudId = [this](QString) { return QStringLiteral("cloud-%1").arg(++cloudIds); };
        ie.isCloudSyncEnabled = [] { return false; };
        // A coroutine lambda reaches its captures through the closure object, not its own frame,
        // so the closure must outlive any suspended call. It is moved into the service for that
        // reason, and the service must not go away while an import waits here.
        ie.requireAiReady = [this](QObject *) -> QCoro::Task<void> {
            // Set before the wait, so a test can spin on the flag and know that the import has
            // arrived at the readiness check and is parked there.
            readinessAsked = true;
            if (holdReadiness) co_await *holdReadiness;
        };
        ie.insertSessionRow = [this](Json row) -> QCoro::Task<qint64> {
            QCoro::Task<qint64> inserting = history.store->insertImportedSession(std::move(row));
            co_return co_await std::move(inserting);
        };
        ie.finalize = [this](ImportFinalization f) -> QCoro::Task<void> {
            // The wait comes before the controller is called. While the event is unset, the import
            // has its row but no title or recap yet, which is the state the cancel test needs.
            if (holdFinalize) co_await *holdFinalize;
            // The arguments are positional: the first and the one after the start time are left as
            // nullopt, the others come from the import's finalization record. Check the
            // controller's parameter order before moving any of them.
            QCoro::Task<void> finalizing = session->finalizeSessionProcessing(
                std::nullopt, f.durationMinutes, f.firestoreId, f.sessionType, f.originalFilename, f.topicFirestoreId,
                f.sessionContextSnapshot, f.sessionId, f.startTime, std::nullopt, f.transcript);
            co_await std::move(finalizing);
        };
        imports = std::make_unique<AudioImportService>(std::move(ie), MediaLengthProbe::ffmpeg());
    }
    // The session goes first because its sessionStore service hands out the raw pointer held by
    // storeAdapter. The import service is still alive after this, but its finalize callback would
    // find no session, so a test has to let its import end before it returns.
    void TearDown() override {
        session.reset();
        storeAdapter.reset();
    }

    // A dialog over the import service; every toast is recorded as "title / text".
    rozi::test::TranscriptImportTwin dialogEnvironment() {
        // Each call gives a new set of callbacks over the same fixture state, so two dialogs in
        // one test share the import service, the toasts and the counters.
        rozi::test::TranscriptImportTwin e;
        e.otherImportRunning = [this] { return imports->isImportRunning(); };
        e.imports = [this] { return imports.get(); };
        e.currentMeetingType = [] { return businessMeeting(); };
        e.meetingTypes = [] { return QList<MeetingType>{businessMeeting()}; };
        // A registered context controller with nothing chosen: the picked id "" freezes the none context.
        e.selectedContextId = [] { return QString(); };
        e.contextSnapshot = [this](QString id) -> std::optional<SessionContextSnapshot> {
            // Recorded before the id is examined, so the empty choice shows up in the list too. A
            // blank id gives the none snapshot, any other id gives no snapshot at all.
            pickedContexts << id;
            if (id.trimmed().isEmpty()) return SessionContextSnapshot::none();
            return std::nullopt;
        };
        e.setActiveContext = [this](QString id) { activeContexts << id; };
        e.reloadSessions = [this]() -> QCoro::Task<void> {
            // Counted before the account switch, so a test that switches accounts can still check
            // that the reload took place.
            ++reloads;
            // Moves only the process-wide guard to u2; the fixture's uid stays u1. The switch
            // therefore falls after the row is stored and before the dialog reports its outcome.
            if (switchAccountOnReload) AccountGuard::instance().bump(QStringLiteral("u2"));
            co_return;
        };
        e.warningToast = [this](QString title, QString text) { toasts << title + " / " + text; };
        e.errorToast = [this](QString title, QString text) { toasts << title + " / " + text; };
        e.successToast = [this](QString title, QString text) { toasts << title + " / " + text; };
        return e;
    }

    // Reads the table directly through the store's own database, in insertion order. Each row is
    // keyed by column name, and only the columns selected here can be looked up: a test that needs
    // another one must add it to the query first, since nlohmann's const operator[] does not
    // accept a missing key.
    std::vector<Json> rows() {
        std::vector<Json> out;
        SQLite::Statement q(history.store->database(),
                            "SELECT user_id, firestore_id, transcript, title, recap, session_type, duration, "
                            "session_context_snapshot, audio_file_path, topic_id FROM sessions ORDER BY id");
        while (q.executeStep()) out.push_back(sqlite_json::rowToJson(q));
        return out;
    }

    // Declared first, so virtual time is in place before any other member is built and stays until
    // they are all destroyed.
    ScopedVirtualClock clock;
    rozi::test::StoreFixture history;
    std::unique_ptr<live_session::SessionStore> storeAdapter;
    rozi::test::MeetingSummaryTwin summary;
    std::unique_ptr<SessionController> session;
    std::unique_ptr<AudioImportService> imports;
    // The two hold events are borrowed from the test's stack. Null means the callback does not
    // wait; otherwise the test must set the event, or the import never ends.
    AsyncEvent *holdFinalize = nullptr;
    AsyncEvent *holdReadiness = nullptr;
    bool readinessAsked = false;
    bool switchAccountOnReload = false;
    QString uid = QStringLiteral("u1");
    int cloudIds = 0;
    int reloads = 0;
    QStringList toasts, pickedContexts, activeContexts;
};

TEST_F(TranscriptImport, StoresThePastedTextUntrimmedWithTheNoneContextAndTheScriptedRecap) {
    TranscriptImportDialogState dialog(dialogEnvironment());
    ASSERT_TRUE(dialog.open());
    // Blank space at both ends and a line break in the middle: trimming or joining lines anywhere
    // on the way to the row would break the comparison below.
    const QString pasted = QStringLiteral("\n  Speaker 1: we agreed the budget.\nSpeaker 2: send it today.  \n\n");
    dialog.setText(pasted);
    // The intermediate statuses are overwritten by the time the import ends, so they are collected
    // at each signal, connected before the import starts.
    QStringList statuses;
    QObject::connect(imports.get(), &AudioImportService::progressChanged, [&] { statuses << imports->progressStatus(); });

    rozi::test::runTask(dialog.runImport());

    const std::vector<Json> stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    const Json &row = stored[0];
    EXPECT_EQ(QString::fromStdString(row["transcript"].get<std::string>()), pasted) << "the stored transcript is not trimmed";
    EXPECT_EQ(QString::fromStdString(row["session_context_snapshot"].get<std::string>()), kNoneSnapshot);
    EXPECT_EQ(row["user_id"], "u1");
    EXPECT_EQ(row["firestore_id"], "cloud-1");
    EXPECT_EQ(row["session_type"], "business_meetings");
    // The text has eleven words, far less than a minute of speech, and is still stored as 1 rather
    // than 0.
    EXPECT_EQ(row["duration"], 1);
    EXPECT_TRUE(row["audio_file_path"].is_null());
    EXPECT_TRUE(row["topic_id"].is_null()) << "no topic was chosen";
    // The finalization named the session and stored the recap of the summary.
    ASSERT_EQ(summary.requests.size(), 1u);
    EXPECT_EQ(summary.requests[0].transcript, pasted);
    EXPECT_EQ(row["title"], "Scripted title");
    EXPECT_EQ(row["recap"], "## Overview\n\nScripted recap.");

    // A list holding one empty string, not an empty list: the callback ran exactly once, with the
    // empty id.
    EXPECT_EQ(pickedContexts, QStringList{QString()});
    EXPECT_EQ(activeContexts, QStringList{QString()}) << "the choice becomes the selected context";
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(toasts, QStringList{"Success / Transcript imported successfully."});
    EXPECT_FALSE(dialog.progressShown());
    EXPECT_TRUE(statuses.contains("Saving session..."));
    EXPECT_TRUE(statuses.contains("Generating summary..."));
    EXPECT_EQ(imports->progressStatus(), "Import complete");
    EXPECT_DOUBLE_EQ(imports->progress(), 1.0);
    EXPECT_FALSE(imports->isImportRunning());
}

// The name becomes the suffix of the generated test name, so it must be unique and use only
// letters, digits and underscores.
struct TextCase {
    const char *name;
    QString text;
    bool enabled;
};

class TranscriptImportButton : public ::testing::TestWithParam<TextCase> {};

TEST_P(TranscriptImportButton, IsEnabledByTheFirstVisibleCharacter) {
    // A default environment is enough, because these cases never start an import.
    TranscriptImportDialogState dialog(rozi::test::TranscriptImportTwin{});
    // Opening clears the field, so the text has to be set after it.
    ASSERT_TRUE(dialog.open());
    EXPECT_FALSE(dialog.hasText()) << "each opening starts with an empty field";
    dialog.setText(GetParam().text);
    EXPECT_EQ(dialog.hasText(), GetParam().enabled);
}

// The no-break space case shows that the check covers Unicode white space and not just ASCII. The
// last case shows that a visible character counts wherever it stands, not only at the start.
INSTANTIATE_TEST_SUITE_P(Sessions, TranscriptImportButton,
                         ::testing::Values(TextCase{"empty", QString(), false}, TextCase{"spaces", QStringLiteral("    "), false},
                                           TextCase{"line_breaks_and_tabs", QStringLiteral(" \n\t\r\n "), false},
                                           TextCase{"no_break_space", QString(QChar(0x00A0)), false},
                                           TextCase{"one_letter", QStringLiteral("a"), true},
                                           TextCase{"letter_between_breaks", QStringLiteral("\n\n x \n"), true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TranscriptImport, WhiteSpaceOnlyIsRefusedWithoutARow) {
    TranscriptImportDialogState dialog(dialogEnvironment());
    ASSERT_TRUE(dialog.open());
    dialog.setText(QStringLiteral(" \n\t "));
    // Calls the import directly, although hasText() would keep the button off for this text, so
    // the import is shown to do its own check.
    rozi::test::runTask(dialog.runImport());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(toasts, QStringList{"Error / Transcript cannot be empty."});
    EXPECT_TRUE(summary.requests.empty());
}

// While one import runs, the dialog does not open and the service refuses a second import; the
// progress dialog's "Cancel" closes at once, keeps the row already stored and shows no toast.
TEST_F(TranscriptImport, ARunningImportBlocksAnotherAndItsCancelLeavesTheStoredRow) {
    // Declared before the running task, so that it is destroyed after it: the suspended import
    // holds on to this event.
    AsyncEvent release;
    holdFinalize = &release;
    TranscriptImportDialogState first(dialogEnvironment());
    ASSERT_TRUE(first.open());
    first.setText(QStringLiteral("Speaker 1: hello"));
    // QCoro tasks start at once, without being awaited. The import runs until it suspends, and
    // spinUntil then turns the event loop until the held finalization stops it at this status.
    QCoro::Task<void> running = first.runImport();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return imports->progressStatus() == "Generating summary..."; }));
    EXPECT_TRUE(imports->isImportRunning());
    EXPECT_TRUE(first.progressShown());
    EXPECT_EQ(first.progressText(), "Generating summary...");

    TranscriptImportDialogState second(dialogEnvironment());
    EXPECT_FALSE(second.open());
    EXPECT_EQ(toasts, QStringList{"Warning / Another media import is already in progress."});
    // Goes past the dialog's own check to show that the service refuses as well. The exception
    // travels through the task and is rethrown by runTask.
    TranscriptImportRequest again;
    again.text = QStringLiteral("other");
    again.sessionType = QStringLiteral("business_meetings");
    EXPECT_THROW(rozi::test::runTask(imports->processTranscriptImport(again)), std::logic_error);

    // The cancel closes the dialog and marks the import, but the import itself is still parked in
    // the finalization. It ends only after the event is set, so release.set() has to come before
    // runTask.
    first.cancelProgress();
    EXPECT_FALSE(first.progressShown()) << "the progress dialog closes at once";
    EXPECT_TRUE(imports->isCancelled());
    release.set();
    rozi::test::runTask(std::move(running));
    // The single toast is the warning from the second dialog's failed opening above; the cancelled
    // import added none.
    EXPECT_EQ(toasts.size(), 1) << "a cancelled import shows no toast";
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(rows().size(), 1u) << "the row stored before the cancel stays";
    EXPECT_FALSE(imports->isImportRunning());
    EXPECT_TRUE(second.open()) << "once the import ended a new one may start";
}

// "Cancel" pressed while the import still waits for the AI route's readiness check stops it: no
// row, no toast, no reload.
TEST_F(TranscriptImport, ACancelDuringTheReadinessCheckStopsTheImport) {
    AsyncEvent release;
    holdReadiness = &release;
    TranscriptImportDialogState dialog(dialogEnvironment());
    ASSERT_TRUE(dialog.open());
    dialog.setText(QStringLiteral("Speaker 1: hello"));
    QCoro::Task<void> running = dialog.runImport();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return readinessAsked; }));
    // The cancel comes while the event is still unset, so the import is already cancelled when it
    // resumes from the check and must notice that before it inserts a row.
    dialog.cancelProgress();
    EXPECT_FALSE(dialog.progressShown());
    release.set();
    rozi::test::runTask(std::move(running));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(toasts.isEmpty()) << toasts.join("; ").toStdString();
    EXPECT_EQ(reloads, 0);
    EXPECT_FALSE(imports->isImportRunning());
}

TEST_F(TranscriptImport, AStoreFailureEndsInTheErrorToastAndTheFailedStatus) {
    uid = QStringLiteral("someone-else");  // the store serves u1: it refuses a row of another user
    TranscriptImportDialogState dialog(dialogEnvironment());
    ASSERT_TRUE(dialog.open());
    dialog.setText(QStringLiteral("Speaker 1: hello"));
    rozi::test::runTask(dialog.runImport());
    EXPECT_TRUE(rows().empty());
    // An ASSERT, because the next line indexes the first toast.
    ASSERT_EQ(toasts.size(), 1);
    // Only the start is compared, as the text of the failure follows it. The period before the
    // colon belongs to the message's own sentence.
    EXPECT_TRUE(toasts[0].startsWith("Error / Failed to import transcript.: ")) << toasts[0].toStdString();
    EXPECT_EQ(imports->progressStatus(), "Import failed");
    EXPECT_FALSE(dialog.progressShown());
}

// The account switches while the list reloads after the import: the row stays the first account's,
// and the new account sees no success for it.
TEST_F(TranscriptImport, AnAccountSwitchBeforeTheEndShowsNoOutcomeToTheNextAccount) {
    switchAccountOnReload = true;
    TranscriptImportDialogState dialog(dialogEnvironment());
    ASSERT_TRUE(dialog.open());
    dialog.setText(QStringLiteral("Speaker 1: hello"));
    rozi::test::runTask(dialog.runImport());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0]["user_id"], "u1");
    EXPECT_EQ(reloads, 1);
    // The store still holds the u1 row checked above, so the silence comes from the account change
    // and not from a failed import.
    EXPECT_TRUE(toasts.isEmpty()) << toasts.join("; ").toStdString();
    EXPECT_FALSE(dialog.progressShown());
}

// A multi-megabyte paste into the field's document: white space alone keeps the button off, the
// first visible character turns it on, and the import stores the document's text as it is (its
// duration estimated from its words).
TEST_F(TranscriptImport, AMultiMegabytePasteIsFollowedInItsDocumentAndStoredWhole) {
    // Starts with blank space so that trimming would show in the stored text. Each appended line
    // is 47 characters and nine words, so 4 * 1024 * 1024 characters take about 89,000 lines, or
    // some 800,000 words.
    QString pasted = QStringLiteral("   \n");
    pasted.reserve(4 * 1024 * 1024);
    while (pasted.size() < 4 * 1024 * 1024) pasted += QStringLiteral("Speaker 1: word word word word word word word.\n");
    QTextDocument field;
    TranscriptImportDialogState dialog(dialogEnvironment());
    // Attached before the opening, since opening is what empties the field. From here the test
    // edits only the document, never calling setText(), so hasText() has to follow the document's
    // own changes.
    dialog.setTextDocument(&field);
    ASSERT_TRUE(dialog.open());
    field.setPlainText(QString(3 * 1024 * 1024, QLatin1Char(' ')) + QStringLiteral("\n\t\n"));
    EXPECT_FALSE(dialog.hasText()) << "three megabytes of white space";
    // A new cursor stands at position 0, so the letter goes in front of the white space. This is a
    // small edit to a large document, unlike the full replacements around it.
    QTextCursor(&field).insertText(QStringLiteral("x"));
    EXPECT_TRUE(dialog.hasText());
    field.setPlainText(pasted);
    EXPECT_TRUE(dialog.hasText());
    rozi::test::runTask(dialog.runImport());
    const std::vector<Json> stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(QString::fromStdString(stored[0]["transcript"].get<std::string>()), pasted);
    // The estimate is taken from the original string, so it would differ if part of the text were
    // lost before the duration was worked out. The next check rules out a trivially small value:
    // about 800,000 words exceed 100 minutes at any rate below some 8,000 words a minute.
    EXPECT_EQ(stored[0]["duration"], AudioImportService::estimateDurationMinutes(pasted));
    EXPECT_GT(stored[0]["duration"].get<int>(), 100);
    ASSERT_TRUE(dialog.open());
    EXPECT_TRUE(field.isEmpty()) << "the next opening starts with an empty field";
    EXPECT_FALSE(dialog.hasText());
}

// Flattens a menu to one string per entry, with "-" for a divider, so a single comparison covers
// the entries, their order and the divider's place.
QStringList values(const std::vector<SessionsTopBarModel::MenuEntry> &entries) {
    QStringList out;
    for (const auto &e : entries) out << (e.isDivider() ? QStringLiteral("-") : e.value);
    return out;
}

TEST(SessionActionsMenu, ListsItsEntriesInOrderWithTheClearPauseOnlyWhilePaused) {
    const QStringList imports{"import_audio", "import_online_video", "import_transcript", "import_meeting_history"};
    EXPECT_EQ(values(SessionsTopBarModel::sessionActionsMenu(false, true)),
              QStringList({"multi_select", "merge", "refresh", "-"}) + imports);
    EXPECT_EQ(values(SessionsTopBarModel::sessionActionsMenu(true, true)),
              QStringList({"multi_select", "merge", "refresh", "-", "clear_pause"}) + imports);
    EXPECT_EQ(values(SessionsTopBarModel::importMenu(true)), imports);
    // The first three entries are expected, without import_meeting_history, which stands last in
    // the list.
    EXPECT_EQ(values(SessionsTopBarModel::importMenu(false)), imports.mid(0, 3)) << "meeting history only where supported";
    EXPECT_TRUE(SessionsTopBarModel::meetingHistoryImportSupported()) << "the desktop gate offers \"From Granola or Krisp\"";
    const auto menu = SessionsTopBarModel::sessionActionsMenu(true, true);
    // Three actions and the divider take indices 0 to 3, so the entry added by the pause is at 4.
    EXPECT_EQ(menu[4].label, "Clear Paused Session");
    EXPECT_EQ(menu.back().label, "From Granola or Krisp");
}

// The title's count: the account's total once known, else the loaded sessions that pass the filter
// as a lower bound; the entries follow the pause at the moment the menu opens.
// A scripted session store and live session for the top bars.
class ScriptedTopBarSource final : public SessionsTopBarSource {
public:
    // No value means the total is not known yet, which is different from a known total of 0.
    std::optional<qint64> total;
    int filtered = 0;
    bool whole = false;
    bool paused = false;
    std::function<void()> filterChanged;

    std::optional<qint64> totalSessionCount() const override { return total; }
    int filteredLoadedCount() const override { return filtered; }
    bool holdsWholeHistory() const override { return whole; }
    bool sessionPaused() const override { return paused; }
    // Drops the callback, so changing a field here notifies nobody. The tests see new values only
    // because the model asks the source again at each call.
    std::vector<QMetaObject::Connection> watch(QObject *, std::function<void()>) override { return {}; }
    // Keeps the callback for the test to fire by hand instead of making a connection. A second
    // model on the same source replaces the first one's callback.
    QMetaObject::Connection watchFilter(QObject *, std::function<void()> onChange) override {
        filterChanged = std::move(onChange);
        return QMetaObject::Connection();
    }
};

TEST(SessionsTopBar, CountsTheTotalOrTheFilteredLoadedSessionsAndReadsThePauseWhenTheMenuOpens) {
    auto source = std::make_shared<ScriptedTopBarSource>();
    source->filtered = 57;
    SessionsTopBarModel model(source);
    int filterSignals = 0;
    QObject::connect(&model, &SessionsTopBarModel::sessionFilterChanged, [&] { ++filterSignals; });
    // The model has to register its filter callback while it is being constructed; calling an
    // empty std::function on the next line would throw.
    ASSERT_TRUE(source->filterChanged);
    source->filterChanged();
    EXPECT_EQ(filterSignals, 1) << "a new filter reaches the bars, which leave multi-select mode";
    // The total is unknown and the history is not whole, so the 57 loaded sessions are only a
    // lower bound.
    EXPECT_EQ(model.sessionCount(), 57);
    EXPECT_TRUE(model.countIsLowerBound());
    source->whole = true;  // every session is loaded: the count is exact ("0", never "0+")
    SessionsTopBarModel local(source);
    EXPECT_EQ(local.sessionCount(), 57);
    EXPECT_FALSE(local.countIsLowerBound());
    source->whole = false;
    EXPECT_TRUE(local.countIsLowerBound());
    // A known total takes over from the loaded count: 1500 instead of 57, and exact even though
    // the history is not whole.
    source->total = 1500;
    EXPECT_EQ(model.sessionCount(), 1500);
    EXPECT_FALSE(model.countIsLowerBound());

    // Reads the entries as the variant maps the model hands out, under the key "id". Each call
    // asks for the menu again, so the pause set between the two checks is seen without any signal.
    auto ids = [&] {
        QStringList out;
        for (const QVariant &v : model.sessionActionsMenuEntries()) out << v.toMap().value("id").toString();
        return out;
    };
    EXPECT_FALSE(ids().contains("clear_pause"));
    source->paused = true;
    EXPECT_TRUE(ids().contains("clear_pause"));
}

// The account's total comes from the cloud and lags behind the list: a session just stored (not yet
// uploaded, or stored before the last count) is listed before it is counted there. The title never
// counts fewer sessions than the list shows.
TEST(SessionsTopBar, NeverCountsFewerSessionsThanAreListed) {
    struct Case {
        const char *what;
        std::optional<qint64> total;
        int listed;
        bool whole;
        int count;
        bool lowerBound;
    };
    // Each expected count is the larger of the total and the listed sessions: 0 and 2 give 2, 4
    // and 5 give 5, 1500 and 57 give 1500. With a total present the count is not marked as a lower
    // bound, even where the list is ahead of it.
    const Case cases[] = {
        {"a new account's first sessions before the cloud counts them", 0, 2, false, 2, false},
        {"a stored session the last count missed", 4, 5, false, 5, false},
        {"a local-only history the cloud never saw", 0, 1, true, 1, false},
        {"the total beyond the loaded pages", 1500, 57, false, 1500, false},
        {"an empty account", 0, 0, false, 0, false},
    };
    for (const Case &c : cases) {
        // A fresh source and model for each case, so no state carries over from one to the next.
        auto source = std::make_shared<ScriptedTopBarSource>();
        source->total = c.total;
        source->filtered = c.listed;
        source->whole = c.whole;
        SessionsTopBarModel model(source);
        EXPECT_EQ(model.sessionCount(), c.count) << c.what;
        EXPECT_EQ(model.countIsLowerBound(), c.lowerBound) << c.what;
    }
}

}  // namespace
