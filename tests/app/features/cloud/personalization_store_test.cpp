// The personalization store on a real session database file: update times that only grow,
// tombstones and dirty rows that survive cloud snapshots, compare-and-set clearing, the
// multi-row changes, and rows that cannot be read.
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "runtime/clock.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/session_store_access.h"

using namespace firebase;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Kind = PersonalizationKind;

namespace {

const QString kUser = QStringLiteral("u1");

class PersonalizationStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        access_ = std::make_unique<LocalSessionDatabase>(dir_.filePath(QStringLiteral("databases/rozi_sessions.db")));
        store_ = std::make_unique<PersonalizationStore>(access_.get());
    }
    Timestamp now() { return Timestamp::fromDateTime(clock_->now()); }
    QStringList ids(const std::vector<PersonalizationRecord> &rows) const {
        QStringList out;
        for (const auto &r : rows) out << r.recordId;
        return out;
    }
    PersonalizationRecord row(Kind kind, const QString &id) { return store_->readOne(kUser, kind, id).value(); }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<LocalSessionDatabase> access_;
    std::unique_ptr<PersonalizationStore> store_;
};

TEST_F(PersonalizationStoreTest, UpdateTimesOnlyEverGrow) {
    store_->put(kUser, Kind::Context, "c1", Json{{"name", "a"}});
    const Timestamp first = row(Kind::Context, "c1").updatedAt;
    EXPECT_EQ(first, now());
    store_->put(kUser, Kind::Context, "c1", Json{{"name", "b"}});  // same instant
    EXPECT_EQ(row(Kind::Context, "c1").updatedAt.toMicroseconds(), first.toMicroseconds() + 1000);
    store_->put(kUser, Kind::Context, "c1", Json{{"name", "c"}}, true, Timestamp::fromMilliseconds(5));  // older than stored
    EXPECT_EQ(row(Kind::Context, "c1").updatedAt.toMicroseconds(), first.toMicroseconds() + 2000);

    clock_->advance(10ms);
    store_->remove(kUser, Kind::Context, "c1");
    const PersonalizationRecord tomb = row(Kind::Context, "c1");
    ASSERT_TRUE(tomb.deletedAt);
    EXPECT_EQ(*tomb.deletedAt, tomb.updatedAt);
    EXPECT_TRUE(tomb.dirty);
    EXPECT_EQ(tomb.payload["name"], "c");  // the payload stays with the tombstone
    EXPECT_TRUE(store_->read(kUser, Kind::Context).empty());
    EXPECT_EQ(store_->dirtyRows(kUser).size(), 1u);

    store_->put(kUser, Kind::Context, "c1", Json{{"name", "back"}});  // same instant as the deletion
    const PersonalizationRecord back = row(Kind::Context, "c1");
    EXPECT_FALSE(back.deletedAt);
    EXPECT_TRUE(back.dirty);
    EXPECT_GT(back.updatedAt, tomb.updatedAt);
}

TEST_F(PersonalizationStoreTest, TimeTextKeepsMicrosecondsOnlyWhenPresent) {
    EXPECT_EQ(personalizationTimeText(Timestamp{1700000000, 123000000}), QStringLiteral("2023-11-14T22:13:20.123Z"));
    EXPECT_EQ(personalizationTimeText(Timestamp{1700000000, 123456789}), QStringLiteral("2023-11-14T22:13:20.123456Z"));
    EXPECT_EQ(parsePersonalizationTime(QStringLiteral("2023-11-14T23:13:20.123456+01:00")), (Timestamp{1700000000, 123456000}));
    store_->put(kUser, Kind::Vocabulary, "vocabulary", Json::object(), false, Timestamp{1700000000, 123456789});
    EXPECT_EQ(row(Kind::Vocabulary, "vocabulary").updatedAt, (Timestamp{1700000000, 123456000}));
}

TEST_F(PersonalizationStoreTest, PromptsReadBackByOrderWithUnorderedFirst) {
    store_->put(kUser, Kind::CustomPrompt, "two", Json{{"order", 2}});
    store_->put(kUser, Kind::CustomPrompt, "none", Json{{"text", "x"}});
    store_->put(kUser, Kind::CustomPrompt, "zero", Json{{"order", 0}});
    EXPECT_EQ(ids(store_->read(kUser, Kind::CustomPrompt)), (QStringList{"none", "zero", "two"}));
    clock_->advance(1ms);
    store_->put(kUser, Kind::Context, "old", Json::object());
    clock_->advance(1ms);
    store_->put(kUser, Kind::Context, "new", Json::object());
    EXPECT_EQ(ids(store_->read(kUser, Kind::Context)), (QStringList{"new", "old"}));
}

TEST_F(PersonalizationStoreTest, SnapshotsKeepDirtyRowsAndTombstonesAndFollowTheCloudOtherwise) {
    // Local rows: clean "keep" and "gone", dirty "mine", clean tombstone "oldTomb", dirty tombstone "deleting".
    store_->put(kUser, Kind::Context, "keep", Json{{"v", "local"}}, false, now());
    store_->put(kUser, Kind::Context, "gone", Json{{"v", "local"}}, false);
    store_->put(kUser, Kind::Context, "mine", Json{{"v", "local"}});
    store_->put(kUser, Kind::Context, "oldTomb", Json::object(), false);
    store_->remove(kUser, Kind::Context, "oldTomb");
    ASSERT_TRUE(store_->clearDirtyCas(row(Kind::Context, "oldTomb")));
    store_->put(kUser, Kind::Context, "deleting", Json{{"v", "local"}}, false);
    store_->remove(kUser, Kind::Context, "deleting");
    EXPECT_FALSE(store_->isHydrated(kUser, Kind::Context));

    const PersonalizationStore::Snapshot cloud = {
        {"keep", Map{{"v", Value("cloud")}, {"updatedAt", Value(Timestamp{1000, 0})}}},  // older than the local row
        {"deleting", Map{{"v", Value("cloud")}}},
        {"fresh", Map{{"v", Value("cloud")}, {"updatedAt", Value("2024-05-01T10:00:00Z")}, {"at", Value(Timestamp{5, 0})}}},
    };
    QSignalSpy changes(store_.get(), &PersonalizationStore::changed);
    store_->applySnapshot(kUser, Kind::Context, cloud);
    EXPECT_EQ(changes.count(), 1);

    EXPECT_EQ(row(Kind::Context, "keep").payload["v"], "cloud");
    EXPECT_EQ(row(Kind::Context, "keep").updatedAt, (Timestamp{1000, 0}));
    EXPECT_FALSE(store_->readOne(kUser, Kind::Context, "gone"));
    EXPECT_EQ(row(Kind::Context, "mine").payload["v"], "local");
    EXPECT_FALSE(store_->readOne(kUser, Kind::Context, "oldTomb"));
    EXPECT_TRUE(row(Kind::Context, "deleting").deletedAt);
    EXPECT_EQ(row(Kind::Context, "deleting").payload["v"], "local");
    const PersonalizationRecord fresh = row(Kind::Context, "fresh");
    EXPECT_FALSE(fresh.dirty);
    EXPECT_EQ(fresh.payload["at"], "1970-01-01T00:00:05.000Z");
    EXPECT_EQ(personalizationTimeText(fresh.updatedAt), QStringLiteral("2024-05-01T10:00:00.000Z"));
    EXPECT_TRUE(store_->isHydrated(kUser, Kind::Context));
    EXPECT_FALSE(store_->isHydrated(kUser, Kind::CustomPrompt));

    // Left out for failing validation, but present in the cloud: kept.
    store_->applySnapshot(kUser, Kind::Context, {}, std::set<QString>{"keep"});
    EXPECT_TRUE(store_->readOne(kUser, Kind::Context, "keep"));
    EXPECT_FALSE(store_->readOne(kUser, Kind::Context, "fresh"));
    store_->applySnapshot(kUser, Kind::Context, {}, std::set<QString>{});
    EXPECT_EQ(ids(store_->read(kUser, Kind::Context)), QStringList{"mine"});
}

TEST_F(PersonalizationStoreTest, RecoveryOnlyAddsWhatIsMissing) {
    store_->put(kUser, Kind::CustomSessionType, "edited", Json{{"v", "local"}});
    store_->put(kUser, Kind::CustomSessionType, "deleted", Json{{"v", "local"}}, false);
    store_->remove(kUser, Kind::CustomSessionType, "deleted");
    store_->recoverMissing(kUser, Kind::CustomSessionType,
                           {{"edited", Map{{"v", Value("cloud")}}},
                            {"deleted", Map{{"v", Value("cloud")}}},
                            {"stranded", Map{{"v", Value("cloud")}}}});
    EXPECT_EQ(row(Kind::CustomSessionType, "edited").payload["v"], "local");
    EXPECT_TRUE(row(Kind::CustomSessionType, "deleted").deletedAt);
    EXPECT_FALSE(row(Kind::CustomSessionType, "stranded").dirty);
    EXPECT_TRUE(store_->isHydrated(kUser, Kind::CustomSessionType));
    store_->recoverMissing(kUser, Kind::PlannedSession, {});
    EXPECT_TRUE(store_->isHydrated(kUser, Kind::PlannedSession));
}

TEST_F(PersonalizationStoreTest, ClearingTheDirtyFlagLosesNoLaterWrite) {
    store_->put(kUser, Kind::Vocabulary, "vocabulary", Json{{"terms", {"a"}}});
    const PersonalizationRecord sent = row(Kind::Vocabulary, "vocabulary");
    store_->put(kUser, Kind::Vocabulary, "vocabulary", Json{{"terms", {"a", "b"}}});  // while the write is under way
    EXPECT_FALSE(store_->clearDirtyCas(sent));
    EXPECT_TRUE(row(Kind::Vocabulary, "vocabulary").dirty);
    EXPECT_TRUE(store_->clearDirtyCas(row(Kind::Vocabulary, "vocabulary")));
    EXPECT_TRUE(store_->dirtyRows(kUser).empty());
}

TEST_F(PersonalizationStoreTest, OneDefaultContextAndPromptPositions) {
    store_->put(kUser, Kind::Context, "a", Json{{"isDefault", true}}, false);
    store_->put(kUser, Kind::Context, "b", Json{{"isDefault", false}}, false);
    store_->put(kUser, Kind::Context, "c", Json::object(), false);
    store_->setDefaultContext(kUser, QStringLiteral("b"));
    EXPECT_EQ(row(Kind::Context, "a").payload["isDefault"], false);
    EXPECT_EQ(row(Kind::Context, "b").payload["isDefault"], true);
    EXPECT_FALSE(row(Kind::Context, "c").dirty);  // unchanged rows stay clean
    const Timestamp before = row(Kind::Context, "b").updatedAt;
    store_->setDefaultContext(kUser, QStringLiteral("b"));
    EXPECT_EQ(row(Kind::Context, "b").updatedAt, before);
    store_->setDefaultContext(kUser, std::nullopt);
    EXPECT_EQ(row(Kind::Context, "b").payload["isDefault"], false);

    store_->put(kUser, Kind::CustomPrompt, "p1", Json{{"order", 0}}, false);
    store_->put(kUser, Kind::CustomPrompt, "p2", Json{{"order", 1}}, false);
    store_->reorderPrompts(kUser, {"p2", "missing", "p1"});
    EXPECT_EQ(row(Kind::CustomPrompt, "p2").payload["order"], 0);
    EXPECT_EQ(row(Kind::CustomPrompt, "p1").payload["order"], 2);
    EXPECT_TRUE(row(Kind::CustomPrompt, "p1").dirty);
    EXPECT_EQ(row(Kind::CustomPrompt, "p1").payload["updatedAt"],
              personalizationTimeText(row(Kind::CustomPrompt, "p1").updatedAt).toStdString());
}

TEST_F(PersonalizationStoreTest, DeletingAUserTouchesNoOtherAccountAndNotifiesEveryKind) {
    store_->put(kUser, Kind::Context, "c", Json::object());
    store_->put(QStringLiteral("u2"), Kind::Context, "c", Json::object());
    store_->applySnapshot(kUser, Kind::Vocabulary, {});
    QSignalSpy changes(store_.get(), &PersonalizationStore::changed);
    store_->deleteForUser(kUser);
    ASSERT_EQ(changes.count(), 5);
    EXPECT_EQ(changes.at(0).at(1).value<PersonalizationKind>(), Kind::Context);
    EXPECT_EQ(changes.at(4).at(1).value<PersonalizationKind>(), Kind::PlannedSession);
    EXPECT_FALSE(store_->readOne(kUser, Kind::Context, "c"));
    EXPECT_FALSE(store_->isHydrated(kUser, Kind::Vocabulary));
    EXPECT_TRUE(store_->readOne(QStringLiteral("u2"), Kind::Context, "c"));
}

struct BadRowCase {
    const char *name;
    const char *kind;
    const char *payload;
};
const BadRowCase kBadRows[] = {
    {"unknown_kind", "folder", "{}"},
    {"payload_not_json", "context", "{oops"},
    {"payload_a_list", "context", "[1,2]"},
};

TEST_F(PersonalizationStoreTest, RowsThatCannotBeReadFailTheReadAndChangeNothing) {
    // The store makes its tables on first use; the rows below are written behind its back.
    PersonalizationStore::createTables(access_->database());
    for (const auto &c : kBadRows) {
        SQLite::Database &db = access_->database();
        db.exec("DELETE FROM personalization_records");
        SQLite::Statement q(db, "INSERT INTO personalization_records VALUES ('u1', ?, 'bad', ?, '2024-01-01T00:00:00.000Z', NULL, 1)");
        q.bind(1, c.kind);
        q.bind(2, c.payload);
        q.exec();
        EXPECT_THROW(store_->dirtyRows(kUser), PersonalizationRowError) << c.name;
        if (QString::fromLatin1(c.kind) == QLatin1String("context")) {
            EXPECT_THROW(store_->put(kUser, Kind::Context, "bad", Json::object()), PersonalizationRowError) << c.name;
        }
        SQLite::Statement check(db, "SELECT payload_json FROM personalization_records WHERE record_id = 'bad'");
        ASSERT_TRUE(check.executeStep()) << c.name;
        EXPECT_EQ(check.getColumn(0).getString(), c.payload) << c.name;
    }
}

}  // namespace
