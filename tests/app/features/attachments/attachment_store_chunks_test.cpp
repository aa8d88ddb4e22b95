// Extraction progress and chunk storage: fresh starts and resumes, unit commits, the final status,
// photos, retries, chunk reads, and the chunker's cuts.
#include "attachment_store_fixture.h"

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

// A run that does not go stale, for the tests about something else.
const auto always = [] { return true; };

// Has one freshly inserted attachment, a1, still queued. The helpers write to the tables directly,
// which lets a test set up states that the store's own steps would not leave behind.
struct ExtractionFixture : AttachmentStoreFixture {
    ExtractionFixture() {
        addSession("u1", "s1");
        runTask(store->insertNew(attachment("a1")));
    }
    void setColumns(const std::string &assignments) { db->exec("UPDATE attachments SET " + assignments + " WHERE id = 'a1'"); }
    // Adds chunks from the first ordinal up to but not including the second. The row's window and
    // progress stay as they are, so the chunks look like the remains of an interrupted run.
    void addRawChunks(qint64 from, qint64 to) {
        for (qint64 o = from; o < to; ++o)
            db->exec("INSERT INTO attachment_chunks (user_id, attachment_id, ordinal, source, text) VALUES ('u1', 'a1', " +
                     std::to_string(o) + ", 'text', 'old')");
    }
    // Reads the table itself and so also finds chunks outside the visible window, which the
    // store's reads leave out. That is how a test tells deleted chunks from hidden ones.
    std::vector<qint64> ordinals() {
        std::vector<qint64> out;
        SQLite::Statement q(*db, "SELECT ordinal FROM attachment_chunks WHERE attachment_id = 'a1' ORDER BY ordinal");
        while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
        return out;
    }
};

std::vector<qint64> range(qint64 from, qint64 to) {
    std::vector<qint64> out;
    for (qint64 i = from; i < to; ++i) out.push_back(i);
    return out;
}

}  // namespace

TEST(AttachmentStoreExtraction, AFreshStartHidesAndDeletesEveryOldChunk) {
    // All three are older than version 5, which the row carries after the start. Chunks of another
    // version cannot be continued, so the progress of 3 is dropped with them.
    for (int version : {0, 1, 4}) {
        SCOPED_TRACE(version);
        ExtractionFixture f;
        f.addRawChunks(0, 12);
        f.setColumns("extractor_version = " + std::to_string(version) + ", progress_done = 3, failure_reason = 'ocr_failed'");
        ASSERT_TRUE(runTask(f.store->beginExtraction("u1", "a1", f.clock, 7)));
        const ContextAttachment row = *f.row("a1");
        EXPECT_EQ(row.status, AttachmentStatus::extracting);
        // An empty window from 0 to 0 rather than none: readers see nothing until the first unit
        // is committed.
        EXPECT_EQ(row.visibleFrom, 0);
        EXPECT_EQ(row.visibleTo, 0);
        EXPECT_EQ(row.progressDone, 0);
        EXPECT_EQ(row.progressTotal, 7);
        EXPECT_EQ(row.extractorVersion, 5);
        EXPECT_FALSE(row.failureReason);
        EXPECT_TRUE(f.ordinals().empty());
    }
}

TEST(AttachmentStoreExtraction, AResumeKeepsTheCommittedWindowAndDropsWhatAnInterruptedUnitAppended) {
    ExtractionFixture f;
    // With the window ending at 40, ordinals 40 to 55 are what a unit appended without reaching
    // its commit.
    f.addRawChunks(0, 56);
    f.setColumns("status = 'extracting', extractor_version = 5, progress_done = 3, visible_from = 0, visible_to = 40");
    // Status extracting together with the current version 5 makes this a resume, so the 3 finished
    // units count.
    ASSERT_TRUE(runTask(f.store->beginExtraction("u1", "a1", f.clock, 6)));
    EXPECT_EQ(f.ordinals(), range(0, 40));
    EXPECT_EQ(f.row("a1")->progressDone, 3);
    // The queue goes on at unit 3; an older worker still at unit 2 writes nothing.
    EXPECT_FALSE(runTask(f.store->appendUnitChunks("u1", "a1", f.chunks("a1", 2), always, 2)));
    // The last argument is the unit the caller believes to be next and must equal the stored
    // progress of 3. The two chunks get ordinals 40 and 41, right after the window.
    ASSERT_TRUE(runTask(f.store->appendUnitChunks("u1", "a1", f.chunks("a1", 2), always, 3)));
    EXPECT_EQ(f.ordinals(), range(0, 42));
    // Appended chunks become visible here: the commit moves the end of the window from 40 to 42.
    ASSERT_TRUE(runTask(f.store->commitUnit("u1", "a1", f.clock, always, std::nullopt, 3)));
    EXPECT_EQ(f.row("a1")->visibleTo, 42);
    EXPECT_EQ(runTask(f.store->chunksFor("u1", {"a1"})).size(), 42);
}

TEST(AttachmentStoreExtraction, StepsRefuseANewerExtractionOversizeBatchesAndStaleRuns) {
    ExtractionFixture f;
    // A row written by a newer extractor is left as it is, so an older program does not throw away
    // its result.
    f.setColumns("extractor_version = 6");
    EXPECT_FALSE(runTask(f.store->beginExtraction("u1", "a1", f.clock, 3)));
    EXPECT_EQ(f.row("a1")->status, AttachmentStatus::queued);

    f.setColumns("extractor_version = 0");
    ASSERT_TRUE(runTask(f.store->beginExtraction("u1", "a1", f.clock, 3)));
    // 501 chunks are too many for one append. The table of units committed together, further down,
    // uses the same number as the sum of 300 and 201.
    EXPECT_FALSE(runTask(f.store->appendUnitChunks("u1", "a1", f.chunks("a1", 501), always, 0)));
    // The chunks name attachment a2 while the call is for a1, so they are refused rather than
    // stored under either.
    EXPECT_FALSE(runTask(f.store->appendUnitChunks("u1", "a1", f.chunks("a2", 1), always, 0)));
    bool current = true;
    // The exchange answers true once and false from then on. The run goes stale between two checks
    // of the same append, so what was written in between has to be rolled back.
    EXPECT_FALSE(runTask(f.store->appendUnitChunks("u1", "a1", f.chunks("a1", 1), [&] { return std::exchange(current, false); }, 0)));
    EXPECT_TRUE(f.ordinals().empty());
}

// Units committed together: written in order as one-by-one commits would; a unit out of order, a run
// gone stale by the end or more than a batch of chunks refuses all of them and writes nothing.
TEST(AttachmentStoreExtraction, UnitsCommittedTogetherAreAllOrNothing) {
    using Unit = AttachmentStore::UnitWrite;
    // Makes a unit whose chunk texts carry its index, such as "unit2 0", so the order of writing
    // can be read from the texts.
    const auto unit = [](qint64 index, int chunks, std::optional<AttachmentFailureReason> failure = std::nullopt) {
        return Unit{index, AttachmentStoreFixture::chunks("a1", chunks, QStringLiteral("unit%1").arg(index)), failure};
    };
    struct Case {
        const char *name;
        QList<Unit> units;
        // The run goes stale after so many checks (two for the first unit, one for each later
        // one, one at the end); 0: never.
        int staleAfterChecks;
        bool committed;
    };
    // The two stale cases count checks. With two units there are 2 + 1 + 1 = 4: after 2 good
    // answers the check of the second unit fails, after 3 the one at the end, when all the chunks
    // are already written. Both must leave nothing.
    const std::vector<Case> cases{
        {"consecutive units", {unit(0, 2), unit(1, 0, AttachmentFailureReason::decodeFailed), unit(2, 3)}, 0, true},
        {"a gap after the first", {unit(0, 2), unit(2, 3)}, 0, false},
        {"a repeated unit", {unit(0, 2), unit(0, 2)}, 0, false},
        {"stale while the second unit is written", {unit(0, 2), unit(1, 2)}, 2, false},
        {"stale once every unit is written", {unit(0, 2), unit(1, 2)}, 3, false},
        {"over a batch in all", {unit(0, 300), unit(1, 201)}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExtractionFixture f;
        // A new start has progress 0, so the first unit of a batch has to be unit 0.
        ASSERT_TRUE(runTask(f.store->beginExtraction("u1", "a1", f.clock, 3)));
        int checks = 0;
        // With 0 the counter is not used and the run stays current. Otherwise the first
        // staleAfterChecks answers are true and the rest false.
        const auto current = [&] { return c.staleAfterChecks == 0 || ++checks <= c.staleAfterChecks; };
        EXPECT_EQ(runTask(f.store->commitUnits("u1", "a1", f.clock, current, c.units)), c.committed);
        const auto row = f.row("a1");
        if (!c.committed) {
            // The units before the bad one are undone as well, so a worker can repeat the batch
            // from the start.
            EXPECT_EQ(row->progressDone, 0);
            EXPECT_TRUE(f.ordinals().empty());
            continue;
        }
        EXPECT_EQ(row->progressDone, 3);
        // 2 + 0 + 3 chunks. The unit without chunks still counts in the progress, and its failure
        // stays on the row although the unit after it went well.
        EXPECT_EQ(row->visibleTo, 5);
        EXPECT_EQ(row->failureReason, AttachmentFailureReason::decodeFailed);
        QStringList texts;
        for (const AttachmentChunk &chunk : runTask(f.store->chunksFor("u1", {"a1"}))) texts << chunk.text;
        EXPECT_EQ(texts, (QStringList{"unit0 0", "unit0 1", "unit2 0", "unit2 1", "unit2 2"}));
    }
}

TEST(AttachmentStoreExtraction, TheFinalStatusFollowsTheFailureAndTheVisibleChunks) {
    // A failure can come from the commit of a unit or from the end of the extraction. Either one
    // turns ready into partial when there are visible chunks, and without chunks the row is
    // failed.
    struct Case {
        const char *name;
        int chunks;
        std::optional<AttachmentFailureReason> unitFailure, finalFailure;
        AttachmentStatus want;
    };
    const Case cases[] = {
        {"no_failure_no_chunks", 0, std::nullopt, std::nullopt, AttachmentStatus::ready},
        {"failure_without_chunks", 0, std::nullopt, AttachmentFailureReason::decodeFailed, AttachmentStatus::failed},
        {"failure_with_chunks", 3, std::nullopt, AttachmentFailureReason::decodeFailed, AttachmentStatus::partial},
        {"earlier_unit_failure", 3, AttachmentFailureReason::ocrTimeout, std::nullopt, AttachmentStatus::partial},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExtractionFixture f;
        ASSERT_TRUE(runTask(f.store->beginExtraction("u1", "a1", f.clock, 1)));
        // A unit without text has nothing to append but is still committed, because the progress
        // counts units and not chunks.
        if (c.chunks) {
            ASSERT_TRUE(runTask(f.store->appendUnitChunks("u1", "a1", f.chunks("a1", c.chunks), always, 0)));
        }
        ASSERT_TRUE(runTask(f.store->commitUnit("u1", "a1", f.clock, always, c.unitFailure, 0)));
        // In the last case no failure is passed here; the one stored by commitUnit has to be taken
        // into account.
        ASSERT_TRUE(runTask(f.store->finishExtraction("u1", "a1", f.clock, c.finalFailure)));
        EXPECT_EQ(f.row("a1")->status, c.want);
        // The new status still has to reach the other devices, so the row is marked as changed.
        EXPECT_TRUE(f.row("a1")->dirty);
    }
}

TEST(AttachmentStoreExtraction, APhotoResultShowsExactlyItsChunksAndATombstoneTakesNone) {
    ExtractionFixture f;
    // Leaves chunks and a window from an extraction in units, which the photo result has to
    // replace completely.
    f.extract("a1", {3});
    QList<AttachmentChunk> ocr = f.chunks("a1", 2, "line");
    for (AttachmentChunk &c : ocr) c.source = ChunkSource::ocr;
    ASSERT_TRUE(runTask(f.store->publishIndexResult("u1", "a1", ocr, std::nullopt, f.clock, AttachmentStatus::ready)));
    const ContextAttachment row = *f.row("a1");
    // No window at all means that the row's chunks are visible without a limit. A window left over
    // from the extraction would cut the new chunks or hide them.
    EXPECT_FALSE(row.visibleTo);
    EXPECT_EQ(row.extractorVersion, 1);
    EXPECT_EQ(runTask(f.store->chunksFor("u1", {"a1"})), ocr);
    runTask(f.store->markTombstone("u1", "a1", f.clock));
    // The recognition of a photo may end after its deletion; the result must not bring text back
    // to the deleted row.
    EXPECT_FALSE(runTask(f.store->publishIndexResult("u1", "a1", ocr, std::nullopt, f.clock, AttachmentStatus::ready)));
}

TEST(AttachmentStoreExtraction, ARetryOnlyFollowsAFailureAndHidesTheOldChunksAtOnce) {
    ExtractionFixture f;
    f.extract("a1", {4});
    // The extraction has ended without a failure, so there is nothing to retry and the call
    // changes nothing.
    EXPECT_FALSE(runTask(f.store->resetForRetry("u1", "a1", f.clock)));
    f.setColumns("status = 'failed'");
    ASSERT_TRUE(runTask(f.store->resetForRetry("u1", "a1", f.clock)));
    EXPECT_EQ(f.row("a1")->status, AttachmentStatus::queued);
    // Gone from the table and not just hidden, so the new run starts with no old ordinals in its
    // way.
    EXPECT_TRUE(f.ordinals().empty());
    // The row is listed as open work again, which is where the queue finds it.
    EXPECT_EQ(runTask(f.store->resumable("u1")).size(), 1);
}

TEST(AttachmentStoreExtraction, ReadsShowOnlyTheWindowOfLiveRowsInBoundedPages) {
    ExtractionFixture f;
    f.extract("a1", {600});
    // The page size is kept between 1 and 500: a request for 0 gives one chunk, one for 10'000
    // gives 500.
    EXPECT_EQ(runTask(f.store->chunksPage("u1", "a1", -1, 0)).size(), 1);
    EXPECT_EQ(runTask(f.store->chunksPage("u1", "a1", -1, 10'000)).size(), 500);
    // An id without a row has no entry in the answer, not a count of 0.
    EXPECT_EQ(runTask(f.store->chunkCounts("u1", {"a1", "missing"})), (QHash<QString, qint64>{{"a1", 600}}));
    const auto keyed = runTask(f.store->chunksByKeys("u1", {{"a1", 50}, {"a1", 700}, {"a1", 5}, {"a1", 50}}));
    ASSERT_EQ(keyed.size(), 2);  // in key order, each once, the missing one left out
    EXPECT_EQ(keyed[0].ordinal, 5);
    EXPECT_EQ(keyed[1].ordinal, 50);
    int pages = 0;
    // The callback returns true to go on. 600 chunks are four pages of 128 and a last one of 88.
    runTask(f.store->chunkBatches("u1", {"a1", "a1"}, 128, [&](const QList<AttachmentChunk> &) { return ++pages > 0; }));
    EXPECT_EQ(pages, 5);  // 600 chunks in pages of 128, the repeated id read once

    // The end of the window is not part of it: 10 to 20 shows the ordinals 10 to 19, ten chunks.
    f.setColumns("visible_from = 10, visible_to = 20");
    EXPECT_EQ(runTask(f.store->chunkCounts("u1", {"a1"})).value("a1"), 10);
    runTask(f.store->markTombstone("u1", "a1", f.clock));
    EXPECT_TRUE(runTask(f.store->chunksFor("u1", {"a1"})).isEmpty());
}

// Chunks by key come in the order of the stored ids' bytes, then the ordinal, across the reads of
// 400 keys each: an id above U+FFFF (stored as four bytes) comes after one at U+FFFD, though its
// first UTF-16 unit is the smaller.
TEST(AttachmentStoreExtraction, ChunksByKeyComeInTheOrderOfTheStoredIdsBytesAcrossReads) {
    ExtractionFixture f;
    // The first is U+1F600: its UTF-8 begins with F0, its UTF-16 with D83D. U+FFFD is EF BF BD and
    // FFFD. By bytes the replacement character comes first, by QString comparison the emoji would.
    const QString high = QString::fromUtf8("\xF0\x9F\x98\x80"), replacement = QString::fromUtf8("\xEF\xBF\xBD");
    ASSERT_EQ(runTask(f.store->insertNew(f.attachment(high, "s1", AttachmentParentKind::session, "cd34"))), AttachmentInsertResult::inserted);
    ASSERT_EQ(runTask(f.store->insertNew(f.attachment(replacement, "s1", AttachmentParentKind::session, "ef56"))), AttachmentInsertResult::inserted);
    // Writes straight to the table. The rows have no window, so the chunks can be read at once.
    const auto addChunks = [&](const QString &id, qint64 count) {
        SQLite::Statement q(*f.db, "INSERT INTO attachment_chunks (user_id, attachment_id, ordinal, source, text) VALUES ('u1', ?, ?, 'text', 't')");
        for (qint64 o = 0; o < count; ++o) {
            q.reset();
            q.bind(1, id.toStdString());
            q.bind(2, static_cast<int64_t>(o));
            q.exec();
        }
    };
    addChunks(high, 3);
    addChunks(replacement, 3);
    addChunks("a1", 450);
    std::vector<AttachmentStore::ChunkKey> keys;
    // 450 keys in falling order, so the keys have to be sorted before they are split. Splitting
    // first would put ordinals 50 to 449 in one read and 0 to 49 in the next, and the joined
    // answer would be out of order.
    for (qint64 o = 449; o >= 0; --o) keys.emplace_back("a1", o);
    for (qint64 o : {2, 0, 1}) {
        keys.emplace_back(high, o);
        keys.emplace_back(replacement, o);
    }
    const QList<AttachmentChunk> keyed = runTask(f.store->chunksByKeys("u1", keys));
    std::vector<std::pair<QString, qint64>> got, want;
    for (const AttachmentChunk &c : keyed) got.emplace_back(c.attachmentId, c.ordinal);
    for (qint64 o = 0; o < 450; ++o) want.emplace_back("a1", o);
    // The expected order after a1, whose first byte is 61: EF before F0.
    for (const QString &id : {replacement, high})
        for (qint64 o = 0; o < 3; ++o) want.emplace_back(id, o);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "at " << i << ": " << got[i].first.toStdString();
}

// Row ids given with the keys only spare the lookup by key: whatever they name (the key's row,
// another chunk's, a row deleted since, a hidden chunk's, none), the answer is the one by key alone.
TEST(AttachmentStoreExtraction, ChunksByKeyWithRowIdsAnswerAsByKeyAlone) {
    ExtractionFixture f;
    f.extract("a1", {30});
    // Gives 0 for a chunk that does not exist, the value the lists below use for no row id.
    const auto rowidOf = [&](qint64 ordinal) {
        SQLite::Statement q(*f.db, "SELECT rowid FROM attachment_chunks WHERE user_id = 'u1' AND attachment_id = 'a1' AND ordinal = ?");
        q.bind(1, static_cast<int64_t>(ordinal));
        return q.executeStep() ? qint64(q.getColumn(0).getInt64()) : qint64(0);
    };
    const std::vector<AttachmentStore::ChunkKey> keys{{"a1", 7}, {"a1", 3}, {"a1", 29}, {"a1", 3}, {"a1", 400}};
    // One row id for each key at the same position. Ordinal 400 is not among the 30 chunks, so its
    // place holds 0.
    const std::vector<qint64> own{rowidOf(7), rowidOf(3), rowidOf(29), rowidOf(3), 0};
    const qint64 gone = rowidOf(29);
    struct Case {
        const char *name;
        std::vector<qint64> rowids;
        std::string change;  // made before reading
    };
    // In the case of the row id taken by another chunk, ordinal 29 is deleted and ordinal 12 moves
    // to its row id. The hint then leads to a real row of the right attachment with the wrong
    // ordinal, so the row found must be compared with its key.
    const Case cases[] = {
        {"each key's own row", own, ""},
        {"another chunk's row", {rowidOf(8), own[1], own[2], own[3], 0}, ""},
        {"a repeated key given two row ids", {own[0], own[1], own[2], rowidOf(9), 0}, ""},
        {"a row id past every row", {own[0], own[1], own[2], own[3], own.back() + 100'000}, ""},
        {"a chunk deleted and written again", own,
         "DELETE FROM attachment_chunks WHERE attachment_id = 'a1' AND ordinal = 29; INSERT INTO attachment_chunks (user_id, attachment_id, "
         "ordinal, source, text) VALUES ('u1', 'a1', 29, 'text', 'rewritten')"},
        {"a row id taken by another chunk", {own[0], own[1], gone, own[3], 0},
         "DELETE FROM attachment_chunks WHERE attachment_id = 'a1' AND ordinal = 29; UPDATE attachment_chunks SET rowid = " +
             std::to_string(gone) + " WHERE attachment_id = 'a1' AND ordinal = 12"},
        {"a window that hides some", own, "UPDATE attachments SET visible_from = 5, visible_to = 20 WHERE id = 'a1'"},
        {"fewer row ids than keys", {own[0]}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Filled by the same steps as f, so the row ids read from f fit here, while each change
        // stays within its own case.
        ExtractionFixture g;
        g.extract("a1", {30});
        if (!c.change.empty()) g.db->exec(c.change);
        // Read after the change, so both answers describe the same state of the table.
        const QList<AttachmentChunk> byKey = runTask(g.store->chunksByKeys("u1", keys));
        EXPECT_EQ(runTask(g.store->chunksByKeys("u1", keys, c.rowids)), byKey);
        // Two empty answers would also be equal. Even the narrowest case, the window from 5 to 20,
        // still shows ordinal 7.
        EXPECT_FALSE(byKey.isEmpty());
    }
}

TEST(AttachmentChunkerCuts, WordsPackIntoOverlappingChunksAndLongWordsSplit) {
    // Text of nothing but white space gives no chunk, not an empty one.
    EXPECT_TRUE(AttachmentChunker::chunk(" \n\t ").isEmpty());

    // One word without a place to break is cut by length, and the pieces do not overlap: 720 + 720
    // + 560 = 2000. Letters run longer before a cut, as the emoji case below shows, so the limit
    // is not a plain count of characters.
    const auto digits = AttachmentChunker::chunk(QString(2000, QLatin1Char('7')), "p1");
    ASSERT_EQ(digits.size(), 3);
    EXPECT_EQ(digits[0].text.size(), 720);
    EXPECT_EQ(digits[1].text.size(), 720);
    EXPECT_EQ(digits[2].text.size(), 560);
    EXPECT_EQ(digits[2].locator, "p1");

    QString words;
    for (int i = 0; i < 1000; ++i) words += QStringLiteral("w%1 ").arg(i % 10 == 0 ? QStringLiteral("abc").left(3) : QStringLiteral("xyz"));
    // 1000 four-letter words ("wabc", "wxyz"), each followed by one space.
    const auto packed = AttachmentChunker::chunk(words);
    ASSERT_EQ(packed.size(), 4);
    const QStringList all = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Each chunk starts 283 words after the one before. The words repeat every ten with "wabc"
    // first, so the chunk at word 849 must begin "wxyz wabc wxyz", which a start one word off
    // would not.
    for (const auto &[index, start] : std::vector<std::pair<int, int>>{{0, 0}, {1, 283}, {2, 566}, {3, 849}}) {
        EXPECT_TRUE(packed[index].text.startsWith(all.mid(start, 3).join(QLatin1Char(' ')))) << index;
        EXPECT_FALSE(packed[index].text.endsWith(QLatin1Char(' ')));
    }

    // An emoji at the cut stays whole in the next piece.
    const QString emoji = QString(1439, QLatin1Char('a')) + QString::fromUtf8("😀") + QStringLiteral("b");
    const auto cut = AttachmentChunker::chunk(emoji);
    ASSERT_EQ(cut.size(), 2);
    EXPECT_EQ(cut[0].text.size(), 1439);
    EXPECT_TRUE(cut[1].text.startsWith(QString::fromUtf8("😀")));

    EXPECT_EQ(AttachmentChunker::estimateTokens("abcdef1234"), 5);
}
