// The custom session type list against a store twin that can hold reads back: who may write, which
// reload wins, what an unreadable record costs, and when loading ends.
#include "features/meeting_types/custom_session_type_controller.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "support/log_capture.h"
#include "app/features/meeting_types/custom_session_type_ports_twin.h"
#include "support/run_task.h"

#include <firebase/rest_codec.h>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <deque>
#include <memory>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Controller = CustomSessionTypeController;

// The personalization store as the controller sees it: rows of one kind per user, newest first,
// a change signal after every write, and reads that a test can hold until it releases them.
class StoreTwin : public QObject {
    Q_OBJECT
public:
    // Empty stands for signed out.
    QString uid = QStringLiteral("u1");
    // Tests may fill this map directly: that sends no change signal and does not count as a write.
    std::map<QString, std::vector<Controller::StoredRecord>> rows;
    bool holdReads = false;
    // One event per held read, in the order the reads began, so front() is the oldest.
    std::deque<std::shared_ptr<AsyncEvent>> heldReads;
    int writes = 0;
    bool syncOn = false;
    bool hydrated = false;
    std::shared_ptr<AsyncEvent> syncAnswer;  // set: cloudSyncInEffect waits for it

    void putRow(const QString &user, const QString &id, Json payload) {
        auto &list = rows[user];
        // A write to an existing id replaces the row and moves it to the front, which keeps the
        // newest-first order.
        std::erase_if(list, [&](const auto &r) { return r.first == id; });
        list.insert(list.begin(), {id, std::move(payload)});
        ++writes;
        emit changed(user);
    }

    // Builds a new set of ports on each call, all working on this one store. The lambdas capture
    // this, so the store must outlive the controllers built from them.
    rozi::test::CustomSessionTypePortsTwin environment() {
        rozi::test::CustomSessionTypePortsTwin e;
        e.signedInUid = [this] { return uid; };
        e.readRecords = [this](QString user) { return read(this, user); };
        e.putRecord = [this](QString user, QString id, firebase::Map payload) {
            Json stored = Json::object();
            for (const auto &[key, value] : payload) {
                // Times are stored as ISO text, as the real records have them, and other values in
                // their plain JSON form. The controller then reads back what it would find in a
                // stored record.
                const auto time = value.toTimestamp();
                stored[key.toStdString()] = time ? Json(custom_session_type_values::isoUtcText(*time).toStdString())
                                                 : firebase::rest::encodePlain(value);
            }
            putRow(user, id, std::move(stored));
        };
        e.removeRecord = [this](QString user, QString id) {
            std::erase_if(rows[user], [&](const auto &r) { return r.first == id; });
            ++writes;
            emit changed(user);
        };
        // The connection is tied to context and ends with it, and the returned handle lets the
        // caller end it sooner. Changes of other users are filtered out here.
        e.watch = [this](QObject *context, QString user, std::function<void()> onChange) {
            return connect(this, &StoreTwin::changed, context, [user, onChange](const QString &changedUid) {
                if (changedUid == user) onChange();
            });
        };
        e.cloudSyncInEffect = [this]() { return syncState(this); };
        e.isHydrated = [this](QString) { return hydrated; };
        return e;
    }

signals:
    void changed(const QString &uid);

private:
    // A static function with the store as a parameter: parameters are kept in the coroutine's own
    // frame, so a held read does not depend on the lambda that started it.
    static QCoro::Task<std::vector<Controller::StoredRecord>> read(StoreTwin *self, QString user) {
        // Copied before the wait, so a held read later delivers the rows as they were when it
        // began. This is what makes a stale result possible in the tests.
        std::vector<Controller::StoredRecord> snapshot = self->rows[user];  // what the store holds now
        if (self->holdReads) {
            auto gate = std::make_shared<AsyncEvent>();
            self->heldReads.push_back(gate);
            co_await *gate;
        }
        co_return snapshot;
    }
    static QCoro::Task<bool> syncState(StoreTwin *self) {
        // The local copy keeps the event alive during the wait. Unlike the rows above, syncOn is
        // read after the wait, so the answer is the state at release.
        if (auto gate = self->syncAnswer) co_await *gate;
        co_return self->syncOn;
    }
};

// A minimal record: it has no updatedAt and no texts besides the name, and still decodes. Passing
// an unreadable createdAt makes it a broken one.
Json payload(const char *name, const char *createdAt = "2025-01-02T03:04:05.000Z") {
    return Json{{"name", name}, {"baseSessionType", "coaching_mentoring"}, {"createdAt", createdAt}};
}

QStringList names(const Controller &c) {
    QStringList out;
    for (const CustomSessionType &t : c.customSessionTypes()) out << t.name;
    return out;
}

class CustomSessionTypes : public ::testing::Test {
protected:
    // The order of the members matters: the virtual clock is set before the store and controller
    // exist, and the controller is destroyed before the store that its ports point to.
    ScopedVirtualClock clock_;
    StoreTwin store_;
    Controller controller_{store_.environment().store(), store_.environment().setup()};
};

TEST_F(CustomSessionTypes, CreateWritesTheTrimmedTypeOnlyForASignedInUser) {
    store_.uid.clear();
    // Signed out, create() returns no id, and the write counter proves that the store was not
    // touched.
    EXPECT_FALSE(rozi::test::runTask(controller_.create("coaching_mentoring", "d", "mic", "Therapy", {}, "", {})));
    EXPECT_EQ(store_.writes, 0);

    store_.uid = QStringLiteral("u1");
    rozi::test::runTask(controller_.loadFromStore("u1"));
    const auto id = rozi::test::runTask(controller_.create(
        "coaching_mentoring", "  Weekly therapy sessions  ", "heart_handshake", "  Therapy session ", {"Data", "Plan"},
        " DAP format. ", {{"Risk check", "Did the client mention any risk?"}}));
    ASSERT_TRUE(id);
    // Lower-case UUID of version 4: the third group starts with 4 and the fourth with 8, 9, a or
    // b.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"))
                    .match(*id)
                    .hasMatch());
    ASSERT_EQ(store_.rows["u1"].size(), 1u);
    const Json &stored = store_.rows["u1"][0].second;
    // Compares the whole text, which pins the order of the keys along with the values. Name,
    // description and notes request have lost their outer blanks, and both times are equal because
    // the virtual clock has not moved.
    EXPECT_EQ(stored.dump(),
              R"({"name":"Therapy session","iconKey":"heart_handshake","baseSessionType":"coaching_mentoring",)"
              R"("conversationDescription":"Weekly therapy sessions","notesRequest":"DAP format.","notesOutline":["Data","Plan"],)"
              R"("quickPrompts":[{"label":"Risk check","prompt":"Did the client mention any risk?"}],"interpretationVersion":2,)"
              R"("createdAt":"2023-11-14T22:13:20.000Z","updatedAt":"2023-11-14T22:13:20.000Z"})");
    ASSERT_TRUE(controller_.findById(*id));
    // Ids are matched with regard to case.
    EXPECT_FALSE(controller_.findById(id->toUpper()));
    EXPECT_EQ(controller_.snapshotFor(*id)->notesRequest, u"DAP format.");
}

TEST_F(CustomSessionTypes, TheLastStartedReloadWinsThoughTheFirstEndsLast) {
    rozi::test::runTask(controller_.loadFromStore("u1"));
    // Set after the first load, so that just the two reloads below are held.
    store_.holdReads = true;
    store_.putRow("u1", "a", payload("First"));   // reload 1 reads [First]
    store_.putRow("u1", "b", payload("Second"));  // reload 2 reads [Second, First]
    // Both reloads have begun by now, as the change signal starts them directly. The second does
    // not wait for the first.
    ASSERT_EQ(store_.heldReads.size(), 2u);
    const auto first = store_.heldReads.front();
    const auto second = store_.heldReads.back();
    // Released out of order: the newer reload finishes first and fills the list with both rows.
    second->set();
    EXPECT_EQ(names(controller_), (QStringList{"Second", "First"}));
    first->set();  // the first read ends last and must not win
    QCoreApplication::processEvents();
    EXPECT_EQ(names(controller_), (QStringList{"Second", "First"}));
}

TEST_F(CustomSessionTypes, AnUnreadableRecordIsSkippedWithItsIdNamed) {
    rozi::test::ScopedLogCapture logs;
    // The broken record sits between two good ones, so the test shows that decoding goes on after
    // it and that the order of the rest is kept.
    store_.rows["u1"] = {{"good-1", payload("Kept")}, {"bad-7", payload("Broken", "last tuesday")}, {"good-2", payload("Also kept")}};
    rozi::test::runTask(controller_.loadFromStore("u1"));
    EXPECT_EQ(names(controller_), (QStringList{"Kept", "Also kept"}));
    EXPECT_FALSE(controller_.isLoading());
    EXPECT_TRUE(logs->contains(QStringLiteral("[CustomSessionTypeController] skipped unreadable custom session type bad-7")));
    // The log names the id but not the content of the record, which is the user's own text.
    EXPECT_FALSE(logs->contains(QStringLiteral("Broken")));
}

TEST_F(CustomSessionTypes, LoadingEndsWhenSyncIsOffOrTheFirstPullIsIn) {
    store_.syncOn = true;
    rozi::test::runTask(controller_.loadFromStore("u1"));
    EXPECT_TRUE(controller_.isLoading());  // waiting for the first cloud pull
    // Must come before the write: the signal from putRow() starts the reload, and that reload has
    // to find the first pull marked as done.
    store_.hydrated = true;
    store_.putRow("u1", "a", payload("Pulled"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !controller_.isLoading(); }));
    EXPECT_EQ(names(controller_), QStringList{"Pulled"});
}

TEST_F(CustomSessionTypes, ASignOutDuringAReloadLeavesTheListEmptyAndLoading) {
    store_.rows["u1"] = {{"a", payload("Mine")}};
    rozi::test::runTask(controller_.loadFromStore("u1"));
    ASSERT_EQ(names(controller_), QStringList{"Mine"});
    // From here the sync state waits for this event, so the next reload stops halfway, after its
    // rows have been read.
    store_.syncAnswer = std::make_shared<AsyncEvent>();
    store_.putRow("u1", "b", payload("Late"));  // reload waits on the sync state
    // The reset falls into the middle of that reload. When the event is set, the reload resumes
    // with rows in hand and has to drop them, or the signed-out list would show them.
    rozi::test::runTask(controller_.resetUserData());
    store_.syncAnswer->set();
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller_.customSessionTypes().isEmpty());
    EXPECT_TRUE(controller_.isLoading());
    store_.putRow("u1", "c", payload("After sign-out"));  // no longer followed
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller_.customSessionTypes().isEmpty());
}

TEST_F(CustomSessionTypes, UpdateKeepsWhatItIsNotGivenAndSkipsUnlistedTypes) {
    // A sparse record without an icon, base type or updatedAt; it is listed all the same and can
    // be updated.
    store_.rows["u1"] = {{"a", Json{{"name", "Old"}, {"notesRequest", "Keep"}, {"interpretationVersion", 2},
                                    {"createdAt", "2025-01-02T03:04:05.000Z"}}}};
    rozi::test::runTask(controller_.loadFromStore("u1"));
    // Taken as a baseline, so the check below is about the update alone. An id that is not in the
    // list is ignored without an error.
    const int writes = store_.writes;
    rozi::test::runTask(controller_.updateSessionType("gone", "negotiation", "flag", "X", {}));
    EXPECT_EQ(store_.writes, writes);

    Controller::Update update;
    // The one optional field that is set. Those left unset keep their stored values, as
    // notesRequest shows with Keep.
    update.conversationDescription = QStringLiteral("  New description ");
    rozi::test::runTask(controller_.updateSessionType("a", "negotiation", "flag", " New ", update));
    const CustomSessionType type = *controller_.findById("a");
    EXPECT_EQ(type.name, u"New");
    EXPECT_EQ(type.baseSessionType, u"negotiation");
    EXPECT_EQ(type.conversationDescription, u"New description");
    EXPECT_EQ(type.notesRequest, u"Keep");
    EXPECT_EQ(type.interpretationVersion, 2);
    // An edit leaves createdAt alone and sets updatedAt from the virtual clock.
    EXPECT_EQ(custom_session_type_values::isoUtcText(type.createdAt), u"2025-01-02T03:04:05.000Z");
    EXPECT_EQ(type.updatedAt.toMilliseconds(), Clock::instance().now().toMSecsSinceEpoch());

    rozi::test::runTask(controller_.deleteSessionType("a"));
    EXPECT_TRUE(controller_.customSessionTypes().isEmpty());
}

TEST_F(CustomSessionTypes, InteractiveCreationWaitsFiveSecondsForTheStore) {
    rozi::test::runTask(controller_.loadFromStore("u1"));
    auto env = store_.environment();
    // The dialog returns just an id; the type itself has to arrive through the store, and
    // createInteractive() waits for that.
    env.openCreateDialog = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("new-id"); };
    {
        Controller controller(env.store(), env.setup());
        rozi::test::runTask(controller.loadFromStore("u1"));
        int steps = 0;
        const auto created = rozi::test::runTaskAdvancing(controller.createInteractive(), [&] {
            // The row arrives on the third step, when the clock has moved on by two seconds, well
            // within the wait.
            if (++steps == 3) store_.putRow("u1", "new-id", payload("Created"));
            clock_->advance(1s);
        });
        ASSERT_TRUE(created);
        EXPECT_EQ(created->name, u"Created");
    }
    {
        rozi::test::ScopedLogCapture logs;
        env.openCreateDialog = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("never-stored"); };
        // A new controller, because the dialog was exchanged in env after the first one had been
        // built.
        Controller controller(env.store(), env.setup());
        rozi::test::runTask(controller.loadFromStore("u1"));
        // No row with this id comes, so the steps of one second run the wait out. The result is
        // then empty and the timeout is logged, with no exception.
        EXPECT_FALSE(rozi::test::runTaskAdvancing(controller.createInteractive(), [&] { clock_->advance(1s); }));
        EXPECT_TRUE(logs->contains(QStringLiteral("[CustomSessionTypeController] timed out waiting for the created type")));
    }
}

TEST_F(CustomSessionTypes, InterpretAsksInTheInterfaceLanguageAndNeverFails) {
    auto env = store_.environment();
    QString sentPrompt;
    env.llmCall = [&sentPrompt](CustomSessionTypeInterpreter::Request request, QString) -> QCoro::Task<QString> {
        // The prompt is kept before the call fails, so its text can be checked although no answer
        // comes back.
        sentPrompt = request.messages.at(0).content;
        // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
        // error therefore arrives when the task is awaited, as a failed network call would.
        return [](QString) -> QCoro::Task<QString> { throw std::runtime_error("offline"); co_return QString(); }(QString());
    };
    Controller controller(env.store(), env.setup());
    // The failed call ends in an empty result and not in an exception.
    EXPECT_FALSE(rozi::test::runTask(controller.interpret("Therapy", "")));
    EXPECT_TRUE(sentPrompt.contains(u"The user's app language code: en\n"));
    env.interfaceLanguage = [] { return QStringLiteral("de"); };
    // Another controller is built with the changed language port, and the same request must now
    // carry de in its prompt.
    Controller german(env.store(), env.setup());
    rozi::test::runTask(german.interpret("Therapie", ""));
    EXPECT_TRUE(sentPrompt.contains(u"The user's app language code: de\n"));
}

}  // namespace

#include "custom_session_type_controller_test.moc"
