// Attachment rows: insertion with duplicate and parent checks, the version stamp, the row mapping,
// parent listings and change notification.
#include "attachment_store_fixture.h"

#include "features/attachments/attachment_run_state.h"

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

// One row of the table that drives the test below. `setUp` prepares the parent rows in a fresh
// store, then a single attachment of user u1 is inserted under `kind` and `parentId`, and `want`
// is the answer expected from the store.
struct ParentCase {
    const char *name;
    AttachmentParentKind kind;
    QString parentId;
    // A `std::function` gives the generic lambdas of the table one common type, called with the
    // fixture as its argument.
    std::function<void(AttachmentStoreFixture &)> setUp;
    AttachmentInsertResult want;
};

// The refused cases differ from an accepted one in a single fact where possible. A topic marked as
// shared is accepted when its owner is u1 and refused when its owner is u9, so the owner decides
// and not the shared mark. In the same way a context is refused once its row is marked deleted.
const ParentCase kParentCases[] = {
    {"live_session", AttachmentParentKind::session, "s1", [](auto &f) { f.addSession("u1", "s1"); }, AttachmentInsertResult::inserted},
    {"session_without_row", AttachmentParentKind::session, "s1", [](auto &) {}, AttachmentInsertResult::parentGone},
    {"session_of_another_user", AttachmentParentKind::session, "s1", [](auto &f) { f.addSession("u2", "s1"); },
     AttachmentInsertResult::parentGone},
    {"own_topic", AttachmentParentKind::topic, "t1", [](auto &f) { f.addTopic("u1", "t1"); }, AttachmentInsertResult::inserted},
    {"topic_shared_with_the_user", AttachmentParentKind::topic, "t1", [](auto &f) { f.addTopic("u1", "t1", true, "u9"); },
     AttachmentInsertResult::parentGone},
    {"shared_topic_the_user_owns", AttachmentParentKind::topic, "t1", [](auto &f) { f.addTopic("u1", "t1", true, "u1"); },
     AttachmentInsertResult::inserted},
    {"saved_context", AttachmentParentKind::context, "c1", [](auto &f) { f.addContext("u1", "c1"); }, AttachmentInsertResult::inserted},
    {"deleted_context", AttachmentParentKind::context, "c1", [](auto &f) { f.addContext("u1", "c1", true); },
     AttachmentInsertResult::parentGone},
    {"org_context", AttachmentParentKind::orgContext, "o1", [](auto &f) { f.addOrgContext("u1", "o1"); },
     AttachmentInsertResult::inserted},
    {"fenced_session", AttachmentParentKind::session, "s1",
     [](auto &f) {
         // The session row is added first, so the refusal can only come from the fence. Without
         // this line the case would just repeat `session_without_row`.
         f.addSession("u1", "s1");
         runTask(f.store->fenceAndTombstoneParent("u1", AttachmentParentKind::session, "s1"));
     },
     AttachmentInsertResult::parentGone},
};

class AttachmentStoreInsertParent : public ::testing::TestWithParam<ParentCase> {};

}  // namespace

// Each case builds its own store in the body, so no parent row carries over from one case to the
// next.
TEST_P(AttachmentStoreInsertParent, InsertsOnlyUnderALiveParent) {
    const ParentCase &c = GetParam();
    AttachmentStoreFixture f;
    c.setUp(f);
    EXPECT_EQ(runTask(f.store->insertNew(f.attachment("a1", c.parentId, c.kind))), c.want);
    // The answer and the table must agree: a refused insert may not leave a row behind, and an
    // accepted one must be readable at once.
    EXPECT_EQ(f.row("a1").has_value(), c.want == AttachmentInsertResult::inserted);
}

// The case name becomes part of the test name, so a new row needs a unique name of letters, digits
// and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(AttachmentStore, AttachmentStoreInsertParent, ::testing::ValuesIn(kParentCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The duplicate check works per parent and counts only live rows. The second insert of id a1 uses
// a live session and different bytes, so neither a missing parent nor the duplicate check explains
// its refusal: a taken id gets the same `parentGone` answer as a dead parent.
TEST(AttachmentStoreRows, TheSameBytesTwiceInOneSessionAreADuplicateUntilTheFirstIsDeleted) {
    AttachmentStoreFixture f;
    f.addSession("u1", "s1");
    f.addSession("u1", "s2");
    EXPECT_EQ(runTask(f.store->insertNew(f.attachment("a1"))), AttachmentInsertResult::inserted);
    EXPECT_EQ(runTask(f.store->insertNew(f.attachment("a2"))), AttachmentInsertResult::duplicate);
    // Session s2 holds nothing yet, so the bytes refused in s1 are accepted here.
    EXPECT_EQ(runTask(f.store->insertNew(f.attachment("a3", "s2"))), AttachmentInsertResult::inserted);
    // The same id again is never a second row.
    EXPECT_EQ(runTask(f.store->insertNew(f.attachment("a1", "s2", AttachmentParentKind::session, "other"))),
              AttachmentInsertResult::parentGone);
    // Once a1 is a tombstone its bytes are free again in s1, which a4 then shows with the same
    // content.
    runTask(f.store->markTombstone("u1", "a1", f.clock));
    EXPECT_EQ(runTask(f.store->insertNew(f.attachment("a4"))), AttachmentInsertResult::inserted);
}

TEST(AttachmentStoreRows, ADiskErrorDuringInsertIsRaisedNotReportedAsAGoneParent) {
    AttachmentStoreFixture f;
    // The parent is live, so `parentGone` would be a wrong answer here. The failed write has to
    // surface as an exception, or a caller would take a disk problem for a deleted session.
    f.addSession("u1", "s1");
    f.db->exec("PRAGMA query_only = 1");  // every write now fails as a read-only database would
    EXPECT_THROW(runTask(f.store->insertNew(f.attachment("a1"))), SQLite::Exception);
    f.db->exec("PRAGMA query_only = 0");
    EXPECT_FALSE(f.row("a1"));
}

TEST(AttachmentStoreRows, EveryChangeStampsAStrictlyLaterVersion) {
    AttachmentStoreFixture f;
    f.addSession("u1", "s1");
    runTask(f.store->insertNew(f.attachment("a1")));
    // The stamp is read back from the row, so the steps below hold whatever value the insert
    // chose.
    const qint64 u = f.row("a1")->updatedAt;
    // The new stamp is the later of the given time and the old stamp plus one. With the old stamp
    // at u, the time u gives u + 1; then u - 50 gives u + 2; then u + 100 lies ahead of u + 3 and
    // is taken as it is.
    ASSERT_TRUE(runTask(f.store->markExtracting("u1", "a1", u)));
    EXPECT_EQ(f.row("a1")->updatedAt, u + 1);
    // The row is already extracting, yet marking it again succeeds and counts as a change with its
    // own stamp.
    ASSERT_TRUE(runTask(f.store->markExtracting("u1", "a1", u - 50)));  // a clock that went back
    EXPECT_EQ(f.row("a1")->updatedAt, u + 2);
    ASSERT_TRUE(runTask(f.store->markExtracting("u1", "a1", u + 100)));
    EXPECT_EQ(f.row("a1")->updatedAt, u + 100);
}

TEST(AttachmentStoreRows, AFailedConditionChangesNothingAndNotifiesNobody) {
    AttachmentStoreFixture f;
    f.addSession("u1", "s1");
    runTask(f.store->insertNew(f.attachment("a1")));
    runTask(f.store->finishExtraction("u1", "a1", f.clock, std::nullopt));  // not extracting: false
    // The watch is opened after the insert, so that the insert is not among the counted events.
    auto watch = f.store->watchParent("u1", "s1");
    int events = 0;
    QObject::connect(watch.get(), &AttachmentParentWatch::changed, [&] { ++events; });
    runTask(f.store->markTombstone("u1", "a1", f.clock));
    // The deletion is a real change and may have raised the counter. Setting it back to zero
    // leaves only the refused call to be measured.
    events = 0;
    // The row still exists as a tombstone, and that state makes the condition fail.
    EXPECT_FALSE(runTask(f.store->markExtracting("u1", "a1", f.clock)));
    EXPECT_EQ(events, 0);
}

TEST(AttachmentStoreRows, RowMappingKeepsTheStoredFormsAndTheDirtyCodes) {
    AttachmentStoreFixture f;
    ContextAttachment a = f.attachment("a1");
    a.refinementDirty = true;
    EXPECT_EQ(a.dirtyCode(), 2);
    // The refinement mark is still set on `a`, but the tombstone outranks it and the code falls
    // from 2 to 1.
    EXPECT_EQ(a.copyWith(true, {.tombstone = true}).dirtyCode(), 1);  // a deletion is always pushed
    // Making a copy clean drops the refinement mark as well, so a clean row cannot keep a pending
    // refinement.
    EXPECT_FALSE(a.copyWith(false).refinementDirty);
    EXPECT_FALSE(a.copyWith(true, {.clearLocalPath = true}).localPath);

    // A row written by a newer version: an unknown failure reason reads as ocrFailed.
    a.failureReason = AttachmentFailureReason::decodeFailed;
    // `insertRowIn` writes the row without the parent check of `insertNew`: this test adds no
    // session, and the row is stored all the same.
    AttachmentStore::insertRowIn(*f.db, a);
    // The unknown value goes in through SQL because the enum has no member to carry it.
    f.db->exec("UPDATE attachments SET failure_reason = 'gpu_melted' WHERE id = 'a1'");
    EXPECT_EQ(f.row("a1")->failureReason, AttachmentFailureReason::ocrFailed);
    f.db->exec("UPDATE attachments SET failure_reason = 'decode_failed', dirty = 2 WHERE id = 'a1'");
    const ContextAttachment back = *f.row("a1");
    EXPECT_EQ(back.failureReason, AttachmentFailureReason::decodeFailed);
    EXPECT_TRUE(back.dirty && back.refinementDirty);
    // Comparing the whole stored rows also catches a column that is lost or altered on the way
    // through the database, which checks on single fields would miss.
    EXPECT_EQ(back.toRow(), a.copyWith(true).toRow());

    // An unknown parent kind is absent; an unknown status fails the read.
    f.db->exec("UPDATE attachments SET parent_kind = 'workspace' WHERE id = 'a1'");
    EXPECT_FALSE(f.row("a1"));
    // The last argument asks for tombstones too, so the empty list does not come from hiding
    // deleted rows.
    EXPECT_TRUE(runTask(f.store->forParent("u1", AttachmentParentKind::session, "s1", true)).isEmpty());
    // The parent kind is put back first, which leaves the status as the only value that cannot be
    // read.
    f.db->exec("UPDATE attachments SET parent_kind = 'session', status = 'melting' WHERE id = 'a1'");
    EXPECT_THROW(f.row("a1"), AttachmentRowError);
}

TEST(AttachmentStoreRows, AListingReadsEachRowAsASingleReadDoesWhateverTheRowBeforeHeld) {
    // A listing shares the texts that repeat from row to row: rows that differ from their neighbour
    // in one repeating column at a time (null and back, a known and an unknown stored form, a kind
    // that does not read back between two that do) read exactly as each read alone.
    AttachmentStoreFixture f;
    f.addSession("u1", "s1");
    struct RowCase {
        const char *id;
        AttachmentOwnerScope scope;
        // An absent organisation and a present but empty one are different values, and both must
        // survive the read; a5 and a6 hold one each.
        std::optional<QString> orgId;
        const char *mime;
        AttachmentStatus status;
        const char *failure;  // stored as is; null for none
        const char *device;
        const char *parentKind;
    };
    // The order matters, since each row tests what is kept from the one before. For example a4
    // follows a3, whose kind cannot be read, and must still show org2 and its own device instead
    // of the values of a2; a5 must then return to no organisation and no failure.
    const RowCase rows[] = {
        {"a1", AttachmentOwnerScope::user, std::nullopt, "text/plain", AttachmentStatus::ready, nullptr, "dev", "session"},
        {"a2", AttachmentOwnerScope::org, QStringLiteral("org1"), "image/png", AttachmentStatus::failed, "decode_failed", "dev", "session"},
        {"a3", AttachmentOwnerScope::org, QStringLiteral("org1"), "image/png", AttachmentStatus::failed, "decode_failed", "dev", "workspace"},
        {"a4", AttachmentOwnerScope::org, QStringLiteral("org2"), "image/png", AttachmentStatus::failed, "gpu_melted", "tab", "session"},
        {"a5", AttachmentOwnerScope::user, std::nullopt, "text/plain", AttachmentStatus::partial, nullptr, "tab", "session"},
        {"a6", AttachmentOwnerScope::user, QString(), "text/plain", AttachmentStatus::partial, "ocr_timeout", "dev", "session"},
    };
    // Listings run from newest to oldest. The times fall from 60 to 55, so the rows come back in
    // the order of the table and stay neighbours as planned.
    qint64 created = 60;
    for (const RowCase &c : rows) {
        ContextAttachment a = f.attachment(c.id);
        a.ownerScope = c.scope;
        a.orgId = c.orgId;
        a.mimeType = c.mime;
        a.status = c.status;
        a.originDeviceId = c.device;
        a.createdAt = created--;
        AttachmentStore::insertRowIn(*f.db, a);
        // The insert can only write values the types know, so the raw failure reason and parent
        // kind are set afterwards.
        SQLite::Statement q(*f.db, "UPDATE attachments SET failure_reason = ?, parent_kind = ? WHERE id = ?");
        // Binding an index without a value stores NULL.
        if (c.failure) q.bind(1, c.failure);
        else q.bind(1);
        q.bind(2, c.parentKind);
        q.bind(3, c.id);
        q.exec();
    }
    QList<ContextAttachment> alone;
    // a3 is left out because its single read gives no row to dereference. That shifts the
    // positions: `alone[2]` is a4 and `alone[4]` is a6.
    for (const char *id : {"a1", "a2", "a4", "a5", "a6"}) alone << *f.row(id);
    EXPECT_FALSE(f.row("a3"));
    EXPECT_EQ(alone[2].failureReason, AttachmentFailureReason::ocrFailed);
    EXPECT_EQ(alone[4].orgId, QString());
    EXPECT_EQ(runTask(f.store->forParent("u1", AttachmentParentKind::session, "s1")), alone);
    // A metadata page carries the listing's fields of the same rows, the others at their defaults.
    QList<ContextAttachment> metadata;
    // Fields not copied here keep their defaults, so the comparison fails both when the page drops
    // a listed field and when it fills one more. A field added to the page must be added here too.
    for (const ContextAttachment &a : alone) {
        ContextAttachment m;
        m.userId = a.userId;
        m.id = a.id;
        m.ownerScope = a.ownerScope;
        m.parentKind = a.parentKind;
        m.parentId = a.parentId;
        m.displayName = a.displayName;
        m.mimeType = a.mimeType;
        m.status = a.status;
        m.createdAt = a.createdAt;
        m.tombstone = a.tombstone;
        metadata << m;
    }
    EXPECT_EQ(runTask(f.store->parentMetadataPage("u1", AttachmentParentKind::session, "s1", std::nullopt)), metadata);

    // An unknown status or owner scope fails the listing and the page at any row, not only at the first.
    const auto listingFails = [&f] {
        EXPECT_THROW(runTask(f.store->forParent("u1", AttachmentParentKind::session, "s1")), AttachmentRowError);
        EXPECT_THROW(runTask(f.store->parentMetadataPage("u1", AttachmentParentKind::session, "s1", std::nullopt)), AttachmentRowError);
    };
    f.db->exec("UPDATE attachments SET status = 'melting' WHERE id = 'a5'");
    listingFails();
    f.db->exec("UPDATE attachments SET status = 'partial', owner_scope = 'guild' WHERE id = 'a6'");
    listingFails();
}

TEST(AttachmentStoreRows, ParentListingsOrderPageAndHideTombstones) {
    AttachmentStoreFixture f;
    f.addSession("u1", "s1");
    // Each attachment gets its own id as content; equal bytes in one session would be refused as
    // duplicates. Rows a and b share the time 30 to test the tie.
    for (const auto &[id, created] : std::vector<std::pair<QString, qint64>>{{"b", 30}, {"a", 30}, {"c", 20}, {"d", 40}}) {
        ContextAttachment a = f.attachment(id, "s1", AttachmentParentKind::session, id);
        a.createdAt = created;
        ASSERT_EQ(runTask(f.store->insertNew(a)), AttachmentInsertResult::inserted);
    }
    runTask(f.store->markTombstone("u1", "d", f.clock));
    const auto ids = [](const QList<ContextAttachment> &rows) {
        QStringList out;
        for (const auto &r : rows) out << r.id;
        return out;
    };
    // The newest comes first, and equal times are ordered by id, so a precedes b.
    EXPECT_EQ(ids(runTask(f.store->forParent("u1", AttachmentParentKind::session, "s1"))), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(ids(runTask(f.store->forParent("u1", AttachmentParentKind::session, "s1", true))), (QStringList{"d", "a", "b", "c"}));
    // The cursor names the last row already seen. Since it holds the id besides the time, b at the
    // same time 30 is neither skipped nor repeated.
    EXPECT_EQ(ids(runTask(f.store->parentMetadataPage("u1", AttachmentParentKind::session, "s1", AttachmentStore::PageCursor{30, "a"}))),
              (QStringList{"b", "c"}));
}

TEST(AttachmentStoreRows, AnExtractingPhotoIsUsableInATopicButNotInASession) {
    AttachmentStoreFixture f;
    f.addSession("u1", "s1");
    f.addTopic("u1", "t1");
    // Both photos get the same type and the same extracting mark, so only the kind of parent can
    // explain the different answers.
    for (const auto &[id, parent, kind] :
         {std::tuple{"p1", "s1", AttachmentParentKind::session}, std::tuple{"p2", "t1", AttachmentParentKind::topic}}) {
        ContextAttachment a = f.attachment(id, parent, kind);
        a.mimeType = "image/png";
        runTask(f.store->insertNew(a));
        runTask(f.store->markExtracting("u1", id, f.clock));
    }
    EXPECT_FALSE(runTask(f.store->hasUsableAttachments("u1", AttachmentParentKind::session, "s1")));
    EXPECT_TRUE(runTask(f.store->hasUsableAttachments("u1", AttachmentParentKind::topic, "t1")));
}

TEST(AttachmentStoreRows, WatchesOfOnePairShareOneStreamAndHearEachCommittedChange) {
    AttachmentStoreFixture f;
    f.addSession("u1", "s1");
    auto first = f.store->watchParent("u1", "s1");
    auto second = f.store->watchParent("u1", "s1");
    // This watch belongs to another session, and its counter must stay at zero while the other two
    // rise.
    auto other = f.store->watchParent("u1", "s2");
    int a = 0, b = 0, c = 0;
    QObject::connect(first.get(), &AttachmentParentWatch::changed, [&] { ++a; });
    QObject::connect(second.get(), &AttachmentParentWatch::changed, [&] { ++b; });
    QObject::connect(other.get(), &AttachmentParentWatch::changed, [&] { ++c; });
    runTask(f.store->insertNew(f.attachment("a1")));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 0);
    // Releasing one watch of the pair must not end the stream the other still listens to, so
    // `first` has to count the next change.
    second.reset();
    runTask(f.store->markExtracting("u1", "a1", f.clock));
    EXPECT_EQ(a, 2);
}

TEST(AttachmentStoreRows, TheSessionRowAnswersItsRestoreMarkAndContext) {
    AttachmentStoreFixture f;
    f.db->exec("INSERT INTO sessions (user_id, firestore_id, session_context_snapshot, restored_without_deletion_check) VALUES "
               "('u1', 's1', '{\"contextId\":\"ctx-9\",\"title\":\"T\",\"content\":\"C\",\"snapshottedAt\":\"2026-01-01T00:00:00.000Z\"}', 1)");
    // This session has neither a snapshot nor a restore mark, so it shows the negative answer of
    // both queries.
    f.addSession("u1", "s2");
    EXPECT_TRUE(runTask(f.store->hasSessionRestoreMark("u1", "s1")));
    EXPECT_FALSE(runTask(f.store->hasSessionRestoreMark("u1", "s2")));
    EXPECT_EQ(runTask(f.store->contextIdForSession("u1", "s1")), QString("ctx-9"));
    EXPECT_FALSE(runTask(f.store->contextIdForSession("u1", "s2")));
}

TEST(AttachmentRunTokens, AStopEndsEveryTokenOfTheRunBeforeForGood) {
    AttachmentRunState state;
    const auto token = state.begin("u1");
    ASSERT_TRUE(token);
    EXPECT_TRUE(state.isCurrent(*token, "u1"));
    // A token counts only together with the user it was begun for, and an empty user can neither
    // match one nor begin a run.
    EXPECT_FALSE(state.isCurrent(*token, "u2"));
    EXPECT_FALSE(state.isCurrent(*token, ""));
    EXPECT_FALSE(state.begin(""));
    state.stop();
    EXPECT_FALSE(state.begin("u1"));
    state.resume();
    EXPECT_FALSE(state.isCurrent(*token, "u1"));  // stale after the resume too
    const auto next = state.begin("u1");
    ASSERT_TRUE(next);
    EXPECT_TRUE(state.isCurrent(*next, "u1"));
    // The second stop finds the state already stopped. Three stops have been called by now, and
    // the generation reads 3.
    state.stop();
    state.stop();
    EXPECT_EQ(state.generation(), 3u);
    EXPECT_FALSE(state.isCurrent(*next, "u1"));

    // A stop for a deletion holds: a resume does nothing until the hold is cleared.
    state.setHeldForDeletion(true);
    // The state is still stopped from above, and here this call, which lifted the stop earlier,
    // has no effect.
    state.resume();
    EXPECT_FALSE(state.begin("u1"));
    state.setHeldForDeletion(false);
    state.resume();
    EXPECT_TRUE(state.begin("u1"));
}
