// The user's custom prompts: the text rules, the stored payload, the order numbers on add and after
// a reorder, records that do not decode, the loading flag, and the account checks, over the real
// personalization store and the App's wiring of it.
#include "shell/shell_services.h"
#include <QTemporaryDir>
#include <QUuid>

#include <qcoro/qcorosignal.h>

#include "cloud_fixture.h"
#include "core/models/custom_prompt.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/session_store_access.h"
#include "features/meeting_types/custom_prompt_controller.h"
#include "runtime/logger.h"
#include "runtime/service_registry.h"
#include "shell/quick_prompt_wiring.h"
#include "support/custom_prompt_store_twin.h"
#include "support/next_emission.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using Json = nlohmann::ordered_json;

namespace {

// One row of the table: name labels a failure, and message is the exact text expected from
// validate().
struct ValidationCase {
    const char *name;
    QString text;
    const char *message;  // nullptr: accepted
};

TEST(AppModelsCustomPrompt, ValidationGivesTheFirstBrokenRule) {
    // Exactly 1000 characters is the longest accepted text. The padded case has 1004 units and
    // still passes, so blanks at the ends are dropped before counting; one more x gives 1001 and
    // fails.
    const QString thousand(1000, u'x');
    const ValidationCase cases[] = {
        {"spaces_only", QStringLiteral("   \n\t "), "Prompt cannot be empty"},
        {"exactly_1000_padded", QStringLiteral("  ") + thousand + QStringLiteral("  "), nullptr},
        {"1001", thousand + u'x', "Prompt must be less than 1000 characters"},
        // 999 units and one character outside the BMP are 1001 UTF-16 code units.
        {"surrogate_pair_over", QString(999, u'x') + QString::fromUcs4(U"\U0001F600", 1), "Prompt must be less than 1000 characters"},
        {"tag", QStringLiteral("Say <b>hi</b>"), "HTML or XML tags are not allowed"},
        {"empty_brackets", QStringLiteral("a <> b"), "HTML or XML tags are not allowed"},
        {"tag_over_lines", QStringLiteral("a <\nbr\n> b"), "HTML or XML tags are not allowed"},
        {"greater_before_less", QStringLiteral("a > b < c"), nullptr},
        {"less_only", QStringLiteral("a < b"), nullptr},
        {"greater_only", QStringLiteral("a > b"), nullptr},
        {"tag_too_long_reports_length", QStringLiteral("<b>") + thousand, "Prompt must be less than 1000 characters"},
    };
    // The last case breaks two rules, with a tag in a text of 1003 units, and expects the length
    // message: length is checked before tags.
    for (const auto &c : cases) {
        const auto message = CustomPrompt::validate(c.text);
        if (c.message) {
            EXPECT_EQ(message, QString::fromLatin1(c.message)) << c.name;
        } else {
            // An accepted text gives an empty optional, so value_or() is there just to print an
            // unexpected message.
            EXPECT_FALSE(message) << c.name << ": " << message.value_or(QString()).toStdString();
        }
    }
}

TEST(AppModelsCustomPrompt, PayloadReadsStrictlyAndWritesItsFourKeys) {
    // The two times use different notations on purpose: 04:04:05+01:00 is 03:04:05 in UTC, so
    // updatedAt lies 123 ms before createdAt once both are decoded.
    const CustomPrompt p = CustomPrompt::fromJson(
        "p1", Json::parse(R"({"prompt":"Hi","createdAt":"2026-01-02T03:04:05.123Z","updatedAt":"2026-01-02T04:04:05+01:00"})"));
    // The record has no order, and decoding fills in 999999 instead of failing.
    EXPECT_EQ(p.order, 999999);
    EXPECT_EQ(p.createdAt, Timestamp::fromMilliseconds(1767323045123));
    EXPECT_EQ(p.updatedAt, Timestamp::fromMilliseconds(1767323045000));
    // Writing normalizes: times come out in UTC with three digits of milliseconds, and the
    // filled-in order becomes a real key. Decoding that text again must give an equal prompt.
    EXPECT_EQ(p.toJson().dump(), R"({"prompt":"Hi","createdAt":"2026-01-02T03:04:05.123Z","updatedAt":"2026-01-02T03:04:05.000Z","order":999999})");
    EXPECT_EQ(CustomPrompt::fromJson("p1", p.toJson()), p);

    // One defect per record: wrong type, unreadable time, missing createdAt, then an order that is
    // a fraction, a text or too large for 32 bits, and last an array in place of an object. A
    // missing order is fine, but a malformed one is not replaced by the default.
    const char *broken[] = {
        R"({"prompt":3,"createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z"})",
        R"({"prompt":"a","createdAt":"yesterday","updatedAt":"2026-01-02T03:04:05Z"})",
        R"({"prompt":"a","updatedAt":"2026-01-02T03:04:05Z"})",
        R"({"prompt":"a","createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z","order":1.5})",
        R"({"prompt":"a","createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z","order":"2"})",
        R"({"prompt":"a","createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z","order":99999999999})",
        R"(["prompt"])",
    };
    for (const char *json : broken) EXPECT_THROW(CustomPrompt::fromJson("p", Json::parse(json)), CustomPromptDecodeError) << json;
}

// Remembers every warning line of the logger.
class WarningSink final : public LogSink {
public:
    // Keeps the message and ignores the level, so tests look for lines by their text.
    void addBreadcrumb(const QString &message, const QDateTime &, CrashLevel) override { lines << message; }
    QCoro::Task<QString> captureException(LogError, std::optional<LogScope>, QString) override { co_return QString(); }
    void send(CrashLogLevel, const QString &, const std::map<QString, CrashLogAttribute> &) override {}
    QStringList lines;
};

// Signs in one account and builds the controller over a real store, with the sync answer under the
// test's control through syncOn_, holdSyncAnswer_ and gate_.
class CustomPromptControllerTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        // Starts from an empty registry, so no service left by an earlier test is found by the
        // wiring.
        registry().removeAll();
        app_ = client("a");
        uid_ = signIn(*app_, "ann@example.com");
        RegionalFirestoreService::setApp(app_.get());
        access_ = std::make_unique<LocalSessionDatabase>(dir_.filePath(QStringLiteral("databases/rozi_sessions.db")));
        // The registry takes ownership of the store; store_ is a borrowed pointer that is valid
        // until TearDown clears the registry. The store itself points at access_, which therefore
        // has to live longer.
        store_ = ShellServicesHost::app().name(&ShellServices::personalization, registry().put(std::make_unique<PersonalizationStore>(access_.get())));
        CustomPromptStoreTwin::Script env;
        env.base = customPromptStore();
        env.syncOn = [this]() -> QCoro::Task<bool> {
            // The answer is read before the wait. A load that is held here resumes with the value
            // from the moment it asked, even if the test has changed syncOn_ since.
            const bool on = syncOn_;
            // A held answer waits for the gate.
            if (holdSyncAnswer_) co_await rozi::test::nextEmission(&gate_, &QObject::objectNameChanged);
            co_return on;
        };
        controller_ = std::make_unique<CustomPromptController>(env);
    }
    void TearDown() override {
        // The controller goes first, while the store it follows still exists; the registry then
        // destroys the store.
        controller_.reset();
        registry().removeAll();
        // The service holds a plain pointer to app_, which dies with the fixture, so it is cleared
        // here. The logger's sink is reset for the same reason: it would carry over into the next
        // test.
        RegionalFirestoreService::setApp(nullptr);
        logger().setSink(nullptr);
    }
    QStringList texts() const {
        QStringList out;
        for (const CustomPrompt &p : controller_->prompts()) out << p.prompt;
        return out;
    }
    QList<int> orders() const {
        QList<int> out;
        for (const CustomPrompt &p : controller_->prompts()) out << p.order;
        return out;
    }
    // Writes past the controller, so a test can store payloads that addPrompt() would not produce
    // and can act as another writer.
    void putRaw(const QString &id, const char *json) {
        store_->put(uid_, PersonalizationKind::CustomPrompt, id, Json::parse(json));
    }

    std::unique_ptr<FirebaseApp> app_;
    QString uid_;
    std::unique_ptr<LocalSessionDatabase> access_;
    PersonalizationStore *store_ = nullptr;
    std::unique_ptr<CustomPromptController> controller_;
    bool syncOn_ = false;
    bool holdSyncAnswer_ = false;
    // Serves purely as a signal source: giving it a new name emits objectNameChanged and lets a
    // held sync answer go on.
    QObject gate_;
};

TEST(AppModelsCustomPrompt, AControllerWithoutItsStoreIsRefused) {
    // A null store is rejected in the constructor, not at the first use.
    EXPECT_THROW(CustomPromptController(std::shared_ptr<CustomPromptController::Store>()), std::invalid_argument);
}

TEST_F(CustomPromptControllerTest, OrdersCountFromOneOnAddAndFromZeroAfterAReorder) {
    run(controller_->loadFromStore(uid_));
    // The first prompt in an empty list gets 1, and the next ones follow with 2 and 3.
    for (const char *t : {"A", "B", "C"}) run(controller_->addPrompt(QString::fromLatin1(t)));
    EXPECT_EQ(texts(), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(orders(), (QList<int>{1, 2, 3}));

    // The target is the index in the finished list: moving 0 to 2 turns A, B, C into B, C, A. The
    // whole list is then renumbered by position from 0, so the next add gets 3.
    run(controller_->reorderPrompts(0, 2));
    EXPECT_EQ(texts(), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(orders(), (QList<int>{0, 1, 2}));
    run(controller_->addPrompt(QStringLiteral("  D  ")));
    EXPECT_EQ(texts(), (QStringList{"B", "C", "A", "D"}));
    EXPECT_EQ(orders(), (QList<int>{0, 1, 2, 3}));

    // Equal indices write nothing.
    const auto before = store_->readOne(uid_, PersonalizationKind::CustomPrompt, controller_->prompts()[1].id);
    run(controller_->reorderPrompts(1, 1));
    EXPECT_EQ(store_->readOne(uid_, PersonalizationKind::CustomPrompt, controller_->prompts()[1].id)->updatedAt, before->updatedAt);
}

TEST_F(CustomPromptControllerTest, StoresTrimmedTextAndKeepsCreationOnEdit) {
    run(controller_->loadFromStore(uid_));
    run(controller_->addPrompt(QStringLiteral("  What did we decide?\n")));
    ASSERT_EQ(controller_->prompts().size(), 1u);
    // A copy, since the edit and the reload change the list that the reference would point into.
    const CustomPrompt added = controller_->prompts()[0];
    const auto row = store_->readOne(uid_, PersonalizationKind::CustomPrompt, added.id);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->dirty);
    // The payload is an ordered JSON object, so this comparison fixes the order of the keys as
    // well as their names.
    std::vector<std::string> keys;
    for (const auto &item : row->payload.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"prompt", "createdAt", "updatedAt", "order"}));
    EXPECT_EQ(row->payload["prompt"], "What did we decide?");
    EXPECT_EQ(QUuid::fromString(added.id).version(), QUuid::Random);

    // Time has to move between add and edit, or the strict comparison of updatedAt below could not
    // hold.
    clock_->advance(std::chrono::seconds(5));
    run(controller_->updatePrompt(added, QStringLiteral(" Next steps? ")));
    const CustomPrompt edited = controller_->prompts()[0];
    EXPECT_EQ(edited.prompt, "Next steps?");
    EXPECT_EQ(edited.createdAt, added.createdAt);
    EXPECT_GT(edited.updatedAt, added.updatedAt);
    EXPECT_EQ(edited.order, added.order);

    // A rejected text fails with its message and writes nothing.
    try {
        run(controller_->updatePrompt(edited, QStringLiteral("<i>x</i>")));
        // Without this line the test would pass silently if the bad text were accepted.
        ADD_FAILURE() << "no failure";
    } catch (const CustomPromptValidationError &e) {
        EXPECT_EQ(e.message(), "HTML or XML tags are not allowed");
    }
    EXPECT_EQ(controller_->prompts()[0].prompt, "Next steps?");
    EXPECT_THROW(run(controller_->addPrompt(QStringLiteral("   "))), CustomPromptValidationError);
    EXPECT_EQ(controller_->prompts().size(), 1u);

    run(controller_->deletePrompt(edited.id));
    EXPECT_TRUE(controller_->prompts().empty());
    // Deleting leaves the row in the store with deletedAt set, while the list drops it at once.
    EXPECT_TRUE(store_->readOne(uid_, PersonalizationKind::CustomPrompt, edited.id)->deletedAt);
}

TEST_F(CustomPromptControllerTest, ARecordThatDoesNotDecodeIsSkippedAndTheListStillFollowsTheStore) {
    auto sink = std::make_shared<WarningSink>();
    logger().setSink(sink);
    // Two unreadable rows, one with a number as its text and one with a broken time, stand before
    // a good one: neither may stop the load.
    putRaw("bad-type", R"({"prompt":7,"createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z","order":1})");
    putRaw("bad-time", R"({"prompt":"x","createdAt":"not a time","updatedAt":"2026-01-02T03:04:05Z","order":2})");
    putRaw("good", R"({"prompt":"Kept","createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z","order":3})");
    run(controller_->loadFromStore(uid_));
    EXPECT_EQ(texts(), QStringList{"Kept"});
    // The warning names the record by id and appears once for each skipped row.
    for (const char *id : {"bad-type", "bad-time"})
        EXPECT_EQ(sink->lines.filter(QStringLiteral("Skipping custom prompt %1").arg(QLatin1String(id))).size(), 1) << id;
    EXPECT_TRUE(sink->lines.filter(QStringLiteral("not a time")).isEmpty());  // no stored text in the log

    // The change stream is followed: a write by another writer (the sync) reaches the list.
    putRaw("later", R"({"prompt":"Synced","createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z","order":4})");
    // The list catches up through the change stream and not within put(), so the test has to wait
    // for it.
    settle([&] { return controller_->prompts().size() == 2; });
    EXPECT_EQ(texts(), (QStringList{"Kept", "Synced"}));
}

TEST_F(CustomPromptControllerTest, AMissingOrderSortsFirstAndTheNextPromptFollowsIt) {
    putRaw("old", R"({"prompt":"Old","createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z"})");
    putRaw("five", R"({"prompt":"Five","createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z","order":5})");
    run(controller_->loadFromStore(uid_));
    EXPECT_EQ(texts(), (QStringList{"Old", "Five"}));
    // The prompt without an order is listed first although it decodes to 999999, so the list does
    // not follow the decoded numbers here.
    EXPECT_EQ(orders(), (QList<int>{999999, 5}));
    run(controller_->addPrompt(QStringLiteral("New")));
    // The new number is one above the highest in the list, 999999 + 1, and not one above the last
    // entry, which would give 6.
    EXPECT_EQ(orders().last(), 1000000);
}

TEST_F(CustomPromptControllerTest, LoadingWaitsForTheFirstPullOnlyWhileSyncIsOn) {
    run(controller_->loadFromStore(uid_));
    // With sync off there is no pull to wait for, so loading ends with the load itself.
    EXPECT_FALSE(controller_->isLoading());

    syncOn_ = true;
    run(controller_->loadFromStore(uid_));
    EXPECT_TRUE(controller_->isLoading());
    // The first pull lands: its write signals the stream, and the reload clears the flag.
    store_->applySnapshot(uid_, PersonalizationKind::CustomPrompt, {});
    // The snapshot was empty: a pull that brings no prompts ends loading too, so an account
    // without prompts does not wait forever.
    settle([&] { return !controller_->isLoading(); });
}

TEST_F(CustomPromptControllerTest, ALoadThatEndsAfterAnotherAccountsLoadChangesNothing) {
    // Gives Ann a stored prompt, so that her late load would have something to show if it were
    // wrongly applied.
    run(controller_->addPrompt(QStringLiteral("Ann's")));
    // Ann's load waits for the sync answer while Bob's account loads.
    syncOn_ = true;
    holdSyncAnswer_ = true;
    // The task starts running at once and stops at the gate, having already taken true as its sync
    // answer.
    QCoro::Task<void> annLoad = controller_->loadFromStore(uid_);
    // Both flags are reset before Bob's load, so that it is not held and ends with loading off.
    holdSyncAnswer_ = false;
    syncOn_ = false;
    run(controller_->loadFromStore(QStringLiteral("bob")));
    EXPECT_TRUE(controller_->prompts().empty());
    EXPECT_FALSE(controller_->isLoading());
    // Opens the gate. Ann's load now resumes with her old answer and must change neither the list,
    // nor the loading flag, nor the current user, all of which belong to Bob.
    gate_.setObjectName(QStringLiteral("open"));
    run(std::move(annLoad));
    EXPECT_TRUE(controller_->prompts().empty());
    EXPECT_FALSE(controller_->isLoading());
    EXPECT_EQ(controller_->currentUserId(), QStringLiteral("bob"));
}

TEST_F(CustomPromptControllerTest, SignedOutWritesNothingAndASignOutEmptiesTheList) {
    run(controller_->loadFromStore(uid_));
    run(controller_->addPrompt(QStringLiteral("Mine")));
    ASSERT_EQ(controller_->prompts().size(), 1u);
    run(app_->auth().signOut());
    // With nobody signed in the add ends without an exception and writes nothing; the store still
    // has the one row from before.
    run(controller_->addPrompt(QStringLiteral("Nobody's")));
    EXPECT_EQ(store_->read(uid_, PersonalizationKind::CustomPrompt).size(), 1u);
    run(controller_->resetUserData());
    EXPECT_TRUE(controller_->prompts().empty());
    // After a reset the list is empty and counts as loading, as opposed to loaded with no prompts.
    EXPECT_TRUE(controller_->isLoading());
    // Writes for the old account no longer reach the list.
    putRaw("late", R"({"prompt":"Late","createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z","order":9})");
    // Lets pending signals arrive first; otherwise the empty list below might just mean that the
    // change had not been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller_->prompts().empty());
}

}  // namespace
