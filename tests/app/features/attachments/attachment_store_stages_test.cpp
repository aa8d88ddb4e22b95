// Remote import stages: which remote copies may be staged, staging beyond the window, the flip's
// guards and carried vectors, and the release of stages that never flipped.
#include "attachment_store_fixture.h"

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

// Passed as the callback of the staging calls. It answers true each time, so a refusal in these
// tests comes from the store's own checks.
const auto always = [] { return true; };

// Adds session s1 up front, which gives the remote copies built here a live parent.
struct StageFixture : AttachmentStoreFixture {
    StageFixture() { addSession("u1", "s1"); }
    // Builds a clean, finished copy as another device would have sent it. The default time is
    // later than the stamps the local rows get in these tests, so such a copy passes the age check
    // unless a test passes an older time.
    ContextAttachment remote(const QString &id, qint64 updatedAt = 5'000'000) const {
        ContextAttachment r = attachment(id);
        // A file path has meaning only on the device that holds the file, so a remote copy comes
        // without one.
        r.localPath.reset();
        r.status = AttachmentStatus::ready;
        r.updatedAt = updatedAt;
        r.dirty = false;
        return r;
    }
    // Reads the stored chunks directly, including staged and outdated ones, while `chunksFor`
    // answers only those inside the visible window.
    std::vector<qint64> ordinals(const QString &id) {
        std::vector<qint64> out;
        SQLite::Statement q(*db, "SELECT ordinal FROM attachment_chunks WHERE attachment_id = ? ORDER BY ordinal");
        q.bind(1, id.toStdString());
        while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
        return out;
    }
    // Stages `texts` for `r` and flips them in; answers the flip.
    bool import(const ContextAttachment &r, const QStringList &texts) {
        const std::optional<qint64> base = runTask(store->beginRemoteStage("u1", r, always));
        // Only an absent value is a refusal. A base of 0 is valid and is what a new attachment
        // gets.
        if (!base) return false;
        QList<AttachmentChunk> chunks;
        // The ordinal 0 is a placeholder: the store numbers staged chunks from the base, as the
        // ordinals 2 and 3 in the flip test show.
        for (const QString &t : texts) chunks.push_back(AttachmentChunk{"u1", r.id, 0, ChunkSource::text, "", t});
        if (!runTask(store->appendRemoteStage("u1", r, chunks, always))) return false;
        // The range excludes its end: with base 2 and two texts it runs from 2 to 4 and covers
        // chunks 2 and 3.
        const bool flipped = runTask(store->flipRemote("u1", r, *base, *base + texts.size(), always));
        // The release follows the flip whatever its answer, and removes the chunks outside the
        // window that is then valid.
        runTask(store->releaseRemoteStage("u1", r.id));
        return flipped;
    }
};

}  // namespace

TEST(AttachmentStoreStages, OnlyANewerCleanCopyUnderALiveParentMayBeStaged) {
    StageFixture f;
    runTask(f.store->insertNew(f.attachment("local")));
    EXPECT_FALSE(runTask(f.store->beginRemoteStage("u1", f.remote("local"), always)));  // the local row has a pending change
    f.db->exec("UPDATE attachments SET dirty = 0 WHERE id = 'local'");
    EXPECT_FALSE(runTask(f.store->beginRemoteStage("u1", f.remote("local", f.clock - 1), always)));  // older than the local row
    EXPECT_TRUE(runTask(f.store->beginRemoteStage("u1", f.remote("local"), always)));

    // A session's attachment may come before its session row; a deleted topic's may not.
    EXPECT_TRUE(runTask(f.store->beginRemoteStage("u1", f.attachment("early", "s-unknown").copyWith(false), always)));
    EXPECT_FALSE(runTask(f.store->beginRemoteStage("u1", f.attachment("t", "gone-topic", AttachmentParentKind::topic).copyWith(false), always)));
    // Session s1 is live and no row x exists, so only the tombstone can cause the refusal.
    ContextAttachment tomb = f.remote("x");
    tomb.tombstone = true;
    EXPECT_FALSE(runTask(f.store->beginRemoteStage("u1", tomb, always)));
    EXPECT_FALSE(runTask(f.store->beginRemoteStage("u2", f.remote("x"), always)));  // another user's copy
}

TEST(AttachmentStoreStages, StagingFreezesAnOpenWindowAndNothingShowsBeforeTheFlip) {
    StageFixture f;
    runTask(f.store->insertNew(f.attachment("a1")));
    QList<AttachmentChunk> photo = f.chunks("a1", 10);
    ASSERT_TRUE(runTask(f.store->publishIndexResult("u1", "a1", photo, std::nullopt, f.clock, AttachmentStatus::ready)));
    // Publishing leaves a pending local change, which would make the store refuse the stage.
    f.db->exec("UPDATE attachments SET dirty = 0 WHERE id = 'a1'");
    const ContextAttachment r = f.remote("a1");
    // The ten local chunks hold ordinals 0 to 9, so the stage starts at 10.
    EXPECT_EQ(runTask(f.store->beginRemoteStage("u1", r, always)), 10);
    EXPECT_EQ(f.row("a1")->visibleFrom, 0);
    // The window now has a fixed end. If it stayed open, chunk 10 would become visible as soon as
    // it was staged.
    EXPECT_EQ(f.row("a1")->visibleTo, 10);
    // This batch and the next are refused whole, one for its size and one for naming another
    // attachment. The later base of 13 confirms it: only the three accepted chunks were added to
    // the ten.
    EXPECT_FALSE(runTask(f.store->appendRemoteStage("u1", r, f.chunks("a1", 501), always)));
    EXPECT_FALSE(runTask(f.store->appendRemoteStage("u1", r, f.chunks("other", 1), always)));
    ASSERT_TRUE(runTask(f.store->appendRemoteStage("u1", r, f.chunks("a1", 3, "remote"), always)));
    EXPECT_EQ(runTask(f.store->chunksFor("u1", {"a1"})), photo);

    // A second stage moves the base: the first stage's range no longer flips; a missing chunk neither.
    EXPECT_EQ(runTask(f.store->beginRemoteStage("u1", r, always)), 13);
    EXPECT_FALSE(runTask(f.store->flipRemote("u1", r, 10, 13, always)));
    ASSERT_TRUE(runTask(f.store->appendRemoteStage("u1", r, f.chunks("a1", 2, "again"), always)));  // 13 and 14
    f.db->exec("DELETE FROM attachment_chunks WHERE attachment_id = 'a1' AND ordinal = 13");
    // The range from 13 to 15 calls for two chunks but only 14 is left, so the flip is refused and
    // the photo's chunks stay visible.
    EXPECT_FALSE(runTask(f.store->flipRemote("u1", r, 13, 15, always)));
    EXPECT_EQ(runTask(f.store->chunksFor("u1", {"a1"})), photo);
}

TEST(AttachmentStoreStages, AFlipSwitchesToTheRemoteTextAndCarriesUnchangedVectors) {
    StageFixture f;
    runTask(f.store->insertNew(f.attachment("a1")));
    f.extract("a1", {2}, "same");
    f.db->exec("UPDATE attachments SET dirty = 0 WHERE id = 'a1'");
    const EmbeddingProfile profile(QString(64, QLatin1Char('c')));
    f.store->activateEmbeddingProfile(profile);
    // Every local chunk gets a vector before the import, so that there is something to carry over.
    for (const auto &c : runTask(f.store->embeddingCandidates("u1", profile.tag(), std::nullopt)))
        ASSERT_TRUE(runTask(f.store->commitVector(c, QuantizedEmbedding(profile, QByteArray(768, 9), 0.5), false, always)));
    const QList<AttachmentChunk> before = runTask(f.store->chunksFor("u1", {"a1"}));

    ContextAttachment r = f.remote("a1");
    r.status = AttachmentStatus::partial;
    // The first text equals local chunk 0 and becomes chunk 2; the second matches nothing and
    // becomes chunk 3.
    ASSERT_TRUE(f.import(r, {before[0].text, "brand new text"}));
    const ContextAttachment row = *f.row("a1");
    EXPECT_EQ(row.status, AttachmentStatus::partial);
    EXPECT_EQ(row.localPath, f.attachment("a1").localPath);  // this device's copy is kept
    EXPECT_FALSE(row.dirty);
    EXPECT_EQ(row.visibleFrom, 2);
    EXPECT_EQ(row.visibleTo, 4);
    EXPECT_EQ(f.ordinals("a1"), (std::vector<qint64>{2, 3}));  // the old chunks were trimmed at release
    // The vector of the unchanged text moved to its new ordinal and is marked as a pending change.
    // Chunk 3 has none until its text is embedded.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors WHERE ordinal = 2 AND dirty = 1"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors WHERE ordinal = 3"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors WHERE ordinal < 2"), 0);
}

TEST(AttachmentStoreStages, AStageThatNeverFlipsLeavesNoTrace) {
    StageFixture f;
    const ContextAttachment r = f.remote("new");
    ASSERT_EQ(runTask(f.store->beginRemoteStage("u1", r, always)), 0);
    // Chunks need an owner, so beginning a stage creates the row when the attachment is not known
    // yet.
    EXPECT_TRUE(f.row("new"));  // the stage owner shows no chunk
    ASSERT_TRUE(runTask(f.store->appendRemoteStage("u1", r, f.chunks("new", 4), always)));
    EXPECT_TRUE(runTask(f.store->chunksFor("u1", {"new"})).isEmpty());
    // The lookup by content must pass over this row too, as the import may still come to nothing.
    EXPECT_TRUE(runTask(f.store->findLiveBySha("u1", AttachmentParentKind::session, "s1", r.contentSha256)) == std::nullopt);
    runTask(f.store->releaseRemoteStage("u1", "new"));
    EXPECT_FALSE(f.row("new"));
    EXPECT_TRUE(f.ordinals("new").empty());

    // One left behind by an earlier run goes at the next clean-up.
    ASSERT_TRUE(runTask(f.store->beginRemoteStage("u1", f.remote("left"), always)));
    // The restart comes before any release, so the row can only go through the clean-up that
    // follows.
    f.restart();
    runTask(f.store->deleteAbandonedStageOwners("u1"));
    EXPECT_FALSE(f.row("left"));
}

TEST(AttachmentStoreStages, ARefinementYieldsOnlyFromTheStateTheCallerRead) {
    StageFixture f;
    runTask(f.store->insertNew(f.attachment("a1")));
    f.db->exec("UPDATE attachments SET dirty = 2 WHERE id = 'a1'");
    const qint64 stamp = f.row("a1")->updatedAt;
    // The stamp must equal the one the caller read; a different one means the row may have changed
    // since, and the refinement stays.
    EXPECT_FALSE(runTask(f.store->yieldRefinementToRemote("u1", "a1", stamp - 1)));
    EXPECT_TRUE(runTask(f.store->yieldRefinementToRemote("u1", "a1", stamp)));
    // Yielding sets the stamp to zero, so the remote copy accepted below counts as later.
    EXPECT_EQ(f.row("a1")->updatedAt, 0);
    EXPECT_TRUE(runTask(f.store->beginRemoteStage("u1", f.remote("a1"), always)));
    // The stamp passed next matches exactly, so the refusal is due to the dirty code 1 alone.
    f.db->exec("UPDATE attachments SET dirty = 1, updated_at = 7 WHERE id = 'a1'");
    EXPECT_FALSE(runTask(f.store->yieldRefinementToRemote("u1", "a1", 7)));  // a pending local change stays
}
