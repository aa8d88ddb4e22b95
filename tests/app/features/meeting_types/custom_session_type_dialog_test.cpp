// The custom session type dialog's rules without a window: when Continue and Save are allowed, what
// an interpretation changes when creating and when editing, what Save writes, a store that refuses
// the write, a dialog closed while the model is still answering, and the opener that answers the
// created type to the session-type pickers.
#include "features/meeting_types/app_services.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/meeting_types/custom_session_type_dialog_state.h"
#include "features/meeting_types/custom_session_type_dialogs.h"
#include "features/meeting_types/ports.h"

#include "app/features/meeting_types/built_in_types_fixture.h"
#include "core/models/custom_session_type_snapshot.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "app/features/meeting_types/custom_session_type_ports_twin.h"
#include "support/custom_session_type_dialog_twin.h"
#include "support/run_task.h"

#include <firebase/rest_codec.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;
using State = CustomSessionTypeDialogState;
using Controller = CustomSessionTypeController;

// The answer DialogWorld gives unless a test replaces it. Several tests compare the name, outline
// and prompt with literal copies of these values, so a change here has to be made there too.
const QString kAnswer = QStringLiteral(
    R"({"name":"Therapy session","icon_key":"heart_handshake","base_session_type":"coaching_mentoring",)"
    R"("notes_outline":["Data","Assessment","Plan"],"quick_prompts":[{"label":"Risk check","prompt":"Did the client mention any risk?"}]})");
// Differs from storedType() in name, icon, base type and outline, so the editing test can tell
// which values an interpretation replaces and which it leaves alone.
const QString kSecondAnswer = QStringLiteral(
    R"({"name":"Supervision","icon_key":"users","base_session_type":"business_meetings",)"
    R"("notes_outline":["Cases","Actions"],"quick_prompts":[]})");

// One user's stored records in memory, a model whose answers the test writes, and a store that can
// be told to refuse writes.
class DialogWorld : public QObject {
    Q_OBJECT
public:
    // Read anew by signedInUid at each call: assigning another id in the middle of a test is an
    // account switch, and clearing it is a sign-out.
    QString uid = QStringLiteral("u1");
    // Pairs of record id and payload. There is one list whatever user id the store functions are
    // given, so a write made for the wrong account would show up here as well.
    std::vector<Controller::StoredRecord> rows;
    // One entry is taken from the front for each answered request, and an empty list answers with
    // an empty text. A test that interprets a second time therefore fills the list again first.
    QStringList answers{kAnswer};
    QStringList prompts;  // what the model was sent
    std::shared_ptr<AsyncEvent> modelGate;  // set: the model answers once it is set
    std::shared_ptr<AsyncEvent> readGate;   // set: the store answers reads once it is set
    // How many of the coming reads fail. Each failure counts down by one, and at zero reads
    // succeed again; refuseWrites works the same way for writes.
    int refuseReads = 0;
    int refuseWrites = 0;

    // Each call builds a new set of functions over the same rows, so two controllers can share one
    // store. The functions hold this world's address, so the world must outlive whatever uses
    // them.
    rozi::test::CustomSessionTypePortsTwin environment() {
        rozi::test::CustomSessionTypePortsTwin e;
        e.signedInUid = [this] { return uid; };
        e.readRecords = [this](QString) { return read(this); };
        e.putRecord = [this](QString, QString id, firebase::Map payload) {
            // The refusal comes before the rows are touched and before changed() is emitted, so a
            // refused write leaves the store as it was and wakes no listener.
            if (refuseWrites > 0) {
                --refuseWrites;
                throw std::runtime_error("disk I/O error");
            }
            Json stored = Json::object();
            // A timestamp has no plain JSON form, so it is stored as ISO UTC text, as in the rows
            // of storedType(). The other values go through the codec.
            for (const auto &[key, value] : payload) {
                const auto time = value.toTimestamp();
                stored[key.toStdString()] = time ? Json(custom_session_type_values::isoUtcText(*time).toStdString())
                                                 : firebase::rest::encodePlain(value);
            }
            // Dropping the old row first makes a write with a known id replace the whole record
            // instead of adding a second one. The written row then becomes the first in the list.
            std::erase_if(rows, [&](const auto &r) { return r.first == id; });
            rows.insert(rows.begin(), {id, std::move(stored)});
            // With sender and listener on one thread the listeners run inside this emit, before
            // putRecord returns to the code that is saving.
            emit changed();
        };
        e.removeRecord = [this](QString, QString id) { std::erase_if(rows, [&](const auto &r) { return r.first == id; }); };
        // The connection is tied to the context object, so it ends with that object at the latest;
        // the returned handle lets the caller end it sooner. The user id is ignored, so a write
        // for any user notifies.
        e.watch = [this](QObject *context, QString, std::function<void()> onChange) {
            return connect(this, &DialogWorld::changed, context, onChange);
        };
        e.llmCall = [this](CustomSessionTypeInterpreter::Request request, QString) { return answer(this, std::move(request)); };
        return e;
    }
    // Points into rows, so the result is valid only until the next write or other change to the
    // list. It is null for an id that has no row.
    const Json *stored(const QString &id) const {
        for (const auto &[rowId, payload] : rows)
            if (rowId == id) return &payload;
        return nullptr;
    }

signals:
    void changed();

private:
    // A static coroutine with the world as a parameter, since parameters are copied into the
    // coroutine's frame. A coroutine lambda would reach its captures through the lambda object,
    // which may be gone after a suspension.
    static QCoro::Task<std::vector<Controller::StoredRecord>> read(DialogWorld *self) {
        // The local copy keeps the event alive during the wait even if the test resets or replaces
        // the member. A null gate means no wait at all.
        if (auto gate = self->readGate) co_await *gate;
        // Checked after the gate, so a read that was held back uses the count as it stands when
        // the read goes on.
        if (self->refuseReads > 0) {
            --self->refuseReads;
            throw std::runtime_error("disk I/O error");
        }
        std::vector<Controller::StoredRecord> copy = self->rows;  // a returned member would be moved from
        co_return copy;
    }
    static QCoro::Task<QString> answer(DialogWorld *self, CustomSessionTypeInterpreter::Request request) {
        // Recorded before the gate, so a test can see that a request was sent while its answer is
        // still pending.
        self->prompts << request.messages.at(0).content;
        if (auto gate = self->modelGate) co_await *gate;
        co_return self->answers.isEmpty() ? QString() : self->answers.takeFirst();
    }
};

// Drives the dialog's state directly, with no window. Tests use runTask for a step that ends by
// itself and startTask for one that has to stay pending while something else happens.
class CustomSessionTypeDialog : public ::testing::Test {
protected:
    void SetUp() override {
        rozi::test::importBuiltInSessionTypes();
        // The store is still empty here, so each test starts with a controller loaded for u1 and
        // without custom types.
        rozi::test::runTask(controller_.loadFromStore(world_.uid));
    }
    // What the state asks of its surroundings. Only one base type has a display name; for another
    // id the function returns an empty text, and the state then shows the id itself.
    CustomSessionTypeDialogTwin::Script stateEnvironment() {
        CustomSessionTypeDialogTwin::Script e;
        e.controller = [this] { return &controller_; };
        e.baseTypeName = [](QString id) {
            return id == u"coaching_mentoring" ? QStringLiteral("Coaching & Mentoring") : QString();
        };
        return e;
    }
    // Without a type the state creates, with one it edits. Every state made here adds to the same
    // finishes_ count, which matters in a test that makes more than one.
    std::unique_ptr<State> makeState(std::optional<CustomSessionType> editing = std::nullopt) {
        auto state = std::make_unique<State>(stateEnvironment(), std::move(editing));
        QObject::connect(state.get(), &State::finished, [this] { ++finishes_; });
        return state;
    }
    // The user writes both texts and the model's answer is read.
    std::unique_ptr<State> interpreted(QString about = QStringLiteral("Weekly therapy sessions with individual clients."),
                                       QString notes = QStringLiteral("DAP format.")) {
        auto state = makeState();
        state->setAbout(about);
        state->setNotes(notes);
        // Returns once the answer has been handled, whether it was accepted or not. With an
        // unusable answer the caller gets a state that is still in the describe step.
        rozi::test::runTask(state->interpretNow());
        return state;
    }
    // A stored type as the list holds it.
    CustomSessionType storedType() {
        // The blanks around the description are deliberate: they show that an edit keeps the text
        // as stored although comparisons trim it. Version 1 differs from the 2 that a new
        // interpretation writes, so a test can tell which of them was saved.
        world_.rows.push_back({QStringLiteral("t1"), Json{{"name", "Therapy"},
                                                          {"iconKey", "heart"},
                                                          {"baseSessionType", "coaching_mentoring"},
                                                          {"conversationDescription", " Weekly therapy sessions "},
                                                          {"notesRequest", "DAP format."},
                                                          {"notesOutline", {"Data", "Plan"}},
                                                          {"quickPrompts", Json::array()},
                                                          {"interpretationVersion", 1},
                                                          {"createdAt", "2025-01-02T03:04:05.000Z"},
                                                          {"updatedAt", "2025-01-02T03:04:05.000Z"}}});
        // The row was added without putRecord, so no changed() told the controller about it.
        // Without this load findById would not find t1, and the next line relies on finding it.
        rozi::test::runTask(controller_.loadFromStore(world_.uid));
        return *controller_.findById(QStringLiteral("t1"));
    }

    // Members are destroyed in reverse order: the controller goes first, then the world its
    // functions point to, then the clock. Moving controller_ above world_ would break that.
    ScopedVirtualClock clock_;
    DialogWorld world_;
    Controller controller_{world_.environment().store(), world_.environment().setup()};
    // Counts the finished signals, so a test can tell a dialog that ended once from one that ended
    // twice or not at all.
    int finishes_ = 0;
};

TEST_F(CustomSessionTypeDialog, ContinueNeedsTenCharactersAfterTrimming) {
    struct Case {
        const char *about;
        bool tooShort;
    };
    // The limit lies between 9 and 10 characters, counted without the outer whitespace: three
    // blanks, nine digits and three blanks make 15 characters and are still too short.
    const Case cases[] = {
        {"", true},
        {"123456789", true},
        {"   123456789   ", true},
        {"\n\t123456789 \n", true},
        {"1234567890", false},
        {"  1234567890  ", false},
    };
    // One state takes all the texts in turn, so both flags have to follow each change and not just
    // the first.
    auto state = makeState();
    for (const Case &c : cases) {
        state->setAbout(QString::fromUtf8(c.about));
        EXPECT_EQ(state->aboutTooShort(), c.tooShort) << '"' << c.about << '"';
        EXPECT_EQ(state->canContinue(), !c.tooShort) << '"' << c.about << '"';
    }
    // A press while it is not allowed sends nothing.
    state->setAbout(QStringLiteral(" 123456789 "));
    // The test calls the method without asking canContinue(), so interpretNow() itself has to
    // refuse.
    rozi::test::runTask(state->interpretNow());
    EXPECT_TRUE(world_.prompts.isEmpty());
    EXPECT_FALSE(state->previewStep());
}

// A field's limit may cut an emoji in two; the half left at the end is not kept, a whole one is.
TEST_F(CustomSessionTypeDialog, TextsCutInsideACharacterLoseItsHalf) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    // left(1) is the first half of the surrogate pair. "Therapy" with that half is 8 units, of
    // which 7 are kept; with the whole emoji it is 9 units and all are kept; the half alone leaves
    // an empty text.
    const struct Case {
        QString given;
        QString kept;
    } cases[] = {
        {QStringLiteral("Therapy") + emoji.left(1), QStringLiteral("Therapy")},
        {QStringLiteral("Therapy") + emoji, QStringLiteral("Therapy") + emoji},
        {emoji.left(1), QString()},
    };
    auto state = makeState();
    for (const Case &c : cases) {
        // All three text fields follow the same rule, so each case goes through each of the
        // setters.
        state->setName(c.given);
        state->setAbout(c.given);
        state->setNotes(c.given);
        EXPECT_EQ(state->name(), c.kept) << c.given.toStdString();
        EXPECT_EQ(state->about(), c.kept);
        EXPECT_EQ(state->notes(), c.kept);
    }
}

TEST_F(CustomSessionTypeDialog, AnInterpretationWhenCreatingFillsTheNameAndOpensThePreview) {
    auto state = interpreted(QStringLiteral("  Weekly therapy sessions with individual clients. "), QStringLiteral(" DAP format. "));
    ASSERT_EQ(world_.prompts.size(), 1);
    // The line break right after the full stop shows that the trailing blank was trimmed, and the
    // single blank after the colon that the leading ones were.
    EXPECT_TRUE(world_.prompts[0].contains(u"about_these_conversations: Weekly therapy sessions with individual clients.\n"));
    EXPECT_TRUE(world_.prompts[0].contains(u"notes_request: DAP format.\n"));
    EXPECT_TRUE(state->previewStep());
    EXPECT_TRUE(state->reinterpreted());
    EXPECT_EQ(state->name(), u"Therapy session");
    EXPECT_EQ(state->iconKey(), u"heart_handshake");
    // The answer holds only the id coaching_mentoring; the name shown comes from baseTypeName in
    // stateEnvironment().
    EXPECT_EQ(state->baseSessionTypeName(), u"Coaching & Mentoring");
    EXPECT_EQ(state->notesOutline(), (QStringList{"Data", "Assessment", "Plan"}));
    ASSERT_EQ(state->quickPrompts().size(), 1);
    EXPECT_TRUE(state->canSave());

    struct NameCase {
        QString name;
        const char *error;
    };
    // The name must have 2 to 50 characters after trimming. 50 letters with two blanks on each
    // side make 54 characters and pass, while 51 letters alone do not.
    const NameCase names[] = {
        {QStringLiteral("T"), "Name must be at least 2 characters"},
        {QStringLiteral("   T  "), "Name must be at least 2 characters"},
        {QStringLiteral(""), "Name must be at least 2 characters"},
        {QStringLiteral(" Tx "), ""},
        {QString(50, u'n'), ""},
        {QString(51, u'n'), "Name must be 50 characters or fewer"},
        {QStringLiteral("  ") + QString(50, u'n') + QStringLiteral("  "), ""},
    };
    for (const NameCase &c : names) {
        state->setName(c.name);
        EXPECT_EQ(state->nameError(), QString::fromUtf8(c.error)) << c.name.toStdString();
        // The texts still match the interpretation here, so the name alone decides whether Save is
        // allowed.
        EXPECT_EQ(state->canSave(), QString::fromUtf8(c.error).isEmpty()) << c.name.toStdString();
    }
}

TEST_F(CustomSessionTypeDialog, AFailedInterpretationStaysInTheDescribeStepAndStoresNothing) {
    // Prose instead of a JSON object, which the interpreter rejects as a whole.
    world_.answers = {QStringLiteral("Sorry, I can't help with that.")};
    auto state = interpreted();
    EXPECT_FALSE(state->previewStep());
    EXPECT_TRUE(state->interpretationFailed());
    EXPECT_FALSE(state->interpreting());
    EXPECT_TRUE(state->canContinue()) << "Try Again";
    EXPECT_TRUE(world_.rows.empty());

    // The failed request used up the only entry, so the next one needs a new answer.
    world_.answers = {kAnswer};
    rozi::test::runTask(state->interpretNow());
    EXPECT_FALSE(state->interpretationFailed());
    EXPECT_TRUE(state->previewStep());
}

TEST_F(CustomSessionTypeDialog, ChangedTextsDisableSaveUntilTheyAreInterpretedAgain) {
    auto state = interpreted();
    ASSERT_TRUE(state->canSave());
    // Both lists are opened first, so that the checks below prove that back() closes them.
    state->toggleIconChoices();
    state->toggleBaseChoices();
    state->back();
    EXPECT_FALSE(state->previewStep());
    EXPECT_FALSE(state->iconChoicesOpen());
    EXPECT_FALSE(state->baseChoicesOpen());
    EXPECT_EQ(state->notes(), u"DAP format.") << "the fields keep their texts";

    // A single changed character is enough to disable Save, although the preview itself is still
    // there.
    state->setNotes(QStringLiteral("DAP format!"));
    EXPECT_FALSE(state->canSave());
    EXPECT_FALSE(state->previewMatchesDescription());
    // Going back to the interpreted text makes the preview valid again without another request,
    // because the current texts are compared with those last interpreted.
    state->setNotes(QStringLiteral("  DAP format.  "));
    EXPECT_TRUE(state->previewMatchesDescription()) << "only the trimmed texts count";
    state->setAbout(QStringLiteral("Weekly therapy sessions with individual clients!"));
    EXPECT_FALSE(state->canSave());
    // saveNow() is called although canSave() is false, so the method has to check for itself.
    rozi::test::runTask(state->saveNow());
    EXPECT_TRUE(world_.rows.empty()) << "a press while Save is disabled stores nothing";

    world_.answers = {kAnswer};
    rozi::test::runTask(state->interpretNow());
    EXPECT_TRUE(state->canSave());
    // One request from interpreted() and one from here; neither the edits nor the refused save
    // sent any.
    EXPECT_EQ(world_.prompts.size(), 2);
}

TEST_F(CustomSessionTypeDialog, ChoosingAnIconOrABaseTypeClosesItsChoices) {
    auto state = interpreted();
    state->toggleIconChoices();
    ASSERT_TRUE(state->iconChoicesOpen());
    state->chooseIcon(QStringLiteral("rocket"));
    EXPECT_FALSE(state->iconChoicesOpen());
    EXPECT_EQ(state->iconKey(), u"rocket");

    state->toggleBaseChoices();
    ASSERT_TRUE(state->baseChoicesOpen());
    // An id that baseTypeName has no name for, which is what the check of the shown name needs.
    state->chooseBase(QStringLiteral("negotiation"));
    EXPECT_FALSE(state->baseChoicesOpen());
    EXPECT_EQ(state->baseSessionTypeName(), u"negotiation") << "an id without a display name shows as itself";
    // These totals are fixed on purpose: adding or removing an icon or a base type means changing
    // them here too.
    EXPECT_EQ(state->iconChoices().size(), 24);
    EXPECT_EQ(state->baseChoices().size(), 13);
}

TEST_F(CustomSessionTypeDialog, SavingANewTypeStoresTheChosenSettingsAndEndsWithItsId) {
    auto state = interpreted();
    state->setName(QStringLiteral("  Therapy  "));
    state->chooseIcon(QStringLiteral("flower"));
    rozi::test::runTask(state->saveNow());
    // Asserted before the result is used, since the id below is read out of an optional that stays
    // empty when the save fails.
    ASSERT_EQ(finishes_, 1);
    ASSERT_TRUE(state->result());
    const Json *stored = world_.stored(*state->result());
    ASSERT_TRUE(stored);
    // The outer blanks of the entered name are not stored.
    EXPECT_EQ((*stored)["name"], "Therapy");
    EXPECT_EQ((*stored)["iconKey"], "flower");
    EXPECT_EQ((*stored)["baseSessionType"], "coaching_mentoring");
    EXPECT_EQ((*stored)["conversationDescription"], "Weekly therapy sessions with individual clients.");
    EXPECT_EQ((*stored)["notesRequest"], "DAP format.");
    // Comparing the dumped text checks the order and the absence of extra items or keys in one
    // step.
    EXPECT_EQ((*stored)["notesOutline"].dump(), R"(["Data","Assessment","Plan"])");
    EXPECT_EQ((*stored)["quickPrompts"].dump(), R"([{"label":"Risk check","prompt":"Did the client mention any risk?"}])");
    EXPECT_EQ((*stored)["interpretationVersion"], 2);
}

// A store that refuses the write used to leave the dialog in "Saving..." for good.
TEST_F(CustomSessionTypeDialog, ARefusedSaveShowsTheErrorAndSaveCanBePressedAgain) {
    auto state = interpreted();
    // Only the first write is refused. The second press succeeds with nothing else changed, so the
    // failed save has to leave the state usable.
    world_.refuseWrites = 1;
    rozi::test::runTask(state->saveNow());
    EXPECT_FALSE(state->saving());
    EXPECT_EQ(state->saveError(), u"An unexpected error occurred. Please try again.");
    EXPECT_TRUE(state->canSave());
    EXPECT_EQ(finishes_, 0) << "the dialog stays open";
    EXPECT_TRUE(world_.rows.empty());

    rozi::test::runTask(state->saveNow());
    // The error of the first try must be gone after the second one.
    EXPECT_TRUE(state->saveError().isEmpty());
    EXPECT_EQ(finishes_, 1);
    ASSERT_TRUE(state->result());
    EXPECT_TRUE(world_.stored(*state->result()));
}

// The type is stored before the list is read again; a read that fails then must not call the save
// failed, or Save again would store the type twice.
TEST_F(CustomSessionTypeDialog, AFailedReloadAfterTheWriteStillEndsWithTheStoredType) {
    auto state = interpreted();
    world_.refuseReads = 2;  // the store listener's read and the create's own
    rozi::test::runTask(state->saveNow());
    ASSERT_TRUE(state->result());
    EXPECT_TRUE(state->saveError().isEmpty());
    // One row, under the id the dialog answers with: the write happened once, and the failed reads
    // did not lose its id.
    ASSERT_EQ(world_.rows.size(), 1u);
    EXPECT_EQ(world_.rows[0].first, *state->result());
}

TEST_F(CustomSessionTypeDialog, SavingWhileSignedOutEndsWithoutAType) {
    auto state = interpreted();
    // Signed out only after the interpretation, so that the save is the step that meets the
    // missing user.
    world_.uid.clear();
    rozi::test::runTask(state->saveNow());
    // The dialog ends instead of showing an error and staying open; the empty result is how its
    // opener learns that nothing was stored.
    EXPECT_EQ(finishes_, 1);
    EXPECT_FALSE(state->result());
    EXPECT_TRUE(world_.rows.empty());
}

TEST_F(CustomSessionTypeDialog, EditingWithoutANewInterpretationChangesOnlyNameIconAndBase) {
    // Editing starts in the preview without asking the model, which the empty list of prompts
    // confirms further down.
    auto state = makeState(storedType());
    EXPECT_TRUE(state->previewStep());
    EXPECT_EQ(state->about(), u" Weekly therapy sessions ");
    // The stored description has outer blanks, yet Save is allowed at once because the comparison
    // uses trimmed texts.
    EXPECT_TRUE(state->canSave()) << "the stored texts are the preview's";
    state->setName(QStringLiteral("Therapy 2"));
    state->chooseIcon(QStringLiteral("mic"));
    state->chooseBase(QStringLiteral("medical_consultation"));
    rozi::test::runTask(state->saveNow());
    // Comparing the whole optional makes an empty result fail the check without being read. An
    // edit answers with the id it was given.
    EXPECT_EQ(state->result(), std::optional<QString>(QStringLiteral("t1")));
    EXPECT_TRUE(world_.prompts.isEmpty());
    const Json *stored = world_.stored(QStringLiteral("t1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["name"], "Therapy 2");
    EXPECT_EQ((*stored)["iconKey"], "mic");
    EXPECT_EQ((*stored)["baseSessionType"], "medical_consultation");
    EXPECT_EQ((*stored)["conversationDescription"], " Weekly therapy sessions ") << "kept as stored";
    EXPECT_EQ((*stored)["notesOutline"].dump(), R"(["Data","Plan"])");
    // Still the stored version, since only an interpretation made in the dialog raises it to 2.
    EXPECT_EQ((*stored)["interpretationVersion"], 1);
}

// An edit's save waits for the store's reload; a dialog dismissed meanwhile is deleted by its opener,
// and the save must not touch it when the reload ends.
TEST_F(CustomSessionTypeDialog, AnEditDismissedWhileItsSaveWaitsEndsWithoutTouchingTheDialog) {
    const CustomSessionType stored = storedType();
    CustomSessionTypeDialogs dialogs(stateEnvironment());
    // Becomes null when the state is deleted, which is how the test notices the deletion without
    // touching the object.
    QPointer<State> shown;
    QObject::connect(&dialogs, &CustomSessionTypeDialogs::dialogRequested, [&](QObject *s) { shown = qobject_cast<State *>(s); });
    // open() is only started, because it ends when the dialog does. The state is already handed
    // over during this call, so it can be checked on the next line.
    auto opening = rozi::test::startTask(dialogs.open(stored));
    ASSERT_TRUE(shown);
    shown->setName(QStringLiteral("Therapy 2"));
    // Set only now, after the load in storedType() has ended; a gate in place earlier would hold
    // that load for good. From here on it holds the read that follows the write.
    world_.readGate = std::make_shared<AsyncEvent>();
    // Writes are not gated, so the record is already changed when the save stops at the read.
    auto saving = rozi::test::startTask(shown->saveNow());
    ASSERT_TRUE(shown->saving());
    shown->cancel();  // the user dismisses the dialog
    ASSERT_TRUE(rozi::test::spinUntil([&] { return opening->done() && !shown; })) << "the opener deletes the state";
    // The opener gets no type after a dismissal, even though the change itself has reached the
    // store.
    EXPECT_FALSE(opening->result());
    // Let go only after the state is gone, so the rest of the save runs without it.
    world_.readGate->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return saving->done(); }));
    EXPECT_EQ((*world_.stored(QStringLiteral("t1")))["name"], "Therapy 2") << "the write was made before the dismissal";
}

TEST_F(CustomSessionTypeDialog, EditingWithANewInterpretationKeepsNameAndIconAndReplacesTheRest) {
    auto state = makeState(storedType());
    // Name and icon are changed before the new interpretation, so the checks afterwards show that
    // the user's choices win over the "Supervision" and "users" of the answer.
    state->setName(QStringLiteral("My therapy"));
    state->chooseIcon(QStringLiteral("compass"));
    state->back();
    state->setAbout(QStringLiteral("Fortnightly supervision of junior therapists."));
    EXPECT_FALSE(state->canSave());
    // No request has been made yet, so kAnswer is still waiting in the list. It is replaced, not
    // added to, or it would be used first.
    world_.answers = {kSecondAnswer};
    rozi::test::runTask(state->interpretNow());
    EXPECT_EQ(state->name(), u"My therapy");
    EXPECT_EQ(state->iconKey(), u"compass");
    EXPECT_EQ(state->baseSessionType(), u"business_meetings");
    EXPECT_EQ(state->notesOutline(), (QStringList{"Cases", "Actions"}));
    EXPECT_TRUE(state->quickPrompts().isEmpty());
    rozi::test::runTask(state->saveNow());
    const Json *stored = world_.stored(QStringLiteral("t1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["name"], "My therapy");
    EXPECT_EQ((*stored)["iconKey"], "compass");
    EXPECT_EQ((*stored)["baseSessionType"], "business_meetings");
    EXPECT_EQ((*stored)["conversationDescription"], "Fortnightly supervision of junior therapists.");
    // The notes were not edited, so the stored request is written back together with the new
    // description.
    EXPECT_EQ((*stored)["notesRequest"], "DAP format.");
    EXPECT_EQ((*stored)["notesOutline"].dump(), R"(["Cases","Actions"])");
    EXPECT_EQ((*stored)["quickPrompts"].dump(), "[]");
    EXPECT_EQ((*stored)["interpretationVersion"], 2);
}

TEST_F(CustomSessionTypeDialog, AnAnswerThatArrivesAfterTheDialogClosedIsDropped) {
    // Must be in place before interpretNow(), because the model looks for a gate when the request
    // reaches it.
    world_.modelGate = std::make_shared<AsyncEvent>();
    auto state = makeState();
    state->setAbout(QStringLiteral("Weekly therapy sessions with individual clients."));
    auto interpreting = rozi::test::startTask(state->interpretNow());
    ASSERT_TRUE(state->interpreting());
    EXPECT_FALSE(state->canContinue());
    state->cancel();
    // The usable kAnswer arrives only now, when the dialog has already ended.
    world_.modelGate->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return interpreting->done(); }));
    // Still one: the late answer must not end the dialog a second time. The test owns the state,
    // so it can be examined after its end.
    EXPECT_EQ(finishes_, 1);
    EXPECT_FALSE(state->result());
    EXPECT_FALSE(state->previewStep());
    EXPECT_TRUE(state->name().isEmpty());
}

// Another account signed in while the dialog was open: its answer or its Save must not create a
// type for that account.
TEST_F(CustomSessionTypeDialog, AnAccountSwitchWhileOpenEndsTheDialogWithoutWriting) {
    // First half: the account changes while the model is answering. The request is sent as u1 and
    // its answer arrives under u2.
    world_.modelGate = std::make_shared<AsyncEvent>();
    auto interpreting = makeState();
    interpreting->setAbout(QStringLiteral("Weekly therapy sessions with individual clients."));
    auto answered = rozi::test::startTask(interpreting->interpretNow());
    world_.uid = QStringLiteral("u2");
    world_.modelGate->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return answered->done(); }));
    EXPECT_TRUE(interpreting->isFinished());
    EXPECT_FALSE(interpreting->result());
    EXPECT_FALSE(interpreting->previewStep());

    // Second half: the account changes between the preview and Save. The gate is removed so that
    // interpreted() does not wait, and the uid goes back to u1 so that the new dialog belongs to
    // that account.
    world_.modelGate.reset();
    world_.uid = QStringLiteral("u1");
    // The first half used up the only answer, even though the dialog dropped it.
    world_.answers = {kAnswer};
    auto saving = interpreted();
    ASSERT_TRUE(saving->canSave());
    world_.uid = QStringLiteral("u2");
    rozi::test::runTask(saving->saveNow());
    EXPECT_TRUE(saving->isFinished());
    EXPECT_FALSE(saving->result());
    // Covers both halves, since neither of them may leave a row.
    EXPECT_TRUE(world_.rows.empty());
}

// The pickers' "custom:create" reaches the installed controller through the feature's port.
TEST_F(CustomSessionTypeDialog, TheOpenerAnswersTheCreatedTypeToInteractiveCreation) {
    // Has to come before install() below: with no controller installed the port answers none at
    // once instead of opening anything.
    EXPECT_FALSE(rozi::test::runTask(meeting_types::createCustomSessionTypeInteractively())) << "no controller";
    CustomSessionTypeDialogs dialogs(stateEnvironment());
    // A list, so that its size tells how often a dialog was requested. The opener owns the states,
    // so an entry must not be used once its dialog has closed.
    QList<State *> shown;
    QObject::connect(&dialogs, &CustomSessionTypeDialogs::dialogRequested, [&](QObject *s) { shown << qobject_cast<State *>(s); });
    rozi::test::CustomSessionTypePortsTwin env = world_.environment();
    // Links the pickers' controller to the opener. It is set before env.setup() is called, so that
    // the controller built from it has this function.
    env.openCreateDialog = [&dialogs] { return dialogs.open(std::nullopt); };
    // Declared after dialogs and so destroyed before it, which the opener's reference to dialogs
    // needs.
    const auto installed = std::make_unique<Controller>(env.store(), env.setup());
    Controller *pickers = installed.get();
    meeting_types::install({.sessionTypes = pickers});
    rozi::test::runTask(pickers->loadFromStore(world_.uid));

    // Started and not run to its end, because it waits for a dialog that the test itself has to
    // answer.
    auto creating = rozi::test::startTask(meeting_types::createCustomSessionTypeInteractively());
    ASSERT_EQ(shown.size(), 1);
    ASSERT_TRUE(shown[0]);
    EXPECT_FALSE(shown[0]->editing());
    // A second request while the dialog is up leaves it as it is.
    EXPECT_FALSE(rozi::test::runTask(dialogs.open(std::nullopt)));
    // The refused request announced no dialog, and the first one goes on below as if nothing had
    // happened.
    EXPECT_EQ(shown.size(), 1);

    shown[0]->setAbout(QStringLiteral("Weekly therapy sessions with individual clients."));
    rozi::test::runTask(shown[0]->interpretNow());
    shown[0]->setName(QStringLiteral("Therapy"));
    // The dialog's own save goes through its controller (`controller_`); the pickers' controller
    // learns of the new type from the store.
    rozi::test::runTask(shown[0]->saveNow());
    // The creation ends only after the dialog has answered its id and the pickers' controller has
    // the type for it, so the test keeps the event loop running until then.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return creating->done(); }));
    const std::optional<CustomSessionType> created = creating->result();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name, u"Therapy");
    EXPECT_EQ(created->baseSessionType, u"coaching_mentoring");
    // With the dialog over, the opener is free again; the next request depends on that.
    EXPECT_EQ(dialogs.current(), nullptr);

    // Cancelled: none.
    auto cancelled = rozi::test::startTask(pickers->createInteractive());
    // The new entry is the second dialog. shown[0] still holds the address of the first one, so
    // only shown[1] may be used.
    ASSERT_EQ(shown.size(), 2);
    shown[1]->cancel();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return cancelled->done(); }));
    EXPECT_FALSE(cancelled->result());
}

}  // namespace

#include "custom_session_type_dialog_test.moc"
