// The overlay's to-dos (reading, display keys, toggles with their rollback, writes through the real
// store over the loopback cloud, regeneration refusals), its recap status, and its header menu
// (the order table, the bookmark, the recap e-mail, attaching a recording, the webhook export and
// its bounded wait).
#include "features/session_details/session_details_overlay_screen.h"
#include "features/session_details/session_recap_presentation.h"

#include "core/config/deployment_config.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/webhook_export_twin.h"
#include "support/next_emission.h"
#include "ui/theme/toast_service.h"

#include "scripted_sources.h"
#include "session_history_fixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>

#include <qcoro/qcorosignal.h>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

SessionDetailsOverlayInputs storedInputs(Json session) {
    SessionDetailsOverlayInputs inputs;
    inputs.session = std::move(session);
    return inputs;
}

// The live toasts as "title / text".
struct Toasts {
    // The service is pointed at this member, so the destructor has to clear that pointer before
    // the member is gone; a toast raised later would otherwise reach a dead overlay.
    ToastOverlay overlay;
    Toasts() {
        // Toasts left by an earlier test are dismissed first, so the texts read later belong to
        // this one.
        ToastService::dismissAll();
        ToastOverlay::setCurrent(&overlay);
    }
    ~Toasts() {
        ToastService::dismissAll();
        overlay.clear();
        ToastOverlay::setCurrent(nullptr);
    }
    // Called between the rows of a table so that each row sees its own toasts. The overlay stays
    // registered.
    void reset() {
        ToastService::dismissAll();
        overlay.clear();
    }
    QStringList texts() {
        // Lets queued toasts turn into cards first; reading straight away could miss one that was
        // just raised.
        QCoreApplication::processEvents();
        QStringList out;
        for (const QString &id : overlay.ids())
            if (const auto *card = overlay.card(id)) out << card->title + " / " + card->description;
        return out;
    }
};

// A started overlay showing `session`.
struct Shown {
    // The order of the members matters: the overlay holds a pointer to the sources and is declared
    // last, so it is destroyed first.
    ScopedVirtualClock clock;
    ScriptedSources sources;
    std::unique_ptr<SessionDetailsOverlayScreen> overlay;
    explicit Shown(const Json &session, bool active = false) {
        SessionDetailsOverlayInputs inputs = storedInputs(session);
        inputs.isActive = active;
        overlay = std::make_unique<SessionDetailsOverlayScreen>(&sources, inputs);
        runTask(overlay->start());
        // The sources are given no row for this session, so the map is handed over again once
        // start() has ended. The to-dos and ids a test checks are then exactly those of its own
        // map.
        overlay->updateSessionData(session, true);
    }
};

// The positions are used by number throughout: 0 is completed, 1 and 3 share the id "x", and 2 has
// no id. Reordering or adding entries breaks the index checks below.
const Json kTodos = Json::array({
    {{"id", "a"}, {"text", "Send the budget"}, {"completed", true}, {"is_exported", true}},
    {{"id", "x"}, {"text", "First x"}, {"completed", false}},
    {{"text", "No id"}, {"completed", false}},
    {{"id", "x"}, {"text", "Second x"}, {"completed", false}},
});

}  // namespace

// ---------------------------------------------------------------- to-dos

TEST(SessionDetailsTodos, ListIsReadFromEveryStoredFormAndBadValuesGiveNone) {
    // A list may be stored as an array or as its JSON text. Text that parses to something else,
    // such as 42, is refused with a warning just like broken text. A missing key is normal and
    // stays silent, and stray entries are dropped without one: of 1, "two" and a map, the map
    // remains.
    const struct {
        const char *name;
        Json value;
        std::size_t want;
        bool warns;
    } cases[] = {
        {"list", kTodos, 4, false},
        {"json text", Json(kTodos.dump()), 4, false},
        {"text holding a number", Json("42"), 0, true},
        {"number", Json(7), 0, true},
        {"broken text", Json("[{"), 0, true},
        {"missing", Json(), 0, false},
        {"non-map entries dropped", Json::array({1, "two", {{"id", "t"}}}), 1, false},
    };
    for (const auto &c : cases) {
        // Started before the overlay is built, because the warning is logged while the to-dos are
        // being read.
        ScopedLogCapture logs;
        Json session{{"id", 3}, {"firestore_id", "s-3"}, {"transcript", "t"}};
        // Null in the table means that the key is left out, which is a different case from a
        // stored value that cannot be used.
        if (!c.value.is_null()) session["user_todos"] = c.value;
        Shown shown(session);
        EXPECT_EQ(shown.overlay->userTodos().size(), c.want) << c.name;
        EXPECT_EQ(logs->contains("user_todos is not a to-do list"), c.warns) << c.name;
    }
}

TEST(SessionDetailsTodos, DisplayOrderPutsCompletedLastAndKeysCountRepeatedIds) {
    const auto ordered = session_details::completedLastWithKeys(kTodos);
    QStringList keys;
    for (const auto &entry : ordered) keys << entry.key;
    // A key is the id, "#" and how many equal ids came before it, so the two "x" entries stay
    // distinct and the entry without an id becomes "#0". The completed "a" moves to the end; the
    // open ones keep their list order.
    EXPECT_EQ(keys, (QStringList{"x#0", "#0", "x#1", "a#0"}));
    EXPECT_EQ(ordered.front().todo["text"], "First x");

    // The copies follow list order, not display order.
    EXPECT_EQ(session_details::formatTodosAsMarkdown(kTodos).toStdString(),
              "## Your To-Dos\n- [x] Send the budget (Exported)\n- [ ] First x\n- [ ] No id\n- [ ] Second x\n\n");
    EXPECT_EQ(session_details::formatTodosAsText(kTodos).toStdString(),
              "YOUR TO-DOS\n----------\n[COMPLETED] Send the budget (Exported)\n[PENDING] First x\n[PENDING] No id\n"
              "[PENDING] Second x\n\n");
}

TEST(SessionDetailsTodos, ToggleWritesOneToDoAndRollsBackWhenItCannotBeWritten) {
    Toasts toasts;
    {
        // With an id: that to-do's state, by the session id; the first of two equal ids.
        Shown shown(Json{{"id", 3}, {"firestore_id", "s-3"}, {"transcript", "t"}, {"user_todos", kTodos}});
        // Two to-dos carry this id; the toggle must change the first and leave the second, as the
        // checks on positions 1 and 3 show.
        runTask(shown.overlay->handleToggleComplete(QStringLiteral("x"), true));
        ASSERT_EQ(shown.sources.todoWrites.size(), 1u);
        EXPECT_EQ(shown.sources.todoWrites[0].op, "completion");
        // The session has both ids, and the write is addressed by the local one.
        EXPECT_EQ(shown.sources.todoWrites[0].sessionId, Json(3));
        EXPECT_EQ(shown.sources.todoWrites[0].todoId, "x");
        EXPECT_EQ(shown.overlay->userTodos()[1]["completed"], true);
        EXPECT_EQ(shown.overlay->userTodos()[3]["completed"], false);
        // The key is still "x#0" although the second x now stands before it on screen, so repeats
        // are counted in list order and not in display order. A view that tracks entries by key
        // keeps hold of the right one when it moves.
        EXPECT_EQ(shown.overlay->orderedUserTodos().back().key, "x#0");  // moved below the open ones
        EXPECT_TRUE(toasts.texts().isEmpty());
    }
    {
        // An id-less to-do: the whole list.
        Shown shown(Json{{"id", 3}, {"transcript", "t"}, {"user_todos", kTodos}});
        // The empty id finds the entry without one, at position 2. It cannot be addressed singly
        // in storage, so the whole list is written instead.
        runTask(shown.overlay->handleToggleComplete(QString(), true));
        ASSERT_EQ(shown.sources.todoWrites.size(), 1u);
        EXPECT_EQ(shown.sources.todoWrites[0].op, "list");
        EXPECT_EQ(shown.sources.todoWrites[0].value[2]["completed"], true);
    }
    // Two ways for a toggle to fail: a session with no id has nothing to write to, and a write
    // that is tried and throws. Both have to end in the same rollback and the same toast.
    const struct {
        const char *name;
        Json session;
        bool failWrite;
    } failures[] = {
        {"no identifiers", Json{{"transcript", "t"}, {"user_todos", kTodos}}, false},
        {"write fails", Json{{"id", 3}, {"transcript", "t"}, {"user_todos", kTodos}}, true},
    };
    for (const auto &c : failures) {
        toasts.reset();
        ScopedVirtualClock clock;
        ScriptedSources sources;
        sources.failTodoWrites = c.failWrite;
        SessionDetailsOverlayScreen overlay(&sources, storedInputs(c.session));
        // Loads the list directly and before the signal is connected, so the counter sees the
        // toggle's own changes and not the one from loading.
        overlay.loadUserTodos(c.session);
        int changes = 0;
        QObject::connect(&overlay, &SessionDetailsOverlayScreen::userTodosChanged, [&changes] { ++changes; });
        runTask(overlay.handleToggleComplete(QStringLiteral("a"), false));
        // "a" began as completed and was switched off; true again means that the rollback restored
        // the earlier value.
        EXPECT_EQ(overlay.userTodos()[0]["completed"], true) << c.name;
        EXPECT_EQ(changes, 2) << c.name << ": flipped, then flipped back";
        EXPECT_EQ(toasts.texts(), QStringList{"Error / Failed to update to-do status."}) << c.name;
    }
}

TEST(SessionDetailsTodos, AFailedToggleLeavesTheToDosOfASessionShownMeanwhileAlone) {
    Toasts toasts;
    ScopedLogCapture logs;
    Shown shown(Json{{"id", 3}, {"firestore_id", "s-3"}, {"transcript", "t"}, {"user_todos", kTodos}});
    shown.sources.failTodoWrites = true;
    // Keeps the write pending while the session is changed underneath it. The failure then arrives
    // when the overlay already shows something else.
    shown.sources.todoGate = std::make_shared<AsyncEvent>();
    auto toggling = startTask(shown.overlay->handleToggleComplete(QStringLiteral("x"), true));
    // Another session, whose own to-dos reuse the id, is shown while the write is pending.
    const Json other = {{"id", 4},
                        {"firestore_id", "s-4"},
                        {"transcript", "t"},
                        {"user_todos", Json::array({{{"id", "x"}, {"text", "Other x"}, {"completed", true}}})}};
    // The other session's "x" is completed. A rollback that went by the id alone would set it to
    // false, the value the first session's "x" had, so a misplaced rollback is visible.
    shown.overlay->updateSessionData(other, true);
    shown.sources.todoGate->set();
    ASSERT_TRUE(spinUntil([&] { return toggling->done(); }));
    ASSERT_EQ(shown.overlay->userTodos().size(), 1u);
    EXPECT_EQ(shown.overlay->userTodos()[0]["completed"], true) << "the other session's to-do keeps its state";
    // The failure is still reported, since the user's change was lost even though its session is
    // no longer on screen.
    EXPECT_EQ(toasts.texts(), QStringList{"Error / Failed to update to-do status."});
}

TEST(SessionDetailsTodos, AnExportSendsTheToDoOnceAndMarksTheShownCopy) {
    // What each outcome shows the user differs: a plain "not sent" and a to-do without an id stay
    // silent, while an exception and a missing account raise a toast. The last row sends
    // successfully but has no shown copy left to mark.
    const struct {
        const char *name;
        QString todoId;
        std::optional<QString> uid;
        std::optional<bool> answer;  // none: the export throws
        bool otherSessionMeanwhile;
        std::size_t wantCalls;
        bool wantMarked;
        QStringList toasts;
    } cases[] = {
        {"sent", "x", "u1", true, false, 1, true, {}},
        {"not sent", "x", "u1", false, false, 1, false, {}},
        {"the export fails", "x", "u1", std::nullopt, false, 1, false, {"Error / Error exporting: webhook down"}},
        {"nobody signed in", "x", std::nullopt, true, false, 0, false, {"Error / Could not export to-do. Missing required information."}},
        {"a to-do without an id", "", "u1", true, false, 0, false, {}},
        {"another session shown meanwhile", "x", "u1", true, true, 1, false, {}},
    };
    for (const auto &c : cases) {
        Toasts toasts;
        Shown shown(Json{{"id", 3}, {"firestore_id", "s-3"}, {"transcript", "t"}, {"user_todos", kTodos}});
        shown.sources.uid = c.uid;
        shown.sources.exportAnswer = c.answer;
        // The gate that holds to-do writes also holds an export, which leaves time for the second
        // press and for the change of session.
        shown.sources.todoGate = std::make_shared<AsyncEvent>();
        auto exporting = startTask(shown.overlay->handleExportTodo(c.todoId));
        if (c.wantCalls > 0) {
            EXPECT_TRUE(shown.overlay->isExportingTodo(c.todoId)) << c.name;
            // This returns although the gate is still closed, so the second press is turned away
            // at once instead of waiting behind the first. The count of calls below confirms that
            // it sent nothing.
            runTask(shown.overlay->handleExportTodo(c.todoId));  // a second press while the first runs sends nothing
        }
        if (c.otherSessionMeanwhile)
            shown.overlay->updateSessionData(Json{{"id", 4}, {"firestore_id", "s-4"}, {"transcript", "t"},
                                                  {"user_todos", Json::array({{{"id", "x"}, {"text", "Other x"}}})}},
                                             true);
        shown.sources.todoGate->set();
        ASSERT_TRUE(spinUntil([&] { return exporting->done(); })) << c.name;
        ASSERT_EQ(shown.sources.exports.size(), c.wantCalls) << c.name;
        if (c.wantCalls > 0) {
            // Everything sent belongs to the session the export began with, also in the row where
            // another one is shown before it ends.
            EXPECT_EQ(shown.sources.exports[0].cloudId, QStringLiteral("s-3")) << c.name;
            EXPECT_EQ(shown.sources.exports[0].sessionId, Json(3)) << c.name;
            EXPECT_EQ(shown.sources.exports[0].todo, kTodos[1]) << c.name << ": the first of two equal ids";
            EXPECT_EQ(shown.sources.exports[0].userId, QStringLiteral("u1")) << c.name;
        }
        EXPECT_FALSE(shown.overlay->isExportingTodo(c.todoId)) << c.name;
        // After a switch the list has the other session's single to-do at position 0; otherwise
        // the exported one is at position 1. The other "x" must not inherit the mark just because
        // the id is the same.
        const Json &first = shown.overlay->userTodos()[c.otherSessionMeanwhile ? 0 : 1];
        EXPECT_EQ(first.value("is_exported", false), c.wantMarked) << c.name;
        EXPECT_TRUE(shown.sources.todoWrites.empty()) << c.name << ": the export stores its own mark";
        EXPECT_EQ(toasts.texts(), c.toasts) << c.name;
    }
}

TEST(SessionDetailsTodos, EditAndDeleteStayOnScreenWhenTheirWriteFails) {
    Toasts toasts;
    Shown shown(Json{{"id", 3}, {"transcript", "t"}, {"user_todos", kTodos}});
    // With a due value given, the edit makes two writes in this order: the list with the new text,
    // then the one recorded as "clear-due".
    runTask(shown.overlay->handleUpdateTodo(QStringLiteral("x"), QStringLiteral("Edited"), Json("2024-06-01")));
    ASSERT_EQ(shown.sources.todoWrites.size(), 2u);
    EXPECT_EQ(shown.sources.todoWrites[0].value[1]["text"], "Edited");
    EXPECT_EQ(shown.sources.todoWrites[1].op, "clear-due");
    EXPECT_TRUE(toasts.texts().isEmpty());

    shown.sources.failTodoWrites = true;
    runTask(shown.overlay->handleDeleteTodo(QStringLiteral("x")));
    // Deleting goes by id and takes out every entry that has it, so 4 - 2 = 2 remain. A toggle
    // with the same id touches just the first.
    EXPECT_EQ(shown.overlay->userTodos().size(), 2u);  // both x removed, and the removal stays
    EXPECT_EQ(toasts.texts(), QStringList{"Error / Failed to save to-do deletion."});
    toasts.reset();
    runTask(shown.overlay->handleUpdateTodo(QStringLiteral("a"), QStringLiteral("Kept"), Json()));
    // Unlike a toggle, a failed edit is not rolled back: the text the user typed stays visible and
    // the toast says that it was not saved.
    EXPECT_EQ(shown.overlay->userTodos()[0]["text"], "Kept");
    EXPECT_EQ(toasts.texts(), QStringList{"Error / Failed to save to-do update."});
}

// The opener's newer copy of the shown session: its to-do changes land on the shown list, by id
// where every to-do has its own, and the overlay's own change to another to-do stays.
TEST(SessionDetailsTodos, TheOpenersNewerCopyBringsItsToDoChangesAndKeepsTheOverlaysOwn) {
    const Json keyed = Json::array({{{"id", "a"}, {"text", "Send the budget"}, {"completed", false}},
                                    {{"id", "b"}, {"text", "Book the room"}, {"completed", false}}});
    // Puts the list in as JSON text, so these cases also go through the parsing of the stored text
    // form.
    const auto copy = [](Json session, Json todos) {
        session["user_todos"] = todos.dump();
        return session;
    };
    const Json shownSession{{"id", 3}, {"firestore_id", "s-3"}, {"transcript", "t"}};
    // In each row the overlay ticks "b" first, while the opener's copy still has it open. In the
    // first row the opener changed "a" only, so "b" stays ticked: a difference counts as the
    // opener's change when it departs from the list both began with.
    const struct {
        const char *name;
        Json start;
        Json opener;  // the opener's newer copy
        Json shown;   // the list then shown (the overlay ticked "b" itself first)
    } cases[] = {
        {"a change by id", keyed, copy(shownSession, Json::array({{{"id", "a"}, {"text", "Send the budget"}, {"completed", true}}, keyed[1]})),
         Json::array({{{"id", "a"}, {"text", "Send the budget"}, {"completed", true}},
                      {{"id", "b"}, {"text", "Book the room"}, {"completed", true}}})},
        {"a removal and an addition", keyed, copy(shownSession, Json::array({keyed[1], {{"id", "c"}, {"text", "Call Ben"}}})),
         Json::array({{{"id", "b"}, {"text", "Book the room"}, {"completed", true}}, {{"id", "c"}, {"text", "Call Ben"}}})},
        {"another session's copy", keyed, copy(Json{{"id", 4}, {"firestore_id", "s-4"}}, Json::array()),
         Json::array({keyed[0], {{"id", "b"}, {"text", "Book the room"}, {"completed", true}}})},
        {"an unreadable list", keyed, Json{{"id", 3}, {"firestore_id", "s-3"}, {"user_todos", "[{not json"}},
         Json::array({keyed[0], {{"id", "b"}, {"text", "Book the room"}, {"completed", true}}})},
        {"to-dos without ids of their own", Json::array({keyed[0], {{"id", "b"}, {"text", "Book the room"}}, {{"text", "No id"}}}),
         copy(shownSession, Json::array({{{"text", "No id"}, {"completed", true}}})), Json::array({{{"text", "No id"}, {"completed", true}}})},
    };
    // A copy of another session is ignored, even though its empty list would otherwise remove
    // everything, and an unreadable list is ignored too. When an entry has no id there is nothing
    // to match by, so the opener's list replaces the shown one whole and the overlay's tick on "b"
    // goes with it.
    for (const auto &c : cases) {
        Shown shown(copy(shownSession, c.start));
        runTask(shown.overlay->handleToggleComplete(QStringLiteral("b"), true));
        shown.overlay->takeOpenerTodos(c.opener);
        EXPECT_EQ(shown.overlay->userTodos(), c.shown) << c.name;
    }
}

TEST(SessionDetailsTodos, RegenerationRefusesBadSessionsAndShowsANewList) {
    Toasts toasts;
    // The transcript, the duration and the ids are checked before any request. Each row breaks one
    // of them, so the toast has to name that one.
    const struct {
        const char *name;
        Json session;
        const char *toast;
    } refusals[] = {
        {"no transcript", Json{{"id", 3}, {"duration", 12}}, "Error / Cannot regenerate to-dos: Transcript is missing."},
        {"fractional duration", Json{{"id", 3}, {"duration", 12.5}, {"transcript", "words"}},
         "Error / Cannot regenerate to-dos: Session duration is invalid."},
        {"text duration", Json{{"id", 3}, {"duration", "long"}, {"transcript", "words"}},
         "Error / Cannot regenerate to-dos: Session duration is invalid."},
        {"no ids", Json{{"duration", 12}, {"transcript", "words"}}, "Error / Cannot regenerate to-dos: Session ID is missing."},
    };
    for (const auto &c : refusals) {
        toasts.reset();
        Shown shown(c.session);
        runTask(shown.overlay->triggerRegenerateTodos());
        EXPECT_EQ(toasts.texts().join(" | ").toStdString(), c.toast) << c.name;
        EXPECT_EQ(shown.sources.regenerations, 0) << c.name;
        // A refusal must not leave the busy flag set, or the section would look as if it were
        // still working.
        EXPECT_FALSE(shown.overlay->isRegeneratingTodos()) << c.name;
    }

    toasts.reset();
    // 12.0 is a floating-point number with a whole value and passes, while 12.5 above is refused:
    // the check is on the value and not on the JSON type.
    Shown shown(Json{{"id", 3}, {"firestore_id", "s-3"}, {"duration", 12.0}, {"transcript", "words"}});
    EXPECT_TRUE(shown.overlay->canRegenerateTodos());
    shown.sources.regenerated = Json::array({{{"id", "n1"}, {"text", "New"}, {"completed", false}}});
    runTask(shown.overlay->triggerRegenerateTodos());
    EXPECT_EQ(shown.sources.regenerations, 1);
    ASSERT_EQ(shown.overlay->userTodos().size(), 1u);
    // The new list also goes into the session map, as an array, so whoever reads the map sees the
    // same to-dos as the screen.
    EXPECT_EQ(shown.overlay->sessionData()["user_todos"][0]["id"], "n1");
    EXPECT_EQ(toasts.texts(), QStringList{"Success / To-Dos regenerated successfully."});
    // Once a list is shown, regeneration is no longer offered.
    EXPECT_FALSE(shown.overlay->canRegenerateTodos());
}

namespace {

// The real store on a temporary database, with an account signed in at the loopback cloud. The app
// is declared after the cloud and the storage it uses, so it is torn down before them.
struct CloudStore : StoreFixture {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString uid;
    ScriptedSources sources;

    CloudStore() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        // Set before signing in, so the credentials go to memory and not to the machine's own
        // store.
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        // The uid, the account and the inserted rows have to agree, so the sign-in comes before
        // the store is opened.
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        account->uid = uid;
        account->database = &app->firestore();
        // Has to be off before open(): the tests then look at what the local row receives, and a
        // session known by cloud id alone has nowhere to be written.
        cloudSync->enabled = false;
        open();
        // The store exists only after open(), so the pointer is handed on last.
        sources.store = store.get();
        sources.uid = uid;
    }
    // Writes the row with plain SQL and the signed-in user's id, so it belongs to the account the
    // store works for. The to-dos go in as JSON text, the form in which the column holds them.
    qint64 insertRow(const Json &todos) {
        SQLite::Statement q(store->database(), "INSERT INTO sessions(user_id, date, title, duration, transcript, user_todos) "
                                               "VALUES (?, '2024-05-01T10:00:00', 'Weekly sync', 5, 'words', ?)");
        q.bind(1, uid.toStdString());
        q.bind(2, todos.dump());
        q.exec();
        return store->database().getLastInsertRowid();
    }
    // Reads the column directly instead of through the store, so a test sees what was really saved
    // and not a cached copy.
    Json storedTodos(qint64 id) {
        SQLite::Statement q(store->database(), "SELECT user_todos FROM sessions WHERE id = ?");
        // qint64 and int64_t can be different types of the same width; the cast picks one bind
        // overload on every platform.
        q.bind(1, static_cast<int64_t>(id));
        EXPECT_TRUE(q.executeStep());
        return Json::parse(q.getColumn(0).getString());
    }
};

}  // namespace

TEST(SessionDetailsTodos, TextIdHoldingAnIntegerWritesThatLocalRowAndFailuresReachTheScreen) {
    Toasts toasts;
    CloudStore f;
    const qint64 id = f.insertRow(kTodos);
    // The id is the row number written as text. The write has to recognise the integer in it and
    // reach the local row; taken as a cloud id it would find nothing.
    const Json shownSession{{"id", std::to_string(id)}, {"transcript", "words"}, {"user_todos", kTodos}};
    SessionDetailsOverlayScreen overlay(&f.sources, storedInputs(shownSession));
    overlay.updateSessionData(shownSession, true);

    runTask(overlay.handleToggleComplete(QStringLiteral("x"), true));
    EXPECT_EQ(f.storedTodos(id)[1]["completed"], true);
    runTask(overlay.handleDeleteTodo(QStringLiteral("a")));
    // One "a" among the four, so three are left in the database.
    EXPECT_EQ(f.storedTodos(id).size(), 3u);
    EXPECT_TRUE(toasts.texts().isEmpty());

    // A to-do the store does not hold, and a session it does not hold, are failures now.
    overlay.loadUserTodos(Json{{"user_todos", Json::array({{{"id", "ghost"}, {"completed", false}}})}});
    runTask(overlay.handleToggleComplete(QStringLiteral("ghost"), true));
    // "ghost" is on the screen but not in the row, so the store finds nothing to change. That has
    // to come back as an error, or the tick would stay although it was not saved.
    EXPECT_EQ(overlay.userTodos()[0]["completed"], false);
    EXPECT_EQ(toasts.texts(), QStringList{"Error / Failed to update to-do status."});
    toasts.reset();
    const Json gone{{"id", 999}, {"transcript", "words"}, {"user_todos", kTodos}};
    // The database is new and holds one row, so 999 names a session that does not exist.
    overlay.updateSessionData(gone, true);
    runTask(overlay.handleDeleteTodo(QStringLiteral("a")));
    EXPECT_EQ(toasts.texts(), QStringList{"Error / Failed to save to-do deletion."});

    // Nothing written is a failure for callers that ask; callers that do not ask still see none.
    const QVariant missingRow = QVariant::fromValue(qint64(999));
    const QVariant cloudOnly(QStringLiteral("cloud-only"));  // cloud sync is off
    // The last argument asks for an exception when nothing was written. These three calls cover a
    // missing row, a cloud-only session with its whole list, and the same with a single to-do
    // named.
    EXPECT_THROW(runTask(f.store->setTodoCompletion(missingRow, QStringLiteral("a"), true, true)), std::exception);
    EXPECT_THROW(runTask(f.store->updateUserTodos(cloudOnly, kTodos, std::nullopt, true)), std::exception);
    EXPECT_THROW(runTask(f.store->updateUserTodos(cloudOnly, kTodos, QStringLiteral("a"), true)), std::exception);
    // The same situations without the last argument stay quiet, so callers that do not check the
    // outcome keep working as they are.
    EXPECT_NO_THROW(runTask(f.store->setTodoCompletion(missingRow, QStringLiteral("a"), true)));
    EXPECT_NO_THROW(runTask(f.store->updateUserTodos(cloudOnly, kTodos)));
    EXPECT_NO_THROW(runTask(f.store->updateUserTodos(missingRow, kTodos)));
}

// ---------------------------------------------------------------- recap status

TEST(SessionDetailsRecap, PresentationPrefersTheManualDraftThenTheBackgroundDraft) {
    using session_details::RecapPresentationSource;
    using session_details::resolveSessionRecapPresentation;
    // The entry with an empty key is there on purpose: a lookup with an empty session key would
    // find "Keyless" unless empty keys are turned away first.
    const std::map<QString, QString> drafts{{"s-1", "Background"}, {"", "Keyless"}};
    // The manual draft belongs to "s-1", which is also the session asked about, so it wins over
    // the background draft and the stored recap.
    const auto manual = resolveSessionRecapPresentation(drafts, QStringLiteral("s-1"), QStringLiteral("Manual"), "Stored", "s-1");
    EXPECT_EQ(manual.recap, "Manual");
    EXPECT_EQ(manual.source, RecapPresentationSource::ManualDraft);
    // Now the manual draft belongs to another session. It is skipped even though its text is not
    // empty, and the background draft for "s-1" comes next.
    const auto background = resolveSessionRecapPresentation(drafts, QStringLiteral("other"), "Manual", "Stored", "s-1");
    EXPECT_EQ(background.recap, "Background");
    EXPECT_EQ(background.source, RecapPresentationSource::BackgroundDraft);
    // An empty key never matches a background draft.
    EXPECT_EQ(resolveSessionRecapPresentation(drafts, std::nullopt, "", "Stored", "").source, RecapPresentationSource::Persisted);

    using session_details::shouldHideSessionSummaryDuringBackgroundProcessing;
    // Without background processing nothing is hidden, whether or not there is a draft.
    EXPECT_FALSE(shouldHideSessionSummaryDuringBackgroundProcessing(drafts, false, "x"));
    EXPECT_TRUE(shouldHideSessionSummaryDuringBackgroundProcessing(drafts, true, ""));
    EXPECT_TRUE(shouldHideSessionSummaryDuringBackgroundProcessing(drafts, true, "x"));
    // Processing, but a draft for this session exists, so the summary stays visible and can show
    // it. The empty key above hides the summary despite the "Keyless" entry.
    EXPECT_FALSE(shouldHideSessionSummaryDuringBackgroundProcessing(drafts, true, "s-1"));
}

TEST(SessionDetailsRecap, SummaryStatusAndUpdateButtonFollowTheStoredRecap) {
    using session_details::SummaryStatus;
    // An empty recap counts the same as a missing one, while the stored failure sentence is
    // recognised as such and not shown as a finished summary. The last two rows have the same
    // recap: a live session keeps the button because its summary can still grow.
    const struct {
        const char *name;
        Json recap;
        bool live;
        SummaryStatus status;
        bool button;
    } cases[] = {
        {"stored without recap", Json(), false, SummaryStatus::Empty, true},
        {"empty recap", Json(""), false, SummaryStatus::Empty, true},
        {"failed recap", Json("Unable to generate summary. Please try again."), false, SummaryStatus::NeedsUpdate, true},
        {"real recap", Json("Budget review."), false, SummaryStatus::Complete, false},
        {"live real recap", Json("Budget review."), true, SummaryStatus::Complete, true},
    };
    for (const auto &c : cases) {
        Json session{{"id", 3}, {"firestore_id", "s-3"}, {"transcript", "t"}};
        if (!c.recap.is_null()) session["recap"] = c.recap;
        Shown shown(session, c.live);
        EXPECT_EQ(shown.overlay->getSummaryStatus(), c.status) << c.name;
        EXPECT_EQ(shown.overlay->shouldShowUpdateSummaryButton(), c.button) << c.name;
    }
    Shown stored(Json{{"id", 3}, {"firestore_id", "s-3"}, {"transcript", "t"}});
    EXPECT_EQ(stored.overlay->getSummary(), "No summary available.");
}

TEST(SessionDetailsRecap, BannersNameTheProcessingStepAndTheSharingOwner) {
    Shown shown(Json{{"id", 3}, {"firestore_id", "s-3"}, {"transcript", "t"}, {"is_shared", true}, {"owner_id", "someone"}});
    EXPECT_FALSE(shown.overlay->processingBannerText());
    // Processing is keyed by the cloud id when the session has one; the local id 3 is not what is
    // looked up here.
    shown.sources.processingKeys = {QStringLiteral("s-3")};
    // A session that is processing without a named step gets the generic text, so the banner is
    // not empty.
    EXPECT_EQ(shown.overlay->processingBannerText(), QStringLiteral("Processing..."));
    shown.sources.steps[QStringLiteral("s-3")] = QStringLiteral("Writing the summary");
    EXPECT_EQ(shown.overlay->processingBannerText(), QStringLiteral("Writing the summary"));

    EXPECT_EQ(shown.overlay->sharedInfoBannerText(), QStringLiteral("Shared • View only"));
    // A copy that is extended step by step, so the shared flag stays set in every update that
    // follows.
    Json named = shown.overlay->sessionData();
    named["share_meta"] = Json{{"ownerName", "Grace"}};
    shown.overlay->updateSessionData(named);
    EXPECT_EQ(shown.overlay->sharedInfoBannerText(), QStringLiteral("Shared by Grace • View only"));
    named["owner_id"] = shown.sources.uid->toStdString();
    shown.overlay->updateSessionData(named);
    // The session is still marked as shared, but its owner is now the signed-in user, so there is
    // no one to name and the banner goes away.
    EXPECT_FALSE(shown.overlay->sharedInfoBannerText());
}

// ---------------------------------------------------------------- header menu

TEST(SessionDetailsMenu, ActionOrderTable) {
    // How the flags combine: a cloud id brings the bookmark and the webhook export; the recap
    // entry needs a recap and mails not switched off; the invitation needs either links or a team.
    // A session shared by someone else overrides all of that and keeps just share and download.
    const struct {
        const char *name;
        bool attach, cloud, recap, sharedNotOwned, emailsOff, links, team;
        QStringList want;
    } cases[] = {
        {"everything", true, true, true, false, false, true, false,
         {"copy_link", "invite", "resend_recap", "export_webhook", "share", "download", "attach_audio"}},
        {"no cloud id", false, false, true, false, false, true, false, {"invite", "resend_recap", "share", "download"}},
        {"no recap", false, true, false, false, false, true, false, {"copy_link", "invite", "export_webhook", "share", "download"}},
        {"recap e-mails off", false, true, true, false, true, true, false,
         {"copy_link", "invite", "export_webhook", "share", "download"}},
        {"organisation without team", false, true, false, false, false, false, false,
         {"copy_link", "export_webhook", "share", "download"}},
        {"organisation with team", false, true, false, false, false, false, true,
         {"copy_link", "invite", "export_webhook", "share", "download"}},
        {"shared, not owned", true, true, true, true, false, true, true, {"share", "download"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(session_details::buildSessionDetailsMenuActionOrder(c.attach, c.cloud, c.recap, c.sharedNotOwned, c.emailsOff,
                                                                      c.links, c.team),
                  c.want)
            << c.name;
}

// The bookmark is the web app's address, "/#/session/" and the cloud id; a build whose web app
// address is a placeholder copies nothing and says so, while the entry stays in the menu.
TEST(SessionDetailsMenu, BookmarkCopiesTheWebAppLinkOfTheCloudId) {
    Toasts toasts;
    const char *copiedToast = "Link Copied / Bookmark copied. It opens this session in the web app, and only you can view it.";
    const struct {
        const char *name;
        const char *origin;
        Json session;
        QString copied;
        const char *toast;
        bool offered;
    } cases[] = {
        {"text cloud id", "https://app.rozi.example", Json{{"id", 3}, {"firestore_id", "abc"}, {"transcript", "t"}},
         "https://app.rozi.example/#/session/abc", copiedToast, true},
        {"number cloud id", "https://app.rozi.example", Json{{"id", 3}, {"firestore_id", 77}, {"transcript", "t"}},
         "https://app.rozi.example/#/session/77", copiedToast, true},
        {"no cloud id", "https://app.rozi.example", Json{{"id", 3}, {"transcript", "t"}}, QString(),
         "Error / Could not copy the bookmark. This session is not in the cloud yet.", false},
        {"placeholder web app address", "https://app.rozi.invalid", Json{{"id", 3}, {"firestore_id", "abc"}, {"transcript", "t"}},
         QString(), "Error / This build has no web app address configured, so the bookmark isn't available.", true},
        {"no web app address", "", Json{{"id", 3}, {"firestore_id", "abc"}, {"transcript", "t"}}, QString(),
         "Error / This build has no web app address configured, so the bookmark isn't available.", true},
    };
    for (const auto &c : cases) {
        toasts.reset();
        // Changes a copy of the built-in configuration, so the origin is the one difference. It is
        // made current before the overlay is built.
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.webAppOrigin = QString::fromUtf8(c.origin);
        DeploymentConfig::setCurrent(config);
        Shown shown(c.session);
        QString copied;
        shown.overlay->setClipboardWriter([&copied](const QString &text) { copied = text; });
        // Called directly and not through the menu, because the row without a cloud id is not
        // offered the entry and the dispatcher would stop it before the toast.
        shown.overlay->copySessionLink();
        EXPECT_EQ(copied, c.copied) << c.name;
        // The toast is compared as a whole list, so a second message, or a success beside an
        // error, would fail as well.
        EXPECT_EQ(toasts.texts(), QStringList{QString::fromUtf8(c.toast)}) << c.name;
        EXPECT_EQ(shown.overlay->menuActions().contains("copy_link"), c.offered) << c.name;
    }
    // The configuration is global to the process; left as it is, the last row's empty origin would
    // leak into later tests.
    DeploymentConfig::resetToBuiltIn();
}

TEST(SessionDetailsMenu, WebhookExportSendsToTheSubscribedWebhooksAfterConfirmation) {
    Toasts toasts;
    Shown shown(Json{{"id", 3}, {"firestore_id", "s-3"}, {"transcript", "t"}});
    // The session has a cloud id, so what is missing is the export service; setting it below makes
    // the entry appear on the same overlay.
    EXPECT_FALSE(shown.overlay->menuActions().contains("export_webhook"));  // no webhooks in this build
    WebhookExportTwin hooks;
    shown.overlay->setWebhookExport(&hooks);
    EXPECT_TRUE(shown.overlay->menuActions().contains("export_webhook"));

    // Nothing loaded yet: a fetch; one subscribed webhook needs no selection, still a confirmation.
    hooks.fetched = {{"w1", true, {"session.exported"}}, {"w2", false, {"session.exported"}}, {"w3", true, {"todo.exported"}}};
    runTask(shown.overlay->exportToWebhook());
    EXPECT_EQ(hooks.fetches, 1);
    // Of the three fetched, "w2" is switched off and "w3" listens for another event. That leaves
    // "w1", and with a single candidate there is nothing to select.
    EXPECT_EQ(hooks.selections, 0);
    EXPECT_EQ(hooks.confirmations, 1);
    EXPECT_EQ(hooks.exports, (std::vector<QStringList>{{"w1"}}));
    // Progress is reported on and then off again, so the indicator does not stay behind after the
    // export.
    EXPECT_EQ(hooks.progress, (std::vector<bool>{true, false}));
    EXPECT_EQ(toasts.texts(), QStringList{"Success / Session sent to webhooks successfully"});

    // Two subscribed and the selection dismissed: nothing sent, no toast.
    toasts.reset();
    // Added to the list that the fetch filled, so "w1" and "w4" now both qualify and the selection
    // has to open.
    hooks.list.push_back({"w4", true, {"session.exported"}});
    runTask(shown.overlay->exportToWebhook());
    EXPECT_EQ(hooks.selections, 1);
    // The selection returned nothing because no choice is scripted yet. That is a cancellation and
    // not an error, so the count stays at the one earlier export.
    EXPECT_EQ(hooks.exports.size(), 1u);
    EXPECT_TRUE(toasts.texts().isEmpty());

    // Declined confirmation: nothing sent; a result other than success has its own toast.
    hooks.chosen = {"w4"};
    // The selection now answers "w4", so the flow gets as far as the confirmation and it is the
    // refusal there that stops it.
    hooks.confirm = false;
    runTask(shown.overlay->exportToWebhook());
    EXPECT_EQ(hooks.exports.size(), 1u);
    hooks.confirm = true;
    hooks.result = SessionWebhookExport::Result::MissingFirestoreId;
    runTask(shown.overlay->exportToWebhook());
    EXPECT_EQ(hooks.exports.back(), QStringList{"w4"});
    // One toast, although three exports were tried since the reset: the dismissed selection and
    // the declined confirmation said nothing.
    EXPECT_EQ(toasts.texts(), QStringList{"Error / This session hasn't been synced to the cloud yet. Please try again later."});
}

TEST(SessionDetailsMenu, WebhookExportGivesUpOnAStuckLoadAfterTenSeconds) {
    Toasts toasts;
    Shown shown(Json{{"id", 3}, {"firestore_id", "s-3"}, {"transcript", "t"}});
    WebhookExportTwin hooks;
    // The list already has a usable webhook, but the load has not ended, so the export has to wait
    // and may not use what is there.
    hooks.loading = true;
    hooks.list = {{"w1", true, {"session.exported"}}};
    shown.overlay->setWebhookExport(&hooks);
    // The task is held and not awaited: it runs up to its wait, and the virtual clock then moves
    // only when the test moves it.
    auto exporting = shown.overlay->exportToWebhook();
    // 50 ms short of the limit: the task must still be waiting and must not have complained yet.
    shown.clock->advance(std::chrono::milliseconds(9950));
    QCoreApplication::processEvents();
    EXPECT_FALSE(exporting.isReady());
    EXPECT_TRUE(toasts.texts().isEmpty());
    // 9950 + 50 = 10000 ms reaches the limit, and the export ends with the toast and without
    // sending.
    shown.clock->advance(std::chrono::milliseconds(50));
    runTask(std::move(exporting));
    EXPECT_EQ(toasts.texts(), QStringList{"Error / Failed to export session to webhooks. Please try again."});
    EXPECT_TRUE(hooks.exports.empty());

    // A load that ends within the wait goes on to the export.
    toasts.reset();
    auto second = shown.overlay->exportToWebhook();
    shown.clock->advance(std::chrono::milliseconds(500));
    hooks.loading = false;
    // The wait looks at the flag again within these 50 ms, 550 ms in all, and goes on without
    // using up the ten seconds.
    shown.clock->advance(std::chrono::milliseconds(50));
    runTask(std::move(second));
    EXPECT_EQ(hooks.exports, (std::vector<QStringList>{{"w1"}}));
}

// While the confirmation is open the user may move on: the export goes out only for the session
// and the account it began for, and sends that session as it stands when confirmed.
TEST(SessionDetailsMenu, WebhookExportSendsNothingOnceAnotherSessionOrAccountTookItsPlace) {
    const Json session{{"id", 3}, {"firestore_id", "s-3"}, {"title", "Weekly sync"}, {"transcript", "t"}};
    const struct {
        const char *name;
        // What happens between the opening of the confirmation and its answer. It works on the
        // whole fixture, so a row can change the session or the account.
        std::function<void(Shown &)> meanwhile;
        bool sent;
    } cases[] = {
        {"same session, newer title",
         [&session](Shown &s) {
             Json renamed = session;
             renamed["title"] = "Weekly review";
             s.overlay->updateSessionData(renamed, true);
         },
         true},
        {"another session shown",
         [](Shown &s) { s.overlay->updateSessionData(Json{{"id", 4}, {"firestore_id", "s-4"}, {"transcript", "t"}}, true); }, false},
        {"signed out", [](Shown &s) { s.sources.uid.reset(); }, false},
        {"another account", [](Shown &s) { s.sources.uid = QStringLiteral("user-b"); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Toasts toasts;
        Shown shown(session);
        WebhookExportTwin hooks;
        hooks.list = {{"w1", true, {"session.exported"}}};
        // Keeps the confirmation open until the test sets it, which is the window in which the
        // change takes place.
        hooks.confirmGate = std::make_shared<AsyncEvent>();
        shown.overlay->setWebhookExport(&hooks);
        auto exporting = startTask(shown.overlay->exportToWebhook());
        // The list is filled beforehand, so the flow reaches the confirmation without a fetch and
        // is already waiting there when startTask returns.
        ASSERT_EQ(hooks.confirmations, 1);
        c.meanwhile(shown);
        hooks.confirmGate->set();
        ASSERT_TRUE(spinUntil([&] { return exporting->done(); }));
        if (c.sent) {
            ASSERT_EQ(hooks.exported.size(), 1u);
            EXPECT_EQ(hooks.exported[0]["id"], 3);
            // The title is the one set during the wait, so the session is read again after the
            // confirmation and not kept from the beginning.
            EXPECT_EQ(hooks.exported[0]["title"], "Weekly review");
            EXPECT_EQ(toasts.texts(), QStringList{"Success / Session sent to webhooks successfully"});
        } else {
            EXPECT_TRUE(hooks.exported.empty());
            // Progress was not even started, so the check of session and account comes before the
            // indicator. The user gets no toast either, since the screen now belongs to something
            // else.
            EXPECT_TRUE(hooks.progress.empty());
            EXPECT_TRUE(toasts.texts().isEmpty());
        }
    }
}

// "Send Recap Email" needs a recap and a mailer the policy leaves on; "Attach audio file" a saved
// session not live here whose recording check found none, whose path names no file and that has
// no iCloud copy. The entries follow the session as the menu opens.
TEST(SessionDetailsMenu, RecapEmailAndAttachAudioAreOfferedOnlyWhereTheyCanRun) {
    QTemporaryDir folder;
    const QString kept = folder.filePath("kept.txt");  // a file that is there but does not play
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not audio");
    }
    const Json base{{"id", 3}, {"title", "Weekly sync"}, {"transcript", "t"}, {"recap", "## Overview\nDone."}};
    // Lays the extra keys over a copy of the base, so each row names just what differs. A key that
    // is already there, such as "recap", is overwritten.
    const auto with = [&base](const Json &extra) {
        Json map = base;
        for (auto it = extra.begin(); it != extra.end(); ++it) map[it.key()] = it.value();
        return map;
    };
    // The two results are independent: the mailer and the policy decide the recap entry, the
    // recording decides the attachment. An iCloud copy counts with both its flag and a key. The
    // cloud-only row has the cloud id as its id, so there is no local row to attach to. A session
    // shared by someone else loses both.
    const struct {
        const char *name;
        Json session;
        bool mailer, emailsOff, checkAudio;
        bool resend, attach;
    } cases[] = {
        {"recap, mailer, no recording", base, true, false, true, true, true},
        {"no mailer", base, false, false, true, false, true},
        {"recap e-mails off by policy", base, true, true, true, false, true},
        {"no recap", with({{"recap", ""}}), true, false, true, false, true},
        {"recording check not run", base, true, false, false, true, false},
        {"stored path names a file", with({{"audio_file_path", kept.toStdString()}}), true, false, true, true, false},
        {"a missing file", with({{"audio_file_path", folder.filePath("gone.wav").toStdString()}}), true, false, true, true, true},
        {"iCloud copy", with({{"icloudAudioAvailable", true}, {"icloudAudioKey", "k-3"}}), true, false, true, true, false},
        {"iCloud flag without key", with({{"icloudAudioAvailable", true}, {"icloudAudioKey", ""}}), true, false, true, true, true},
        {"cloud-only session", with({{"id", "s-3"}, {"firestore_id", "s-3"}}), true, false, true, true, false},
        {"shared, not owned", with({{"is_shared", true}, {"owner_id", "user-b"}}), true, false, true, false, false},
    };
    for (const auto &c : cases) {
        Shown shown(c.session);
        // Set after the overlay was started, which works because the entries are worked out when
        // menuActions() is called.
        shown.sources.recapMailer = c.mailer;
        shown.sources.recapEmailsOff = c.emailsOff;
        if (c.checkAudio) {
            shown.overlay->checkAudioAvailability();
            // The check ends through the event loop. Until its result is in, the attachment is not
            // offered, as the row that skips it shows.
            QCoreApplication::processEvents();
        }
        const QStringList actions = shown.overlay->menuActions();
        EXPECT_EQ(actions.contains(QStringLiteral("resend_recap")), c.resend) << c.name;
        EXPECT_EQ(actions.contains(QStringLiteral("attach_audio")), c.attach) << c.name;
    }
    // This device's live session has no menu, and nothing to attach to.
    Shown live(base, true);
    live.overlay->checkAudioAvailability();
    QCoreApplication::processEvents();
    // The same session gets the entry in the first row of the table; here it is refused because it
    // is live.
    EXPECT_FALSE(live.overlay->canAttachAudio());
}

// The removal from a team topic is offered last, only when the topic's screen gave it (also for a
// session shared by someone else); the overlay closes once the session left the topic, stays when
// it did not, and an overlay that went while the removal ran is left alone.
TEST(SessionDetailsMenu, RemoveFromTeamTopicIsOfferedLastAndClosesOnlyOnceTheSessionLeft) {
    const Json own{{"id", 3}, {"firestore_id", "s-3"}, {"title", "Weekly sync"}, {"transcript", "t"}};
    const Json shared{{"id", 4}, {"firestore_id", "s-4"}, {"transcript", "t"}, {"is_shared", true}, {"owner_id", "user-b"}};
    {
        Shown plain(own);
        // Without the callback in the inputs the entry does not exist, whatever the session looks
        // like.
        EXPECT_FALSE(plain.overlay->menuActions().contains(QStringLiteral("remove_from_team")));
    }
    // Like Shown, but with the removal callback. The callback captures this object, so an Opened
    // has to stay where it was built; the overlay is declared last and goes before everything it
    // refers to.
    struct Opened {
        ScopedVirtualClock clock;
        ScriptedSources sources;
        QObject answer;  // its object name set to "yes" or "no" answers the removal
        int calls = 0;
        std::unique_ptr<SessionDetailsOverlayScreen> overlay;
        explicit Opened(const Json &session) {
            SessionDetailsOverlayInputs inputs = storedInputs(session);
            inputs.onRemoveFromTeamTopic = [this]() -> QCoro::Task<bool> {
                ++calls;
                // From here on the coroutine uses just this local pointer. The lambda and its
                // captured this may be destroyed with the overlay while the removal waits, whereas
                // locals live on in the coroutine's own frame.
                QPointer<QObject> waitOn(&answer);
                co_await rozi::test::nextEmission(waitOn.data(), &QObject::objectNameChanged);
                // The answer object may have gone while waiting, in which case the pointer is null
                // and the removal counts as not done.
                co_return waitOn && waitOn->objectName() == QLatin1String("yes");
            };
            overlay = std::make_unique<SessionDetailsOverlayScreen>(&sources, inputs);
            runTask(overlay->start());
            overlay->updateSessionData(session, true);
        }
    };
    for (const Json &session : {own, shared}) {
        Opened opened(session);
        const QStringList actions = opened.overlay->menuActions();
        // last() on an empty list is undefined, so the test stops here if there is no menu.
        ASSERT_FALSE(actions.isEmpty());
        EXPECT_EQ(actions.last(), QStringLiteral("remove_from_team")) << session.dump();
    }
    for (const char *answer : {"yes", "no"}) {
        Opened opened(own);
        QSignalSpy closed(opened.overlay.get(), &SessionDetailsOverlayScreen::closeRequested);
        opened.overlay->runMenuAction(QStringLiteral("remove_from_team"));
        EXPECT_EQ(opened.calls, 1);
        EXPECT_EQ(closed.count(), 0);  // not before the removal ends
        // The name starts out empty, so "yes" and "no" are both changes and emit the signal that
        // the removal waits for.
        opened.answer.setObjectName(QString::fromLatin1(answer));
        QCoreApplication::processEvents();
        EXPECT_EQ(closed.count(), QByteArray(answer) == "yes" ? 1 : 0) << answer;
    }
    Opened gone(own);
    gone.overlay->runMenuAction(QStringLiteral("remove_from_team"));
    // Destroys the overlay while the removal is still waiting. The answer that follows resumes the
    // coroutine, which must not touch the overlay any more; the point is that this runs through
    // without a crash.
    gone.overlay.reset();
    gone.answer.setObjectName(QStringLiteral("yes"));
    QCoreApplication::processEvents();
    EXPECT_EQ(gone.calls, 1);
}

TEST(SessionDetailsMenu, RecapEmailGoesWithTheDetailedNotesOrRefusesWithoutAnId) {
    Toasts toasts;
    ScopedLogCapture logs;
    Shown shown(Json{{"id", 3}, {"firestore_id", "s-3"}, {"transcript", "t"}, {"recap", "R"}, {"meeting_minutes", "Notes."}});
    shown.overlay->runMenuAction(QStringLiteral("resend_recap"));
    // The menu starts the sending without waiting for it, so the events have to run before the
    // result can be read.
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.sources.resentRecaps.size(), 1u);
    EXPECT_EQ(shown.sources.resentRecaps[0]["meeting_minutes"], "Notes.");
    EXPECT_EQ(shown.sources.resentRecaps[0]["recap"], "R");
    EXPECT_TRUE(logs->contains("Attempting to resend recap email for session: 3"));

    // Without detailed notes the mail carries an empty text; a cloud id serves when there is no row id.
    Shown cloud(Json{{"id", nullptr}, {"firestore_id", "s-4"}, {"transcript", "t"}, {"recap", "R"}});
    runTask(cloud.overlay->handleResendRecapEmail());
    ASSERT_EQ(cloud.sources.resentRecaps.size(), 1u);
    // The key is present with an empty text, so the mailer can read it without first asking
    // whether it exists.
    EXPECT_EQ(cloud.sources.resentRecaps[0]["meeting_minutes"], "");
    EXPECT_TRUE(logs->contains("Attempting to resend recap email for session: s-4"));

    Shown none(Json{{"title", "No ids"}, {"transcript", "t"}, {"recap", "R"}});
    // Building the overlays above may have raised toasts of its own; cleared here, the list holds
    // just what the refused sending says.
    toasts.reset();
    runTask(none.overlay->handleResendRecapEmail());
    EXPECT_TRUE(none.sources.resentRecaps.empty());
    EXPECT_EQ(toasts.texts(), QStringList{"Error / Could not determine session ID to resend email."});
    EXPECT_TRUE(logs->contains("Cannot resend recap email: Session ID is null or invalid."));
}

// The attach flow is asked for the shown session with its whole minutes; the path it stores lands
// only on the session it was asked for, and the recording is checked again.
TEST(SessionDetailsMenu, AttachAudioAsksTheFlowAndTheStoredPathLandsOnlyOnItsSession) {
    Shown shown(Json{{"id", 3}, {"title", "Weekly sync"}, {"transcript", "t"}, {"duration", 12.9}});
    // The attachment is offered only after a check that found no recording, and the menu runs
    // nothing that is not offered, so this has to come first.
    shown.overlay->checkAudioAvailability();
    QCoreApplication::processEvents();
    QSignalSpy asked(shown.overlay.get(), &SessionDetailsOverlayScreen::attachAudioRequested);
    shown.overlay->runMenuAction(QStringLiteral("attach_audio"));
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).toLongLong(), 3);
    // 12.9 minutes are handed over as 12: cut, not rounded.
    EXPECT_EQ(asked.at(0).at(1).toInt(), 12);

    shown.overlay->applyAttachedAudio(4, QStringLiteral("/audio/other.wav"));  // another session's flow
    EXPECT_FALSE(shown.overlay->sessionData().contains("audio_file_path"));
    // The path for session 4 was dropped entirely, so the earlier check result stays valid and
    // does not have to be repeated.
    EXPECT_TRUE(shown.overlay->audioCheckDone());

    shown.overlay->applyAttachedAudio(3, QStringLiteral("/audio/picked.wav"));
    EXPECT_EQ(shown.overlay->sessionData()["audio_file_path"], "/audio/picked.wav");
    EXPECT_FALSE(shown.overlay->audioCheckDone()) << "the new file is checked again";
    // With the check pending again the entry is withdrawn, so a second file cannot be attached on
    // top of the first before the result is known.
    EXPECT_FALSE(shown.overlay->menuActions().contains(QStringLiteral("attach_audio")));

    // A path that comes back after a sign-out or for another account changes nothing.
    for (const std::optional<QString> &account : {std::optional<QString>(), std::optional<QString>(QStringLiteral("user-b"))}) {
        // The session is still number 3 here, so the account is the one thing that can reject the
        // path.
        shown.sources.uid = account;
        shown.overlay->applyAttachedAudio(3, QStringLiteral("/audio/elsewhere.wav"));
        EXPECT_EQ(shown.overlay->sessionData()["audio_file_path"], "/audio/picked.wav") << account.value_or("signed out").toStdString();
    }
    // Put back, so that the last refusal can be due to the closed overlay and not to the changed
    // account.
    shown.sources.uid = QStringLiteral("user-a");

    // A flow that ends after the overlay closed changes nothing.
    shown.overlay->dispose();
    shown.overlay->applyAttachedAudio(3, QStringLiteral("/audio/late.wav"));
    EXPECT_EQ(shown.overlay->sessionData()["audio_file_path"], "/audio/picked.wav");
}
