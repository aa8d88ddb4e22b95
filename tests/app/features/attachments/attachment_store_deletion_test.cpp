// Tombstones, fences and purges, the push listing and its compare-and-set, and which cited
// passages stay current.
#include "attachment_store_fixture.h"

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

// Runs the store's deletion calls against a real SQLite file and reads the outcome back through
// the store and by plain SQL counts. Each test builds a fresh fixture with user u1 and session s1,
// adds rows, often fills their chunks, then tombstones, purges or fences and checks what is left.
// Vectors and some row states are written straight into the tables to reach states such as a
// vector without its attachment. Steps within a test build on each other, since a fence or
// tombstone set early decides what later calls return.
struct DeletionFixture : AttachmentStoreFixture {
    DeletionFixture() { addSession("u1", "s1"); }
    // The id doubles as the content hash, so rows with different ids never share one. A failed
    // ASSERT leaves only this helper, not the calling test.
    void add(const QString &id, const QString &parent = QStringLiteral("s1")) {
        ASSERT_EQ(runTask(store->insertNew(attachment(id, parent, AttachmentParentKind::session, id))), AttachmentInsertResult::inserted);
    }
    // Goes around the store, so the vector needs no attachment row; the purge test relies on that
    // for the id "gone".
    void addVector(const QString &id, qint64 ordinal) {
        db->exec("INSERT INTO attachment_vectors (user_id, attachment_id, ordinal, model_tag, input_hash, vector, scale, dirty) VALUES "
                 "('u1', '" + id.toStdString() + "', " + std::to_string(ordinal) + ", 'eg2:[]', 'h', x'01', 0.5, 1)");
    }
};

}  // namespace

TEST(AttachmentStoreDeletion, ATombstoneKeepsTheRowAndDropsTwelveHundredChunksWithTheirIndexAndVectors) {
    DeletionFixture f;
    f.add("a1");
    // 700 + 500 chunks in two units. The fixture appends at most 500 at a time, so this makes
    // three appends: 500, 200 and 500.
    f.extract("a1", {700, 500});
    f.addVector("a1", 3);
    // Builds the index first, so that the count of 0 after the tombstone shows a removal and not
    // an index that was never filled.
    runTask(f.store->ensureFtsReadyForTesting());
    const qint64 stored = f.row("a1")->updatedAt;
    const auto result = runTask(f.store->markTombstone("u1", "a1", stored - 10));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->tombstone);
    EXPECT_TRUE(result->dirty);
    EXPECT_EQ(result->updatedAt, stored + 1);  // newer than any earlier state
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_chunks"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_chunks_fts"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors"), 0);
    // A second tombstone changes no column.
    const auto again = runTask(f.store->markTombstone("u1", "a1", stored + 500));
    // The later time is ignored too: updatedAt stays at stored + 1 and does not become stored +
    // 500.
    EXPECT_EQ(again, result);
}

TEST(AttachmentStoreDeletion, ATombstoneOfAnUnknownRowCarriesTheOriginal) {
    DeletionFixture f;
    ContextAttachment original = f.attachment("a9");
    // Cleared so that the dirty code 1 below has to come from the tombstoning and not from the
    // copied original.
    original.dirty = false;
    const auto result = runTask(f.store->markTombstone("u1", "a9", 4242, original));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->tombstone);
    EXPECT_EQ(result->dirtyCode(), 1);
    // The original carries 1,000,000 from the fixture's clock, yet the time passed is taken as it
    // is: there is no stored row to stay ahead of.
    EXPECT_EQ(result->updatedAt, 4242);
    EXPECT_EQ(result->displayName, original.displayName);
    // The original belongs to a9, so it is rejected as the source for a8.
    EXPECT_THROW(runTask(f.store->markTombstone("u1", "a8", 1, original)), std::invalid_argument);
    // With neither a row nor an original there is nothing to build a tombstone from; the result is
    // empty rather than an error.
    EXPECT_FALSE(runTask(f.store->markTombstone("u1", "a7", 1)));
}

TEST(AttachmentStoreDeletion, AParentTombstonesEveryRowAndStaysFenced) {
    DeletionFixture f;
    for (const QString id : {"a1", "a2", "a3"}) f.add(id);
    runTask(f.store->fenceAndTombstoneParent("u1", AttachmentParentKind::session, "s1"));
    for (const QString id : {"a1", "a2", "a3"}) EXPECT_TRUE(f.row(id)->tombstone) << id.toStdString();
    EXPECT_TRUE(f.store->isParentFenced("u1", AttachmentParentKind::session, "s1"));
    EXPECT_FALSE(runTask(f.store->hasUsableAttachments("u1", AttachmentParentKind::session, "s1")));
    // Both the id and the hash are new, so only the parent can be the ground for refusing.
    EXPECT_EQ(runTask(f.store->insertNew(f.attachment("a4", "s1", AttachmentParentKind::session, "new"))),
              AttachmentInsertResult::parentGone);
}

TEST(AttachmentStoreDeletion, APurgeRemovesTheRowAndWhatHangsOnIt) {
    DeletionFixture f;
    f.add("a1");
    f.extract("a1", {520});
    f.addVector("a1", 1);
    f.addVector("gone", 0);  // a vector without a row
    // Opened after the insert and the extraction, so their changes are not among the counted
    // events.
    auto watch = f.store->watchParent("u1", "s1");
    int events = 0;
    QObject::connect(watch.get(), &AttachmentParentWatch::changed, [&] { ++events; });
    runTask(f.store->purge("u1", "a1"));
    EXPECT_FALSE(f.row("a1"));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_chunks"), 0);
    // Limited to a1, because the vector of "gone" is still in the table until the second purge.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors WHERE attachment_id = 'a1'"), 0);
    EXPECT_EQ(events, 2);  // at the fence and after the change

    events = 0;
    runTask(f.store->purge("u1", "gone"));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors"), 0);
    EXPECT_EQ(events, 1);  // the user's watchers only
}

TEST(AttachmentStoreDeletion, DeletingTheUserRemovesEverythingAndFencesIt) {
    DeletionFixture f;
    f.add("a1");
    f.extract("a1", {3});
    f.addVector("a1", 0);
    f.addOrgContext("u1", "o1");
    f.addSession("u2", "s9");
    ASSERT_EQ(runTask(f.store->insertNew(f.attachment("z1", "s9", AttachmentParentKind::session, "z", "u2"))),
              AttachmentInsertResult::inserted);
    // Matches u1's one attachment; its 3 chunks are not counted in.
    EXPECT_EQ(runTask(f.store->deleteForUser("u1")), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachments WHERE user_id = 'u1'"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_chunks"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM org_context_records"), 0);
    // This topic was never added, so the fence must cover the user as a whole and not a list of
    // known parents.
    EXPECT_TRUE(f.store->isParentFenced("u1", AttachmentParentKind::topic, "anything"));
    EXPECT_TRUE(f.row("z1", "u2"));
}

TEST(AttachmentStoreDeletion, OtherDeletionsNeverBlockTheNextSignInOfTheSameUser) {
    // Sign-out stops the attachment work without deleting the user; after signing in again the
    // user's new files are taken as before.
    DeletionFixture f;
    f.add("a1");
    runTask(f.store->markTombstone("u1", "a1", f.clock));
    runTask(f.store->purge("u1", "a1"));
    f.addSession("u1", "s2");
    EXPECT_EQ(runTask(f.store->insertNew(f.attachment("a2", "s2", AttachmentParentKind::session, "fresh"))),
              AttachmentInsertResult::inserted);
}

TEST(AttachmentStoreDeletion, ThePushListingAndItsCompareAndSet) {
    DeletionFixture f;
    f.add("a1");
    f.add("a2");
    f.add("a3");
    f.addOrgContext("u1", "o1");
    ContextAttachment org = f.attachment("o-a", "o1", AttachmentParentKind::orgContext, "o");
    org.ownerScope = AttachmentOwnerScope::org;
    runTask(f.store->insertNew(org));
    // Sets the dirty codes directly: a2 with 2 is still listed, a3 with 0 is not, and the row
    // owned by the organisation is left out although it was made dirty.
    f.db->exec("UPDATE attachments SET dirty = 2 WHERE id = 'a2'");
    f.db->exec("UPDATE attachments SET dirty = 0 WHERE id = 'a3'");
    QStringList ids;
    for (const auto &r : runTask(f.store->dirtyRows("u1"))) ids << r.id;
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"a1", "a2"}));

    const qint64 pushed = f.row("a1")->updatedAt;
    // updatedAt is the compared value. A row changed while its push was under way no longer
    // matches and so stays dirty for the next push.
    EXPECT_FALSE(runTask(f.store->clearDirtyCas("u1", "a1", pushed - 1)));
    EXPECT_TRUE(f.row("a1")->dirty);
    EXPECT_TRUE(runTask(f.store->clearDirtyCas("u1", "a1", pushed)));
    EXPECT_FALSE(f.row("a1")->dirty);
    runTask(f.store->markTombstone("u1", "a2", f.clock));
    EXPECT_FALSE(runTask(f.store->clearDirtyCas("u1", "a2", f.row("a2")->updatedAt)));  // its marker must still go out
}

TEST(AttachmentStoreDeletion, TombstonesArePagedAndOrphanContextsFound) {
    DeletionFixture f;
    f.addContext("u1", "c1");
    f.addContext("u1", "c2");
    ASSERT_EQ(runTask(f.store->insertNew(f.attachment("k1", "c1", AttachmentParentKind::context, "k1"))), AttachmentInsertResult::inserted);
    ASSERT_EQ(runTask(f.store->insertNew(f.attachment("k2", "c2", AttachmentParentKind::context, "k2"))), AttachmentInsertResult::inserted);
    // The value itself is not a date; being non-null is enough to make k2 an orphan, while k1's
    // context is still live.
    f.db->exec("UPDATE personalization_records SET deleted_at = 'x' WHERE record_id = 'c2'");
    EXPECT_EQ(runTask(f.store->orphanContextIds("u1")), QStringList{"c2"});
    for (int i = 0; i < 205; ++i) {
        // Padded to three digits, t000 to t204, so that text order is also number order.
        ContextAttachment a = f.attachment(QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0')));
        AttachmentStore::insertRowIn(*f.db, a.copyWith(true, {.tombstone = true}));
    }
    std::vector<qsizetype> pages;
    runTask(f.store->tombstonedBatches("u1", [&](const QList<ContextAttachment> &page) {
        pages.push_back(page.size());
        return true;
    }));
    // 205 tombstones make one full page of 200 and a rest of 5; k1 and k2 are not tombstoned and
    // do not count.
    EXPECT_EQ(pages, (std::vector<qsizetype>{200, 5}));
}

TEST(AttachmentStoreDeletion, CitedPassagesStayCurrentUntilTheirFileOrParentIsFenced) {
    DeletionFixture f;
    f.add("a1");
    f.add("a2");
    f.extract("a1", {2}, "alpha");
    f.extract("a2", {1}, "beta");
    const QString first = runTask(f.store->chunksPage("u1", "a1", -1, 1)).front().text;
    const QString other = runTask(f.store->chunksPage("u1", "a2", -1, 1)).front().text;
    std::vector<ReferencePassage> passages{{"a1", 0, "session", "s1", first},
                                           {"a1", 1, "session", "s1", "changed since"},
                                           {"a2", 0, "session", "s1", other}};
    // The second passage cites text that differs from the stored chunk, so it is never current,
    // whatever happens to its file.
    const auto check = runTask(f.store->captureCurrentSources("u1", passages));
    using Key = AttachmentSourceChecks::SourceKey;
    EXPECT_EQ(check(), (QSet<Key>{{"a1", 0}, {"a2", 0}}));
    runTask(f.store->markTombstone("u1", "a2", f.clock));
    // The same check object is asked again without a new capture, so it has to notice later
    // tombstones and fences by itself.
    EXPECT_EQ(check(), (QSet<Key>{{"a1", 0}}));
    runTask(f.store->fenceAndTombstoneParent("u1", AttachmentParentKind::session, "s1"));
    EXPECT_TRUE(check().isEmpty());
}
