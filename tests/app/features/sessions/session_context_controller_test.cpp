// The saved contexts over the real personalization store on a temporary database: which context
// is selected for new sessions through loads, picks, edits, deletions and default changes (here and
// from another device), imports, the snapshot a start freezes, and the editor and list around them.
#include "features/sessions/session_context_controller.h"
#include "features/sessions/session_context_editor_state.h"
#include "features/sessions/session_context_list_model.h"

#include "features/cloud/personalization_store.h"
#include "features/cloud/session_store_access.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/service_registry.h"
#include "support/log_capture.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "support/session_context_neighbours_twin.h"
#include "support/session_context_twin.h"
#include "ui/theme/component_theme.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Controller = SessionContextController;
// The fixture's store calls for records all pass this kind, and the watch drops changes of other
// kinds, so a test's reload can be traced to a saved context.
constexpr PersonalizationKind kKind = PersonalizationKind::Context;

// Runs the controller against the real store and replaces only what surrounds it, through the
// functions of env(). A test normally seeds records, calls load(), then drives the controller and
// looks at its list, its selection or the store. What happens outside the controller is steered by
// uid, syncOn and syncGate, while reads, puts and filesRemoved record what it asked for.
class SessionContextsTest : public testing::Test {
protected:
    // The store is handed a plain pointer to access_, so the database has to be made first and
    // must outlive the store.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        access_ = std::make_unique<LocalSessionDatabase>(dir_.filePath(QStringLiteral("databases/rozi_sessions.db")));
        store_ = std::make_unique<PersonalizationStore>(access_.get());
    }

    QStringList filesRemoved;
    // Each function captures the fixture and looks at its fields when called, not when built. That
    // is why a test can clear uid, switch uid or set syncGate after the controller exists and have
    // the next call see it. The fixture must outlive any controller made from this.
    rozi::test::SessionContextTwin env() {
        rozi::test::SessionContextTwin e;
        e.signedInUid = [this] { return uid; };
        // The count goes up before the store is read, so a test can tell whether a change led to a
        // reload even when the resulting list would look the same.
        e.readRecords = [this](QString user) {
            ++reads;
            std::vector<Controller::StoredRecord> out;
            for (PersonalizationRecord &r : store_->read(user, kKind)) out.emplace_back(r.recordId, std::move(r.payload));
            return out;
        };
        // The true marks the record as a local change still to be uploaded, where seed() passes
        // false. The optional time goes through untouched, which lets an import keep a backup's
        // time. puts counts these calls alone: seeds, removals and default changes made on the
        // store do not raise it.
        e.putRecord = [this](QString user, QString id, firebase::Map payload, std::optional<firebase::Timestamp> at) {
            ++puts;
            store_->put(user, kKind, id, personalizationJsonSafe(payload), true, at);
        };
        e.removeRecord = [this](QString user, QString id) { store_->remove(user, kKind, id); };
        // Notes the request as "user/id" and returns a task that is already finished. The inner
        // lambda is a temporary that dies at the end of the statement, so its coroutine must not
        // capture anything: a capture would be gone if the coroutine ever resumed later.
        e.deleteContextAttachments = [this](QString id, QString user) {
            filesRemoved << user + "/" + id;
            return []() -> QCoro::Task<void> { co_return; }();
        };
        e.setDefaultContext = [this](QString user, std::optional<QString> id) { store_->setDefaultContext(user, id); };
        // Passing context as the receiver ends the connection when that object is destroyed, and
        // the returned handle allows ending it sooner. The store signals changes for all users and
        // kinds, hence the filter before onChange.
        e.watch = [this](QObject *context, QString user, std::function<void()> onChange) {
            return QObject::connect(store_.get(), &PersonalizationStore::changed, context,
                                    [user, onChange](const QString &changed, PersonalizationKind kind) {
                                        if (changed == user && kind == kKind) onChange();
                                    });
        };
        // With a gate set, the caller is held here until the test opens it; without one the answer
        // comes at once. syncOn is read after the wait, so the value at release time counts. A
        // load passes through here, which is how a test keeps a reload pending.
        e.cloudSyncInEffect = [this]() -> QCoro::Task<bool> {
            if (syncGate) co_await *syncGate;
            co_return syncOn;
        };
        e.isHydrated = [this](QString user) { return store_->isHydrated(user, kKind); };
        return e;
    }

    // Built on first use, then kept, so the selection lives on across several load() calls in one
    // test. ids() and idOf() read controller_ directly and therefore need this or load() to have
    // run before them.
    Controller &controller() {
        if (!controller_) controller_ = std::make_unique<Controller>(env());
        return *controller_;
    }
    // Runs the load to its end, so a test that wants a gate sets syncGate after this call; a
    // closed gate would keep the load from finishing.
    void load(const QString &user = QStringLiteral("u1")) { rozi::test::runTask(controller().loadFromStore(user)); }

    // A context stored as another device or an earlier run left it; later seconds sort first.
    void seed(const QString &id, const QString &title, bool isDefault, int second, const QString &user = QStringLiteral("u1"),
              const QString &content = QStringLiteral("text")) {
        // One step of second is 1000 ms: second 3 gives 1'700'000'003'000, which sorts ahead of
        // second 2. Creation and update time are the same. Seeding an id again replaces its
        // record, and once the user is loaded the store's change signal brings it into the
        // controller's list straight away.
        const firebase::Timestamp at = firebase::Timestamp::fromMilliseconds(1'700'000'000'000 + second * 1000);
        const SessionContext c = SessionContext::make(id, title, content, isDefault, at, at);
        store_->put(user, kKind, id, personalizationJsonSafe(c.toMap()), false, at);
    }
    // Keeps the controller's own order, so comparing the result checks sorting as well as
    // membership.
    QStringList ids() const {
        QStringList out;
        for (const SessionContext &c : controller_->contexts()) out << c.id.value_or(QString());
        return out;
    }
    // The id of the context titled `title` (the first in list order), empty when none is.
    QString idOf(const QString &title) const {
        for (const SessionContext &c : controller_->contexts())
            if (c.title == title) return c.id.value_or(QString());
        return QString();
    }

    // Members are destroyed in reverse order: the controller goes before the store it calls, the
    // store before its database, and the database before the temporary directory that holds the
    // file. Keep that order when adding members.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<LocalSessionDatabase> access_;
    std::unique_ptr<PersonalizationStore> store_;
    std::unique_ptr<Controller> controller_;
    // The user that counts as signed in. Clearing it signs out without touching the contexts
    // already loaded.
    QString uid = QStringLiteral("u1");
    // While false, a load is complete after reading the store. When true, the controller stays in
    // its loading state until the first pull has landed.
    bool syncOn = false;
    std::shared_ptr<AsyncEvent> syncGate;
    int reads = 0;
    int puts = 0;
};

TEST_F(SessionContextsTest, TheDefaultIsSelectedOnLoadAndAManualPickSurvivesReloads) {
    seed("a", "Alpha", false, 1);
    seed("b", "Beta", true, 2);
    seed("c", "Gamma", false, 3);
    load();
    EXPECT_EQ(ids(), (QStringList{"c", "b", "a"})) << "most recently updated first";
    EXPECT_FALSE(controller().isLoading());
    EXPECT_EQ(controller().selectedContextId(), "b");
    ASSERT_TRUE(controller().selectedContext());
    EXPECT_EQ(controller().selectedContext()->title, "Beta");

    // Picks a context that is not the default, so the checks below can tell a kept pick from a
    // fall back to "b".
    controller().setActiveContext("a");
    // An edit of another context here, and one synced in from another device.
    EXPECT_TRUE(rozi::test::runTask(controller().updateContext("c", false, std::nullopt, QStringLiteral("edited"))));
    // Second 9 moves "b" to the front of the list. It was already the default, so its return with
    // the flag still set is no new default and must not replace the pick.
    seed("b", "Beta renamed", true, 9);
    EXPECT_EQ(controller().selectedContextId(), "a");
    EXPECT_EQ(controller().contexts().at(0).title, "Beta renamed");

    // A reload of the same user keeps the pick; a load for another user starts over.
    load();
    EXPECT_EQ(controller().selectedContextId(), "a");
    seed("z", "Zed", true, 1, "u2");
    uid = "u2";
    load("u2");
    EXPECT_EQ(ids(), QStringList{"z"});
    EXPECT_EQ(controller().selectedContextId(), "z");
    // Counted after the load for "u2", so the write for "u1" that follows would show up as one
    // more read if it were still being watched.
    const int before = reads;
    seed("a", "Alpha again", false, 20, "u1");
    EXPECT_EQ(reads, before) << "the previous user's changes are no longer followed";
}

TEST_F(SessionContextsTest, NoContextChosenStaysUntilANewDefault) {
    seed("a", "Alpha", true, 1);
    seed("b", "Beta", false, 2);
    load();
    // An empty id is a choice of its own, "no context", and differs from not having chosen yet,
    // where the default would be selected.
    controller().setActiveContext("");
    EXPECT_EQ(controller().selectedContextId(), "");
    // The default is still "a" and only its title differs, so the reload has no reason to select
    // it again.
    seed("a", "Alpha edited", true, 3);  // a sync reload
    EXPECT_EQ(controller().selectedContextId(), "");
    EXPECT_FALSE(controller().selectedContext());
    // Another device makes another context the default: it takes over.
    store_->setDefaultContext("u1", QStringLiteral("b"));
    EXPECT_EQ(controller().selectedContextId(), "b");
    // An unknown id selects no context.
    controller().setActiveContext("missing");
    EXPECT_EQ(controller().selectedContextId(), "");
}

TEST_F(SessionContextsTest, DeletingTheSelectionFallsBackToTheDefaultOrToNone) {
    seed("a", "Alpha", true, 1);
    seed("b", "Beta", false, 2);
    load();
    controller().setActiveContext("b");
    // "b" was picked by hand and is not the default, so its removal leaves "a" to fall back on.
    // Deleting "a" next leaves neither a pick nor a default.
    EXPECT_TRUE(rozi::test::runTask(controller().deleteContext("b")));
    EXPECT_EQ(ids(), QStringList{"a"});
    EXPECT_EQ(controller().selectedContextId(), "a");
    EXPECT_TRUE(rozi::test::runTask(controller().deleteContext("a")));
    EXPECT_EQ(controller().selectedContextId(), "");
    EXPECT_FALSE(rozi::test::runTask(controller().deleteContext("a"))) << "no longer listed";
    EXPECT_EQ(filesRemoved, (QStringList{"u1/b", "u1/a"}));  // each deleted context's files go too
    // The store still returns the deleted record, with deletedAt set, although the controller no
    // longer lists it.
    ASSERT_TRUE(store_->readOne("u1", kKind, "a"));
    EXPECT_TRUE(store_->readOne("u1", kKind, "a")->deletedAt) << "a tombstone for the sync";
}

TEST_F(SessionContextsTest, ClearingTheDefaultClearsWhateverWasSelected) {
    seed("a", "Alpha", true, 1);
    seed("b", "Beta", false, 2);
    load();
    controller().setActiveContext("b");
    // The selected context "b" is not the default here, yet clearing the default drops that
    // selection too: the next session is to start without any context.
    EXPECT_TRUE(rozi::test::runTask(controller().clearDefaultContext()));
    for (const SessionContext &c : controller().contexts()) EXPECT_FALSE(c.isDefault) << c.title.toStdString();
    EXPECT_EQ(controller().selectedContextId(), "");
    seed("b", "Beta edited", false, 5);
    EXPECT_EQ(controller().selectedContextId(), "") << "the cleared choice stands";
    controller().setActiveContext("b");
    EXPECT_EQ(controller().selectedContextId(), "b");
}

TEST_F(SessionContextsTest, MakingADefaultLeavesOnlyOneAndSelectsIt) {
    seed("a", "Alpha", true, 1);
    seed("b", "Beta", false, 2);
    load();
    // Only the id and the flag are given. The old default "a" has to lose its flag in the same
    // step, or two contexts would claim new sessions.
    EXPECT_TRUE(rozi::test::runTask(controller().updateContext("b", true)));
    EXPECT_EQ(controller().selectedContextId(), "b");
    EXPECT_FALSE(controller().findById("a")->isDefault);
    EXPECT_EQ(controller().findById("b")->title, "Beta") << "title and content kept when not given";
    EXPECT_FALSE(rozi::test::runTask(controller().updateContext("missing", true)));
}

TEST_F(SessionContextsTest, CreateKeepsTheTextsAsTypedAndReturnsTheNewId) {
    load();
    const std::optional<QString> id =
        rozi::test::runTask(controller().createContext(QStringLiteral("  Sales "), QStringLiteral(" Ann\n"), true));
    ASSERT_TRUE(id);
    // A new record id is a random UUID (version 4), written without braces.
    EXPECT_EQ(QUuid::fromString(*id).version(), QUuid::Random) << id->toStdString();
    EXPECT_FALSE(id->startsWith('{'));
    ASSERT_TRUE(controller().findById(*id));
    EXPECT_EQ(controller().findById(*id)->title, "  Sales ");
    EXPECT_EQ(controller().findById(*id)->content, " Ann\n");
    EXPECT_EQ(controller().selectedContextId(), *id);
    EXPECT_TRUE(store_->readOne("u1", kKind, *id)->dirty) << "marked for upload";
    // This title differs from the first only by its spaces, and its content is empty; neither
    // stops the creation. Not being a default, it also leaves the first default alone.
    const std::optional<QString> second = rozi::test::runTask(controller().createContext(QStringLiteral("Sales"), QString(), false));
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *id) << "each context gets its own id";
    EXPECT_EQ(controller().contexts().size(), 2);
}

TEST_F(SessionContextsTest, ImportSkipsWhatIsStoredAndDuplicatesAndCopiesDefaultFlags) {
    seed("a", "Alpha", false, 1, "u1", "same");
    load();
    // Backup entries carry no id, so a match can rest only on what they contain. Their base time
    // lies before the one seed() uses, so imported contexts sort behind seeded ones.
    const auto backup = [](const QString &title, const QString &content, bool isDefault, int second) {
        const firebase::Timestamp at = firebase::Timestamp::fromMilliseconds(1'600'000'000'000 + second * 1000);
        return SessionContext::make(std::nullopt, title, content, isDefault, at, at);
    };
    // The counts are imported, then skipped. Both entries match the stored title and content;
    // their different default flags and times do not make them new.
    EXPECT_EQ(rozi::test::runTask(controller().importContexts({backup("Alpha", "same", true, 1), backup("Alpha", "same", false, 2)})),
              (Controller::ImportCounts{0, 2}));
    // Neither entry is stored yet, so the first is written and the second is skipped as a repeat
    // within the same batch. The time ending in 5'000 checked below shows that the first one was
    // kept.
    EXPECT_EQ(rozi::test::runTask(controller().importContexts({backup("New", "x", true, 5), backup("New", "x", true, 6)})),
              (Controller::ImportCounts{1, 1}));
    ASSERT_EQ(controller().contexts().size(), 2);
    ASSERT_TRUE(controller().findById(idOf("New")));
    EXPECT_EQ(controller().findById(idOf("New"))->updatedAt, firebase::Timestamp::fromMilliseconds(1'600'000'005'000))
        << "the backup's times are kept";
    // A second default arrives without clearing the first: the first in store order wins.
    EXPECT_EQ(rozi::test::runTask(controller().importContexts({backup("Newer", "y", true, 9)})), (Controller::ImportCounts{1, 0}));
    seed("late", "Latest default", true, 50);
    int defaults = 0;
    for (const SessionContext &c : controller().contexts()) defaults += c.isDefault ? 1 : 0;
    EXPECT_EQ(defaults, 3);
    // Three contexts now carry the flag: "New" and "Newer" from the backups and "late". The list
    // is sorted by update time, and 1'700'000'050'000 puts "late" ahead of both imports, so it is
    // the first default found.
    EXPECT_EQ(controller().selectedContextId(), "late");
}

TEST_F(SessionContextsTest, ImportWaitsForTheFirstPullAtMostFiveSeconds) {
    syncOn = true;
    load();
    EXPECT_TRUE(controller().isLoading()) << "sync on and the first pull not done";
    // Started without waiting for its end, because the import itself is waiting for the pull and
    // the test has to move the clock in the meantime.
    auto importing = rozi::test::startTask(controller().importContexts({SessionContext::make(std::nullopt, "T", "C", false)}));
    // Virtual time, so nothing really sleeps. At 4.9 s the import must still be waiting with
    // nothing written; the further 200 ms bring it to 5.1 s, past the limit, and it goes ahead
    // without the pull.
    clock_->advance(4900ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(importing->done());
    EXPECT_EQ(puts, 0);
    clock_->advance(200ms);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return importing->done(); }));
    EXPECT_EQ(puts, 1);

    // The pull landing ends the loading.
    store_->applySnapshot("u1", kKind, {});
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !controller().isLoading(); }));
}

TEST_F(SessionContextsTest, SnapshotsForAStart) {
    clock_->advance(3s);
    seed("a", "Alpha", false, 1, "u1", "Ann leads");
    load();
    // Three cases are kept apart: an unknown id gives no snapshot at all, a blank or absent id
    // gives the explicit "none" snapshot, and a known id gives a copy of its content.
    EXPECT_FALSE(controller().snapshotForSelection(QStringLiteral("missing"))) << "no snapshot is recorded";
    EXPECT_EQ(controller().snapshotForSelection(QStringLiteral(" ")), SessionContextSnapshot::none());
    EXPECT_EQ(controller().snapshotForSelection(std::nullopt), SessionContextSnapshot::none());
    EXPECT_EQ(controller().snapshotForCurrentSelection(), SessionContextSnapshot::none());
    const std::optional<SessionContextSnapshot> picked = controller().snapshotForSelection(QStringLiteral("a"));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->contextId, "a");
    EXPECT_EQ(picked->content, "Ann leads");
    // The virtual clock moves only when the test advances it, so the two times can be compared
    // exactly.
    EXPECT_EQ(picked->snapshottedAt, firebase::Timestamp::fromDateTime(Clock::instance().now())) << "taken now";
    controller().setActiveContext("a");
    EXPECT_EQ(controller().snapshotForCurrentSelection()->contextId, "a");

    // Resetting drops the list and the selection and goes back to the loading state, as before a
    // first load.
    rozi::test::runTask(controller().resetUserData());
    EXPECT_TRUE(controller().contexts().isEmpty());
    EXPECT_TRUE(controller().isLoading());
    EXPECT_EQ(controller().snapshotForCurrentSelection(), SessionContextSnapshot::none());
}

TEST_F(SessionContextsTest, EveryWriteNeedsASignedInUser) {
    seed("a", "Alpha", false, 1);
    load();
    // Signing out after the load leaves "a" in the list, so the refusals below come from the
    // missing user and not from an unknown id.
    uid.clear();
    EXPECT_FALSE(rozi::test::runTask(controller().createContext("T", "C", false)));
    EXPECT_FALSE(rozi::test::runTask(controller().updateContext("a", true)));
    EXPECT_FALSE(rozi::test::runTask(controller().deleteContext("a")));
    EXPECT_FALSE(rozi::test::runTask(controller().clearDefaultContext()));
    // Without a user the import reports its entry as skipped rather than failing.
    EXPECT_EQ(rozi::test::runTask(controller().importContexts({SessionContext::make(std::nullopt, "T", "C", false)})),
              (Controller::ImportCounts{0, 1}));
    EXPECT_EQ(puts, 0);
    // Takes the user from signedInUid, unlike loadFromStore(), which is told whom to load.
    rozi::test::runTask(controller().loadContexts());
    EXPECT_TRUE(controller().contexts().isEmpty()) << "signed out: forgets the library";
}

TEST_F(SessionContextsTest, AnUnreadableRecordIsSkipped) {
    seed("a", "Alpha", false, 1);
    // Valid JSON of the wrong type: the title is a number. Such a record is left out by itself and
    // must not make the load fail for "a".
    store_->put("u1", kKind, "bad", Json::parse(R"({"title":7})"), false);
    load();
    EXPECT_EQ(ids(), QStringList{"a"});
}

// ---- the editor

class SessionContextEditorTest : public SessionContextsTest {
protected:
    // The editor works on the fixture's own controller, so its saves can be checked through the
    // same list, store and counters. Error toasts are kept as "title|text".
    std::shared_ptr<SessionContextEditorNeighbours> editorEnv() {
        SessionContextEditorTwin::Script e;
        e.controller = [this] { return &controller(); };
        e.errorToast = [this](QString title, QString text) { toasts << title + "|" + text; };
        return e;
    }
    QStringList toasts;
};

TEST_F(SessionContextEditorTest, ABlankTitleIsRefusedAndWritesNothing) {
    load();
    SessionContextEditorState editor(editorEnv(), std::nullopt);
    editor.setTitle("   ");
    rozi::test::runTask(editor.saveContext());
    EXPECT_EQ(toasts, QStringList{"Error|Context title is required"});
    EXPECT_EQ(puts, 0);
    EXPECT_FALSE(editor.isFinished());
}

TEST_F(SessionContextEditorTest, DoubleSaveStoresOnceAndTheDialogReturnsTheNewId) {
    load();
    // Set after load(), so the save can write its record and then stops in the reload that
    // follows. This holds isSaving() true for as long as the test needs.
    syncGate = std::make_shared<AsyncEvent>();  // the reload after the write waits
    SessionContextEditorState editor(editorEnv(), std::nullopt);
    editor.setTitle("Sales");
    editor.setContent("Ann");
    editor.setIsDefault(true);
    editor.save();
    EXPECT_TRUE(editor.isSaving());
    // The second save arrives while the first is held at the gate and must be dropped; otherwise
    // puts would reach 2 and there would be two "Sales" contexts.
    editor.save();
    editor.close();  // ignored while saving
    EXPECT_FALSE(editor.isFinished());
    syncGate->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return editor.isFinished(); }));
    EXPECT_EQ(puts, 1);
    ASSERT_FALSE(idOf("Sales").isEmpty());
    EXPECT_EQ(editor.result(), idOf("Sales"));
    EXPECT_TRUE(controller().findById(idOf("Sales"))->isDefault);
}

// A view that goes away while a save runs ends the editor once the save is over, so the next
// request can open one.
TEST_F(SessionContextEditorTest, AnAbandonedEditorEndsWhenItsSaveIsOver) {
    load();
    syncGate = std::make_shared<AsyncEvent>();
    SessionContextEditorState editor(editorEnv(), std::nullopt);
    editor.setTitle("Sales");
    editor.save();
    // The save is still held at the gate, so the editor must not finish yet: its running task
    // still uses it, and the new id is not available as a result.
    editor.abandon();
    EXPECT_FALSE(editor.isFinished());
    syncGate->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return editor.isFinished(); }));
    ASSERT_FALSE(idOf("Sales").isEmpty());
    EXPECT_EQ(editor.result(), idOf("Sales"));
}

TEST_F(SessionContextEditorTest, AFailedCreateKeepsTheDialogOpenAndLaterSavesUpdate) {
    load();
    SessionContextEditorState editor(editorEnv(), std::nullopt);
    editor.setTitle("Sales");
    editor.setContent("Ann");
    // Signed out, the controller refuses the create. The editor must then keep what was typed, so
    // the user can try again.
    uid.clear();
    rozi::test::runTask(editor.saveContext());
    EXPECT_EQ(toasts, QStringList{"Error|Failed to create context"});
    EXPECT_FALSE(editor.isFinished());
    EXPECT_EQ(editor.content(), "Ann");

    uid = "u1";
    const std::optional<QString> created = rozi::test::runTask(editor.persistContext());  // as attaching a file would
    ASSERT_TRUE(created);
    EXPECT_EQ(created, idOf("Sales"));
    // Tells how the editor was opened, not whether a record exists by now.
    EXPECT_FALSE(editor.editing()) << "the headline stays";
    editor.setContent("Ann and Bob");
    // Since the first call left an id behind, this one updates that record, which is why the list
    // still holds a single context.
    EXPECT_EQ(rozi::test::runTask(editor.persistContext()), created);
    EXPECT_EQ(controller().contexts().size(), 1);
    EXPECT_EQ(controller().findById(*created)->content, "Ann and Bob");
    editor.close();
    EXPECT_EQ(editor.result(), created) << "Cancel returns the context it created";
}

TEST_F(SessionContextEditorTest, EditingASavedContextAndItsLimits) {
    seed("a", "Alpha", false, 1);
    load();
    SessionContextEditorState editor(editorEnv(), controller().findById("a"));
    EXPECT_TRUE(editor.editing());
    EXPECT_EQ(editor.title(), "Alpha");
    // A title over the limit is refused as a whole and not cut to 50, so the previous title stays.
    editor.setTitle(QString(51, u'x'));
    EXPECT_EQ(editor.title(), "Alpha") << "past 50 characters is refused";
    // Characters as the user sees them: an emoji and a letter with a combining accent count once.
    editor.setContent(QString(1232, u'a') + QStringLiteral("😀e\u0301"));
    EXPECT_EQ(editor.counterText(), "1,234 / 20,000");
    // One character over the limit: the whole text is refused and the 1234 characters from before
    // remain, which are then what the save stores.
    editor.setContent(QString(20001, u'a'));
    EXPECT_EQ(SessionContextEditorState::visibleLength(editor.content()), 1234);
    rozi::test::runTask(editor.saveContext());
    EXPECT_TRUE(editor.isFinished());
    EXPECT_FALSE(editor.result()) << "an edit creates nothing";
    EXPECT_EQ(controller().findById("a")->content.size(), 1232 + 4);
}

// ---- the list

class SessionContextListTest : public SessionContextsTest {
protected:
    // Success and error toasts go into one list, so their order is checked too; the title before
    // the bar tells them apart.
    std::unique_ptr<SessionContextListModel> list() {
        SessionContextListTwin::Script e;
        e.controller = [this] { return &controller(); };
        e.successToast = [this](QString title, QString text) { toasts << title + "|" + text; };
        e.errorToast = [this](QString title, QString text) { toasts << title + "|" + text; };
        return std::make_unique<SessionContextListModel>(e);
    }
    // Reads one field of each row in display order. A missing key gives an empty string, so a
    // wrong key looks like a column of empty values.
    QStringList column(const SessionContextListModel &model, const char *key) {
        QStringList out;
        for (const QVariant &row : model.rows()) out << row.toMap().value(key).toString();
        return out;
    }
    QStringList toasts;
};

TEST_F(SessionContextListTest, RowsSortByTitleAndShowWhichIsUsedForNewSessions) {
    seed("b", "Banana", true, 3);
    seed("a", "apple", false, 1);
    seed("c", "cherry", false, 2);
    load();
    auto model = list();
    // The order ignores case; a plain comparison of character codes would put "Banana" before
    // "apple". It is also independent of the update order that the controller's list uses.
    EXPECT_EQ(column(*model, "title"), (QStringList{"apple", "Banana", "cherry"}));
    EXPECT_EQ(column(*model, "usageLabel"), (QStringList{"", "★ Used for new sessions", ""}));
    controller().setActiveContext("a");
    EXPECT_EQ(column(*model, "usageLabel"), (QStringList{"Used for new sessions", "", ""}))
        << "the deselected default keeps its star and loses the label";
    // The tooltip follows the default flag and not the selection: "Banana" still offers to stop
    // although "apple" is picked.
    EXPECT_EQ(column(*model, "starTooltip"),
              (QStringList{"Use for new sessions", "Stop using this context for new sessions", "Use for new sessions"}));
}

TEST_F(SessionContextListTest, TheStarMakesOrClearsTheDefault) {
    seed("a", "Alpha", false, 1);
    seed("b", "Beta", true, 2);
    load();
    auto model = list();
    // The same call does both jobs, depending on the flag: "a" is not the default yet, so it takes
    // over from "b". The second call finds it set and clears it.
    rozi::test::runTask(model->runToggleDefault("a"));
    EXPECT_EQ(controller().selectedContextId(), "a");
    rozi::test::runTask(model->runToggleDefault("a"));
    EXPECT_EQ(toasts, (QStringList{"Success|Alpha will be used for new sessions", "Success|New sessions start without a context"}));
    EXPECT_EQ(controller().selectedContextId(), "") << "no context stays selected";
    uid.clear();
    rozi::test::runTask(model->runDelete("a"));
    EXPECT_EQ(toasts.last(), "Error|Failed to delete context");
}

}  // namespace

// The editor's files section asks the editor first: a blank title stops the attach with its toast;
// the first attach to a new context saves it, and later ones use the saved id without a write.
TEST_F(SessionContextEditorTest, AttachingFilesToANewContextSavesItOnceAndThenUsesItsId) {
    load();
    SessionContextEditorState editor(editorEnv(), std::nullopt);
    // Used through the interface of the files section, so the test makes the same calls that
    // section would.
    attachments::FileParentHost &host = editor;
    EXPECT_FALSE(host.validateFileAttach());
    EXPECT_EQ(toasts, QStringList{"Error|Context title is required"});
    // Does not rely on validateFileAttach() having been called first: with a blank title it gives
    // no id and writes nothing.
    EXPECT_EQ(rozi::test::runTask(host.ensureFileParent()), std::nullopt) << "a blank title makes no context";
    EXPECT_EQ(puts, 0);

    editor.setTitle("Sales");
    EXPECT_TRUE(host.validateFileAttach());
    const std::optional<QString> saved = rozi::test::runTask(host.ensureFileParent());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved, idOf("Sales"));
    EXPECT_EQ(editor.savedContextId(), *saved);
    EXPECT_EQ(rozi::test::runTask(host.ensureFileParent()), saved);
    EXPECT_EQ(rozi::test::runTask(host.ensureFileParent()), saved) << "the saved id is kept for every later attach";
    EXPECT_EQ(puts, 1);
    EXPECT_EQ(controller().contexts().size(), 1);
}

// ---- the list on the settings page

// Every load, save or deletion gives the list new rows, and they are made anew. The list stands on
// the settings page's card, in the page's layout, with contexts there before it loads. Each time the
// rows are replaced the freed ones are deleted at once and the page is laid out again at another
// width: a layout still holding a freed row would read it there (a crash). After it the rows are a
// list, each with its title, the add button below them and the next card below the list's card.
class SessionContextListQml : public SessionContextsTest, public testing::WithParamInterface<bool> {
protected:
    // Theme and registry are shared by the whole process, so they are reset for the next test.
    // This runs before the fixture's members are destroyed, so the controller in the registry goes
    // while the store its functions use is still there.
    void TearDown() override {
        ComponentTheme::instance()->setDark(false);
        registry().removeAll();
    }
};

TEST_P(SessionContextListQml, RowsReplacedOnTheSettingsPageWhileItIsLaidOutAgainAreNeverReadOnceFreed) {
    // Created before the page is loaded and checked after it is gone, so warnings raised while the
    // page is torn down count as well.
    QmlWarningCollector warnings;
    ComponentTheme::instance()->setDark(GetParam());
    // The registry takes ownership, so this test keeps a plain pointer and leaves the fixture's
    // controller_ unset. load(), ids() and idOf() therefore do not fit here.
    auto owned = std::make_unique<Controller>(env());
    Controller *contexts = owned.get();
    registry().put(std::move(owned));
    sessions::nameAppController(contexts);
    // Leaves 1 + round % 5 contexts: round 4 gives five, round 5 gives one, so the list both grows
    // and shrinks. Once the controller watches the user, the removals and seeds also reach the
    // list one by one, before the final load.
    const auto store = [&](int round) {
        for (int i = 0; i < 6; ++i) store_->remove(QStringLiteral("u1"), kKind, QStringLiteral("c%1").arg(i));
        for (int i = 0; i < 1 + round % 5; ++i)
            seed(QStringLiteral("c%1").arg(i), QStringLiteral("Context %1 of round %2").arg(i).arg(round), i == 0, i);
        rozi::test::runTask(contexts->loadFromStore(QStringLiteral("u1")));
    };
    store(1);
    {
        // The list sits in a card inside an outer layout, and the rectangle below it shows whether
        // the card's height follows the number of rows.
        LoadedQml qml = loadQml(QStringLiteral("import QtQuick.Layouts\nColumnLayout { width: 600; spacing: 24\n"
                                               "  SettingsSectionCard { objectName: \"contexts-card\"; Layout.fillWidth: true; title: \"Contexts\"\n"
                                               "    SessionContextList { Layout.fillWidth: true } }\n"
                                               "  Rectangle { objectName: \"next-card\"; Layout.fillWidth: true; implicitHeight: 40 } }"),
                                {640, 1000});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        qml.window->setColor(GetParam() ? QColor("#1E1E1E") : QColor(Qt::white));
        rozi::test::settleLayout(qml.window.get());
        // Pictures are saved only when the environment variable names a directory; the checks do
        // not depend on them.
        const QByteArray pictures = qgetenv("ROZI_SCREENSHOT_DIR");
        const QString theme = GetParam() ? "dark" : "light";
        if (!pictures.isEmpty()) qml.window->grabWindow().save(QString::fromLocal8Bit(pictures) + "/session-contexts-loaded-" + theme + ".png");
        QQuickItem *list = rozi::test::findItem(qml.rootItem(), QStringLiteral("sessionContextList"));
        ASSERT_TRUE(list);
        auto *model = list->property("model").value<SessionContextListModel *>();
        ASSERT_TRUE(model);
        // From here each change of the model lays the page out again at once, using the widths 600
        // and 520. It is disconnected after the rounds so that the final positions are measured on
        // a settled page.
        const QMetaObject::Connection churn = rozi::test::layOutAgainOnReplace(model, &SessionContextListModel::changed, qml.rootItem(), 600, 520);
        for (int round = 0; round < 12; ++round) {
            store(round);
            QCoreApplication::processEvents();
            ASSERT_EQ(model->rows().size(), 1 + round % 5) << round;
        }
        QObject::disconnect(churn);
        rozi::test::settleLayout(qml.window.get());
        // Must match the last round of the loop above. 1 + 11 % 5 = 2, so rows c0 and c1 are
        // expected, followed by the add button.
        const int last = 11;
        QStringList rows;
        for (int i = 0; i < 1 + last % 5; ++i) rows << QStringLiteral("context-row-c%1").arg(i);
        // The helper returns a description of what is wrong, so comparing with an empty text makes
        // a failure print its reason.
        EXPECT_EQ(rozi::test::rowsLaidOutIn(list, rows + QStringList{QStringLiteral("addSessionContextButton")}).toStdString(), "");
        EXPECT_EQ(rozi::test::rowsLaidOutIn(qml.rootItem(), {"contexts-card", "next-card"}).toStdString(), "");
        // The round number in the title proves that the visible rows belong to the last round and
        // are not left over from an earlier one.
        for (int i = 0; i < rows.size(); ++i)
            EXPECT_TRUE(rozi::test::showsText(rozi::test::findItem(list, rows[i]), QStringLiteral("Context %1 of round %2").arg(i).arg(last))) << i;
        if (!pictures.isEmpty()) qml.window->grabWindow().save(QString::fromLocal8Bit(pictures) + "/session-contexts-replaced-" + theme + ".png");
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// Runs the test once per theme, with the parameter true for dark; the generator puts the theme's
// name into the test name instead of an index.
INSTANTIATE_TEST_SUITE_P(Themes, SessionContextListQml, testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "dark" : "light"); });
