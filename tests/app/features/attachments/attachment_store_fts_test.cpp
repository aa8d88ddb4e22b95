// The keyword index: lazy rebuilds, candidates and term statistics of visible chunks only, and
// what a failing index does to deletions.
#include "attachment_store_fixture.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

struct IndexFixture : AttachmentStoreFixture {
    int rebuildSteps = 0;
    IndexFixture() {
        addSession("u1", "s1");
        fault = [this](const char *operation) {
            if (std::string(operation) == "ftsRebuildStep") ++rebuildSteps;
        };
    }
    void add(const QString &id, const QString &sha) {
        ASSERT_EQ(runTask(store->insertNew(attachment(id, "s1", AttachmentParentKind::session, sha))), AttachmentInsertResult::inserted);
    }
    QList<AttachmentStore::Candidate> candidates(const QStringList &ids, const QStringList &terms) {
        runTask(store->ensureFtsReadyForTesting());
        const auto found = runTask(store->ftsCandidates("u1", ids, terms));
        EXPECT_TRUE(found.has_value());
        return found.value_or(QList<AttachmentStore::Candidate>());
    }
};

}  // namespace

TEST(AttachmentStoreIndex, NothingIsFoundUntilTheRebuildThatTheFirstQueryStartedHasFinished) {
    IndexFixture f;
    f.add("a1", "x1");
    f.extract("a1", {2}, "Quarterly budget");
    EXPECT_EQ(f.store->ftsState(), AttachmentStore::FtsState::absent);  // the first chunk change dropped it
    EXPECT_FALSE(runTask(f.store->ftsCandidates("u1", {"a1"}, {"budget"})));
    ASSERT_TRUE(spinUntil([&] { return f.store->ftsState() == AttachmentStore::FtsState::ready; }));
    EXPECT_EQ(f.candidates({"a1"}, {"budget"}).size(), 2);
    // Written in step once ready.
    f.add("a2", "x2");
    f.extract("a2", {1}, "Budget again");
    EXPECT_EQ(f.candidates({"a1", "a2"}, {"budget"}).size(), 3);
}

TEST(AttachmentStoreIndex, TheRebuildCopiesFiveHundredChunksAStep) {
    for (const auto &[chunks, steps] : std::vector<std::pair<int, int>>{{1000, 3}, {999, 2}}) {
        SCOPED_TRACE(chunks);
        IndexFixture f;
        f.add("a1", "x1");
        f.extract("a1", {chunks});
        f.rebuildSteps = 0;
        runTask(f.store->ensureFtsReadyForTesting());
        EXPECT_EQ(f.rebuildSteps, steps);
        EXPECT_EQ(f.store->ftsState(), AttachmentStore::FtsState::ready);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_chunks_fts"), chunks);
    }
}

TEST(AttachmentStoreIndex, QueryTermsAreFoldedTokensMatchedAsPhrases) {
    QStringList tokens;
    for (const QString &term : {QStringLiteral("Café-au-lait x")}) tokens << KeywordRanker::indexTokens(term);
    EXPECT_EQ(tokens, (QStringList{"cafe", "au", "lait"}));
    EXPECT_EQ(AttachmentStore::ftsMatchExpression(tokens), "\"cafe\" OR \"au\" OR \"lait\"");
    EXPECT_EQ(AttachmentStore::ftsMatchExpression({"say \"hi\""}), "\"say \"\"hi\"\"\"");

    IndexFixture f;
    f.add("a1", "x1");
    f.extract("a1", {1}, "Un café au lait");
    const auto found = f.candidates({"a1"}, {"Café-au-lait x"});
    ASSERT_EQ(found.size(), 1);
    EXPECT_GT(found[0].score, 0);
}

TEST(AttachmentStoreIndex, CandidatesAndCountsSkipTombstonedAndHiddenChunks) {
    IndexFixture f;
    for (const QString id : {"a1", "a2", "a3"}) {
        f.add(id, id);
        f.extract(id, {3}, "shared word");
    }
    runTask(f.store->ensureFtsReadyForTesting());
    runTask(f.store->markTombstone("u1", "a2", f.clock));
    f.db->exec("UPDATE attachments SET visible_from = 1, visible_to = 2 WHERE id = 'a3'");
    const auto found = f.candidates({"a1", "a2", "a3"}, {"shared"});
    QStringList keys;
    for (const auto &c : found) keys << c.attachmentId + QString::number(c.ordinal);
    EXPECT_EQ(keys, (QStringList{"a10", "a11", "a12", "a31"}));  // equal scores: by id, then ordinal

    const auto stats = runTask(f.store->ftsTermStatistics("u1", {"a1", "a2", "a3"}, {"shared", "absent", "say \"hi\""}));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->chunkCount, 4);
    EXPECT_EQ(stats->termCounts.at("shared"), 4);
    EXPECT_EQ(stats->termCounts.at("absent"), 0);
    EXPECT_EQ(stats->termCounts.at("say \"hi\""), 0);  // a quote inside a term no longer breaks the query
    EXPECT_EQ(f.store->ftsState(), AttachmentStore::FtsState::ready);

    const auto noTerms = runTask(f.store->ftsTermStatistics("u1", {"a1"}, {}));
    ASSERT_TRUE(noTerms);
    EXPECT_EQ(noTerms->chunkCount, 3);
    EXPECT_TRUE(noTerms->termCounts.empty());
}

TEST(AttachmentStoreIndex, AQuotedTermIsCountedWhereItOccurs) {
    IndexFixture f;
    f.add("a1", "x1");
    f.extract("a1", {2}, "they say \"hi\" twice");
    runTask(f.store->ensureFtsReadyForTesting());
    const QString withNul = QStringLiteral("hi") + QChar(0) + QStringLiteral("x");
    const auto stats = runTask(f.store->ftsTermStatistics("u1", {"a1"}, {"say \"hi\"", "say hi", withNul}));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->termCounts.at("say hi"), 2);
    EXPECT_EQ(stats->termCounts.at(withNul), 0);
    EXPECT_EQ(f.store->ftsState(), AttachmentStore::FtsState::ready);
}

TEST(AttachmentStoreIndex, AFailedDropBlocksDeletionsUntilARestartDropsIt) {
    IndexFixture f;
    f.add("a1", "x1");
    f.extract("a1", {3});
    runTask(f.store->ensureFtsReadyForTesting());
    bool failDrops = true;
    f.fault = [&](const char *operation) {
        if (failDrops && std::string(operation) == "ftsDrop") throw SQLite::Exception("disk I/O error", SQLITE_IOERR);
        if (std::string(operation) == "ftsQuery") throw SQLite::Exception("database disk image is malformed", SQLITE_CORRUPT);
    };
    EXPECT_FALSE(runTask(f.store->ftsCandidates("u1", {"a1"}, {"passage"})));  // the failed query drops the index
    EXPECT_TRUE(f.purgeFlag);
    EXPECT_TRUE(f.store->purgePending());
    try {
        runTask(f.store->markTombstone("u1", "a1", f.clock));
        ADD_FAILURE() << "the tombstone went through while the index may hold the text";
    } catch (const AttachmentPurgePendingError &e) {
        EXPECT_STREQ(e.what(), "Attachment cache purge pending");
    }
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_chunks WHERE attachment_id = 'a1'"), 3);

    failDrops = false;
    f.fault = {};
    f.restart();
    runTask(f.store->ensureFtsReadyForTesting());
    EXPECT_FALSE(f.purgeFlag);
    EXPECT_EQ(f.store->ftsState(), AttachmentStore::FtsState::ready);
    runTask(f.store->markTombstone("u1", "a1", f.clock));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_chunks_fts"), 0);
}

TEST(AttachmentStoreIndex, APurgeFlagThatCannotBeWrittenFailsTheDroppingWrite) {
    IndexFixture f;
    f.add("a1", "x1");
    f.failFlagWrites = true;
    f.fault = [](const char *operation) {
        if (std::string(operation) == "ftsDrop") throw SQLite::Exception("disk I/O error", SQLITE_IOERR);
    };
    try {
        runTask(f.store->beginExtraction("u1", "a1", f.clock, 1));
        runTask(f.store->appendUnitChunks("u1", "a1", f.chunks("a1", 1), [] { return true; }, 0));
        ADD_FAILURE() << "no error";
    } catch (const AttachmentPurgeFlagError &e) {
        EXPECT_STREQ(e.what(), "Attachment cache purge flag unavailable");
    }
}

TEST(AttachmentStoreIndex, WithoutTheModuleTheStoreWorksWithoutCandidates) {
    ScopedLogCapture logs;
    IndexFixture f;
    f.fault = [](const char *operation) {
        if (std::string(operation) == "ftsCreate") throw SQLite::Exception("no such module: fts5", SQLITE_ERROR);
    };
    f.add("a1", "x1");
    f.extract("a1", {2});
    EXPECT_THROW(runTask(f.store->ensureFtsReadyForTesting()), SQLite::Exception);
    EXPECT_FALSE(f.store->ftsAvailable());
    EXPECT_TRUE(logs->contains("[Attachments] fts=absent"));
    EXPECT_FALSE(runTask(f.store->ftsCandidates("u1", {"a1"}, {"passage"})));
    runTask(f.store->ensureFtsReadyForTesting());  // skipped now
    EXPECT_EQ(runTask(f.store->chunksFor("u1", {"a1"})).size(), 2);
}
