// The keyword index: lazy rebuilds, candidates and term statistics of visible chunks only, and
// what a failing index does to deletions.
#include "attachment_store_fixture.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

// Checks the keyword index from its lazy rebuild to its failures, using a store whose index steps
// first call the fixture's fault hook. Here the hook only counts rebuild steps; the failure tests
// replace it with one that throws. The larger tests change the tables behind the store's back with
// plain SQL and then compare its candidates and term counts with reference queries that join
// index, chunks and attachments directly. A query finds something only once the index is ready, so
// most tests finish the rebuild before they ask.
struct IndexFixture : AttachmentStoreFixture {
    int rebuildSteps = 0;
    IndexFixture() {
        addSession("u1", "s1");
        // The store calls the hook through the fixture each time, so setting it after the store
        // was made still takes effect. A test that assigns its own hook loses this counter.
        fault = [this](const char *operation) {
            if (std::string(operation) == "ftsRebuildStep") ++rebuildSteps;
        };
    }
    void add(const QString &id, const QString &sha) {
        ASSERT_EQ(runTask(store->insertNew(attachment(id, "s1", AttachmentParentKind::session, sha))), AttachmentInsertResult::inserted);
    }
    // `n` attachments of `chunks` chunks, scored alike within each (ties by ordinal), in several
    // strengths; and another user's attachment under the first id, with the same words.
    QStringList scoredAttachments(int n, int chunks) {
        QStringList ids;
        for (int i = 0; i < n; ++i) {
            // Padded ids keep text order equal to number order, which decides ties between equal
            // scores.
            const QString id = QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0'));
            add(id, id);
            // Examples: number 0 gives "alpha gamma", number 1 "alpha alpha beta", number 5 three
            // times alpha and then beta. The chunks of one attachment differ only in their closing
            // number, so they score alike.
            extract(id, {chunks}, QStringLiteral("alpha ").repeated(1 + i % 3) + (i % 2 ? "beta" : "gamma"));
            ids << id;
        }
        addSession("u2", "s2");
        EXPECT_EQ(runTask(store->insertNew(attachment("a000", "s2", AttachmentParentKind::session, "x", "u2"))), AttachmentInsertResult::inserted);
        // The fixture's extract works for u1 only, so u2's chunks are published in one call. The
        // this-> is needed because the parameter named chunks hides the method.
        EXPECT_TRUE(runTask(store->publishIndexResult("u2", "a000", this->chunks("a000", 3, "alpha beta", "u2"), std::nullopt, clock,
                                                      AttachmentStatus::ready)));
        return ids;
    }
    // Waits for the rebuild first; a query made before the index is ready returns no value, which
    // the check below would report as a failure.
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
    // No value means the index could not answer, unlike an empty list, which would mean that
    // nothing matched. This call also sets off the rebuild.
    EXPECT_FALSE(runTask(f.store->ftsCandidates("u1", {"a1"}, {"budget"})));
    // Nothing here drives the rebuild directly; it is waited for, since the query returned before
    // it was done.
    ASSERT_TRUE(spinUntil([&] { return f.store->ftsState() == AttachmentStore::FtsState::ready; }));
    EXPECT_EQ(f.candidates({"a1"}, {"budget"}).size(), 2);
    // Written in step once ready.
    f.add("a2", "x2");
    f.extract("a2", {1}, "Budget again");
    // 2 chunks of a1 and 1 of a2, matched although the case of the word differs between text and
    // term.
    EXPECT_EQ(f.candidates({"a1", "a2"}, {"budget"}).size(), 3);
}

TEST(AttachmentStoreIndex, TheRebuildCopiesFiveHundredChunksAStep) {
    // A step that copies fewer than 500 chunks is the last. 999 goes as 500 + 499, two steps; 1000
    // goes as 500 + 500 and needs a third step to find nothing left.
    for (const auto &[chunks, steps] : std::vector<std::pair<int, int>>{{1000, 3}, {999, 2}}) {
        SCOPED_TRACE(chunks);
        IndexFixture f;
        f.add("a1", "x1");
        f.extract("a1", {chunks});
        // Extraction may have run steps of its own; only those of the rebuild below are to be
        // counted.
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
    // The accent is folded, the hyphens split the word and the single letter x is dropped.
    EXPECT_EQ(tokens, (QStringList{"cafe", "au", "lait"}));
    EXPECT_EQ(AttachmentStore::ftsMatchExpression(tokens), "\"cafe\" OR \"au\" OR \"lait\"");
    // Inside a quoted FTS5 string a quote is written twice; undoubled, it would end the string
    // early and break the expression.
    EXPECT_EQ(AttachmentStore::ftsMatchExpression({"say \"hi\""}), "\"say \"\"hi\"\"\"");

    IndexFixture f;
    f.add("a1", "x1");
    f.extract("a1", {1}, "Un café au lait");
    // Taken as one phrase, the term would need an x after lait, which the passage does not have.
    // The hit shows that the store breaks the term into tokens first.
    const auto found = f.candidates({"a1"}, {"Café-au-lait x"});
    ASSERT_EQ(found.size(), 1);
    // SQLite's bm25 gives better matches lower, negative values; the store turns the sign, so
    // higher is better.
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
    // The window includes its start and excludes its end, so [1, 2) leaves only ordinal 1 of a3.
    // Written directly, it leaves the index rows of the hidden chunks in place.
    f.db->exec("UPDATE attachments SET visible_from = 1, visible_to = 2 WHERE id = 'a3'");
    const auto found = f.candidates({"a1", "a2", "a3"}, {"shared"});
    QStringList keys;
    // Id and ordinal run together: "a31" is a3 with ordinal 1.
    for (const auto &c : found) keys << c.attachmentId + QString::number(c.ordinal);
    EXPECT_EQ(keys, (QStringList{"a10", "a11", "a12", "a31"}));  // equal scores: by id, then ordinal

    const auto stats = runTask(f.store->ftsTermStatistics("u1", {"a1", "a2", "a3"}, {"shared", "absent", "say \"hi\""}));
    ASSERT_TRUE(stats);
    // 3 chunks of a1 and 1 visible chunk of a3; the tombstoned a2 adds none.
    EXPECT_EQ(stats->chunkCount, 4);
    EXPECT_EQ(stats->termCounts.at("shared"), 4);
    // A term without a match still gets an entry, so at() finds a 0 instead of throwing.
    EXPECT_EQ(stats->termCounts.at("absent"), 0);
    EXPECT_EQ(stats->termCounts.at("say \"hi\""), 0);  // a quote inside a term no longer breaks the query
    EXPECT_EQ(f.store->ftsState(), AttachmentStore::FtsState::ready);

    const auto noTerms = runTask(f.store->ftsTermStatistics("u1", {"a1"}, {}));
    ASSERT_TRUE(noTerms);
    // The chunk count does not depend on the terms and is given even when none are asked for.
    EXPECT_EQ(noTerms->chunkCount, 3);
    EXPECT_TRUE(noTerms->termCounts.empty());
}

namespace {

// The keyword reads as plain SQL joins of the index, the chunks and the attachments: one statement
// per slice of 500 ids, the candidates merged and cut to 200 after every slice.
constexpr const char *kVisibleJoin =
    " FROM attachment_chunks_fts CROSS JOIN attachment_chunks c ON c.rowid = attachment_chunks_fts.rowid JOIN attachments a ON "
    "a.user_id = c.user_id AND a.id = c.attachment_id WHERE c.user_id = ? AND a.tombstone = 0 AND (a.visible_to IS NULL OR "
    "(c.ordinal >= a.visible_from AND c.ordinal < a.visible_to)) AND c.attachment_id IN (";

// Also closes the parenthesis that kVisibleJoin leaves open, so a caller can append further
// conditions straight after it.
std::string idList(const QStringList &ids) {
    QStringList quoted;
    for (const QString &id : ids) quoted << "'" + id + "'";
    return quoted.join(',').toStdString() + ")";
}

// The reference for ftsCandidates. Duplicate ids are kept on purpose: an id named in two slices
// brings its chunks twice, while one named twice within a slice brings them once.
QList<AttachmentStore::Candidate> joinedCandidates(SQLite::Database &db, const QString &uid, const QStringList &ids, const QString &expression) {
    QList<AttachmentStore::Candidate> out;
    for (qsizetype start = 0; start < ids.size(); start += 500) {
        SQLite::Statement q(db, std::string("SELECT c.attachment_id, c.ordinal, bm25(attachment_chunks_fts) score") + kVisibleJoin +
                                    idList(ids.mid(start, 500)) + " AND attachment_chunks_fts MATCH ? ORDER BY score, c.attachment_id, c.ordinal LIMIT 200");
        q.bind(1, uid.toStdString());
        q.bind(2, expression.toStdString());
        // bm25 is negated here, so the ascending order of the SQL becomes the descending order
        // used by the sort below.
        while (q.executeStep())
            out.push_back({QString::fromStdString(q.getColumn(0).getString()), q.getColumn(1).getInt64(), -q.getColumn(2).getDouble()});
        std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
            if (a.score != b.score) return a.score > b.score;
            if (a.attachmentId != b.attachmentId) return a.attachmentId < b.attachmentId;
            return a.ordinal < b.ordinal;
        });
        // Cutting after each slice loses nothing: a chunk that is already behind 200 better ones
        // cannot come back when more are merged in.
        if (out.size() > 200) out.resize(200);
    }
    return out;
}

AttachmentStore::TermStatistics joinedStatistics(SQLite::Database &db, const QString &uid, QStringList ids, const QStringList &terms) {
    // Unlike the candidates, the counts take each id once; a repeat in a later slice would
    // otherwise count its chunks twice.
    ids.removeDuplicates();
    AttachmentStore::TermStatistics stats;
    // Entries start at 0 so that terms without a match are in the map as well, as in the store's
    // result.
    for (const QString &t : terms) stats.termCounts[t] = 0;
    for (qsizetype start = 0; start < ids.size(); start += 500) {
        const std::string slice = idList(ids.mid(start, 500));
        // Counts visible chunks from the tables alone, so chunks missing from the index are
        // included and index rows without a chunk are not.
        SQLite::Statement count(db, "SELECT COUNT(*) FROM attachment_chunks c JOIN attachments a ON a.user_id = c.user_id AND a.id = "
                                    "c.attachment_id WHERE c.user_id = ? AND a.tombstone = 0 AND (a.visible_to IS NULL OR (c.ordinal >= "
                                    "a.visible_from AND c.ordinal < a.visible_to)) AND c.attachment_id IN (" +
                                        slice);
        count.bind(1, uid.toStdString());
        count.executeStep();
        stats.chunkCount += count.getColumn(0).getInt64();
        for (const QString &t : terms) {
            // Each term has its own query: a chunk holding both alpha and beta counts once for
            // each of them.
            SQLite::Statement q(db, std::string("SELECT COUNT(*)") + kVisibleJoin + slice + " AND attachment_chunks_fts MATCH ?");
            q.bind(1, uid.toStdString());
            q.bind(2, AttachmentStore::ftsMatchExpression({t}).toStdString());
            q.executeStep();
            stats.termCounts[t] += q.getColumn(0).getInt64();
        }
    }
    return stats;
}

// Gives u1's chunk (id, ordinal) and its index row the row id after every other.
void moveChunkLast(SQLite::Database &db, const char *id, int ordinal) {
    SQLite::Statement chunk(db, "SELECT rowid FROM attachment_chunks WHERE user_id = 'u1' AND attachment_id = ? AND ordinal = ?");
    chunk.bind(1, id);
    chunk.bind(2, ordinal);
    ASSERT_TRUE(chunk.executeStep());
    // Copied out before the reset, since the column cannot be read afterwards.
    const std::string from = std::to_string(chunk.getColumn(0).getInt64());
    chunk.reset();
    // The gap of 1000 puts the row past all others in the index. With an index row 900001, as the
    // next test adds, the chunk moves to 901001.
    const std::string to = "(SELECT MAX(rowid) + 1000 FROM attachment_chunks_fts)";
    db.exec("UPDATE attachment_chunks SET rowid = " + to + " WHERE rowid = " + from);
    // Must follow the update of the chunk: the highest row id among the chunks is now the moved
    // one, and taking it gives both rows the same id again.
    db.exec("UPDATE attachment_chunks_fts SET rowid = (SELECT MAX(rowid) FROM attachment_chunks) WHERE rowid = " + from);
}

}  // namespace

TEST(AttachmentStoreIndex, CandidatesAndCountsAreThoseOfTheJoinedQueryWhateverTheIndexHolds) {
    IndexFixture f;
    // 80 attachments of 4 chunks give 320 chunks that all contain alpha, more than the 200
    // candidates kept.
    const QStringList live = f.scoredAttachments(80, 4);
    runTask(f.store->ensureFtsReadyForTesting());
    runTask(f.store->markTombstone("u1", "a001", f.clock));
    f.db->exec("UPDATE attachments SET visible_from = 1, visible_to = 3 WHERE user_id = 'u1' AND id = 'a002'");
    // A comparison with NULL is not true in SQL, so this end without a start hides the whole
    // attachment, while a004 with neither bound shows all its chunks.
    f.db->exec("UPDATE attachments SET visible_from = NULL, visible_to = 2 WHERE user_id = 'u1' AND id = 'a003'");  // a window without its start
    f.db->exec("UPDATE attachments SET visible_from = NULL, visible_to = NULL WHERE user_id = 'u1' AND id = 'a004'");
    // Start and end are equal, so the window is empty.
    f.db->exec("UPDATE attachments SET visible_from = 2, visible_to = 2 WHERE user_id = 'u1' AND id = 'a005'");
    // Index rows whose chunk is gone.
    f.db->exec("INSERT INTO attachment_chunks_fts (rowid, body, user_id, attachment_id, ordinal) VALUES (900001, 'alpha beta', 'u1', 'a006', 9)");
    // Only the chunk goes; its index row stays and must no longer lead to a candidate or a count.
    f.db->exec("DELETE FROM attachment_chunks WHERE user_id = 'u1' AND attachment_id = 'a007' AND ordinal = 1");
    // A hidden chunk of a windowed attachment moved past every other row, with its index row: its
    // attachment's matches no longer come in one run.
    moveChunkLast(*f.db, "a002", 0);
    ASSERT_EQ(f.store->ftsState(), AttachmentStore::FtsState::ready);

    // 700 ids in two slices: unknown ids, and one id named in both slices.
    QStringList asked = live;
    for (int i = 0; i < 620; ++i) asked << QStringLiteral("missing%1").arg(i);
    // a011 has three times alpha plus beta, which puts it among the best scores. It stands at
    // place 11 and again at 650, so in both slices of 500.
    asked.insert(650, QStringLiteral("a011"));  // among the best: its chunks come twice
    const QStringList terms{"alpha", "beta", "gamma", "absent", "say \"hi\""};

    struct Case {
        const char *name;
        const char *change;
    };
    // The changes add up, since the cases share one database. For a002, starting at 1, an end of
    // 2.5 shows ordinals 1 and 2; with the text 'x' SQLite ranks any number below text, so 1, 2
    // and 3 are shown.
    const Case cases[] = {
        {"integer windows", ""},
        {"a window stored as a real number", "UPDATE attachments SET visible_to = 2.5 WHERE user_id = 'u1' AND id = 'a002'"},
        {"a window stored as text", "UPDATE attachments SET visible_to = 'x' WHERE user_id = 'u1' AND id = 'a002'"},
        {"no window but three", "UPDATE attachments SET visible_to = 3 WHERE user_id = 'u1' AND id = 'a002'; UPDATE attachments SET "
                                "visible_from = NULL, visible_to = NULL WHERE user_id = 'u1' AND id NOT IN ('a002', 'a003', 'a005')"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.change) f.db->exec(c.change);
        // Besides: only attachments without a window (a chunk of one deleted, index rows of another
        // without their chunk, an id another user also has), and no live attachment at all (unknown
        // and tombstoned ids).
        for (const QStringList &ids : {asked, live.mid(0, 7), live.mid(6, 40) + QStringList{"a000"}, QStringList{"missing1", "a001"}}) {
            const auto found = runTask(f.store->ftsCandidates("u1", ids, {"alpha", "beta"}));
            ASSERT_TRUE(found);
            const auto expected = joinedCandidates(*f.db, "u1", ids, AttachmentStore::ftsMatchExpression({"alpha", "beta"}));
            // The loop below indexes both lists, so a difference in size has to stop the test
            // here.
            ASSERT_EQ(found->size(), expected.size());
            for (qsizetype i = 0; i < found->size(); ++i) {
                EXPECT_EQ(found->at(i).attachmentId, expected[i].attachmentId) << i;
                EXPECT_EQ(found->at(i).ordinal, expected[i].ordinal) << i;
                // Compared exactly, without a tolerance: the scores must come from the same bm25
                // ranking over the whole index, not from a separate calculation.
                EXPECT_EQ(found->at(i).score, expected[i].score) << i;
            }
            const auto stats = runTask(f.store->ftsTermStatistics("u1", ids, terms));
            ASSERT_TRUE(stats);
            const auto expectedStats = joinedStatistics(*f.db, "u1", ids, terms);
            EXPECT_EQ(stats->chunkCount, expectedStats.chunkCount);
            EXPECT_EQ(stats->termCounts, expectedStats.termCounts);
        }
    }
    // A failed query drops the index, so a state that is still ready shows that none of the
    // queries above failed.
    EXPECT_EQ(f.store->ftsState(), AttachmentStore::FtsState::ready);
}

TEST(AttachmentStoreIndex, CandidatesAfterStatisticsAreThoseOfTheJoinedQueryWhateverChangedBetween) {
    struct Case {
        const char *name;
        const char *change;    // made between the statistics and the candidates
        bool otherConnection;  // made by another connection to the same file
        int attachments = 8;
        int chunks = 3;
        int later = 0;  // the candidates asked for the first ids only (0: all of them)
    };
    // In the large case 40 x 60 gives 2400 chunks of u1. Each matches alpha and then beta or
    // gamma, so about 4800 hits come in before repeats are removed.
    const Case cases[] = {
        {"nothing", "", false},
        // "alpha" in every chunk, "beta" or "gamma" in each: more matches than the kept ones may
        // reach before they are made unique, the same chunks again by the later terms.
        {"more matches than kept at once", "", false, 40, 60},
        {"chunks moved by this connection", "UPDATE attachment_chunks SET ordinal = ordinal + 10 WHERE user_id = 'u1' AND attachment_id = 'a003'", false},
        {"chunks moved by another connection", "UPDATE attachment_chunks SET ordinal = ordinal + 10 WHERE user_id = 'u1' AND attachment_id = 'a003'",
         true},
        // The statement itself changes no row: only its trigger does.
        {"chunks moved only by a trigger of this connection",
         "CREATE TEMP TABLE poke(x); CREATE TEMP TRIGGER moving BEFORE INSERT ON poke BEGIN UPDATE attachment_chunks SET ordinal = "
         "ordinal + 10 WHERE user_id = 'u1' AND attachment_id = 'a003'; SELECT RAISE(IGNORE); END; INSERT INTO poke VALUES (1)",
         false},
        {"a window narrowed", "UPDATE attachments SET visible_from = 0, visible_to = 1 WHERE user_id = 'u1' AND id = 'a004'", false},
        {"a window narrowed by another connection", "UPDATE attachments SET visible_from = 0, visible_to = 1 WHERE user_id = 'u1' AND id = 'a004'",
         true},
        {"an attachment tombstoned by another connection", "UPDATE attachments SET tombstone = 1 WHERE user_id = 'u1' AND id = 'a005'", true},
        {"candidates of fewer ids", "", false, 8, 3, 5},
        {"an index row whose chunk is gone",
         "INSERT INTO attachment_chunks_fts (rowid, body, user_id, attachment_id, ordinal) VALUES (900001, 'alpha beta', 'u1', 'a006', 9)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each case, so here the changes do not add up.
        IndexFixture f;
        const QStringList ids = f.scoredAttachments(c.attachments, c.chunks);
        runTask(f.store->ensureFtsReadyForTesting());
        // Hidden chunks, one of them moved past every other row.
        f.db->exec("UPDATE attachments SET visible_from = 1, visible_to = 3 WHERE user_id = 'u1' AND id = 'a002'");
        moveChunkLast(*f.db, "a002", 0);

        // Filled by the statistics and handed to the candidates later, which may reuse the matches
        // only while they still describe the database.
        auto matches = std::make_shared<AttachmentStore::FtsMatches>();
        ASSERT_TRUE(runTask(f.store->ftsTermStatistics("u1", ids, {"alpha", "beta", "gamma"}, matches)));
        // Every matched chunk of every user kept once, by row id.
        ASSERT_TRUE(matches->stamp);
        // Filters neither by user nor by window, since the kept matches include other users' and
        // hidden chunks. With 8 attachments of 3 chunks that is 24 + 3 of u2 = 27.
        SQLite::Statement matched(*f.db, "SELECT COUNT(*) FROM attachment_chunks_fts CROSS JOIN attachment_chunks c ON c.rowid = "
                                         "attachment_chunks_fts.rowid WHERE attachment_chunks_fts MATCH '\"alpha\" OR \"beta\" OR \"gamma\"'");
        ASSERT_TRUE(matched.executeStep());
        EXPECT_EQ(qint64(matches->chunks.size()), matched.getColumn(0).getInt64());
        // Ends the read; left open, it could keep the other connection below from committing its
        // change.
        matched.reset();
        // Finding no neighbours that are equal or descending proves both the order and that no
        // chunk is kept twice.
        EXPECT_TRUE(std::adjacent_find(matches->chunks.begin(), matches->chunks.end(), [](const auto &a, const auto &b) {
                        return a.rowid >= b.rowid;
                    }) == matches->chunks.end());
        if (c.otherConnection) {
            // Such a write does not show in this connection's own count of changed rows, so the
            // store has to notice it in another way.
            SQLite::Database other(f.dir.filePath("rozi_sessions.db").toStdString(), SQLite::OPEN_READWRITE);
            other.exec(c.change);
        } else if (*c.change) {
            f.db->exec(c.change);
        }
        const QStringList later = c.later ? ids.mid(0, c.later) : ids;
        // Asks for fewer terms than the statistics did: matches kept for gamma must not raise a
        // score here.
        const auto found = runTask(f.store->ftsCandidates("u1", later, {"alpha", "beta"}, matches));
        ASSERT_TRUE(found);
        // Run after the change, so results still based on the old state would differ.
        const auto expected = joinedCandidates(*f.db, "u1", later, AttachmentStore::ftsMatchExpression({"alpha", "beta"}));
        QStringList got, want;
        // 17 significant digits tell any two doubles apart, so comparing the strings compares the
        // scores exactly.
        for (const auto &x : *found) got << QStringLiteral("%1#%2@%3").arg(x.attachmentId).arg(x.ordinal).arg(x.score, 0, 'g', 17);
        for (const auto &x : expected) want << QStringLiteral("%1#%2@%3").arg(x.attachmentId).arg(x.ordinal).arg(x.score, 0, 'g', 17);
        EXPECT_EQ(got, want);
    }
}

TEST(AttachmentStoreIndex, AQuotedTermIsCountedWhereItOccurs) {
    IndexFixture f;
    f.add("a1", "x1");
    f.extract("a1", {2}, "they say \"hi\" twice");
    runTask(f.store->ensureFtsReadyForTesting());
    // A term with a NUL character inside must count 0 and must not make the query fail, which
    // would drop the index.
    const QString withNul = QStringLiteral("hi") + QChar(0) + QStringLiteral("x");
    const auto stats = runTask(f.store->ftsTermStatistics("u1", {"a1"}, {"say \"hi\"", "say hi", withNul}));
    ASSERT_TRUE(stats);
    // The quotes in the text are not part of its tokens, so the plain phrase is found in both
    // chunks.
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
    // Two failures in a chain: the query fails as corrupt, the store then tries to drop the index,
    // and that fails as well. Only the drop can be switched off by the flag.
    f.fault = [&](const char *operation) {
        if (failDrops && std::string(operation) == "ftsDrop") throw SQLite::Exception("disk I/O error", SQLITE_IOERR);
        if (std::string(operation) == "ftsQuery") throw SQLite::Exception("database disk image is malformed", SQLITE_CORRUPT);
    };
    EXPECT_FALSE(runTask(f.store->ftsCandidates("u1", {"a1"}, {"passage"})));  // the failed query drops the index
    // The flag lives in the fixture, outside the store, so it outlasts the restart below and tells
    // the next store that the old index still has to go.
    EXPECT_TRUE(f.purgeFlag);
    EXPECT_TRUE(f.store->purgePending());
    try {
        runTask(f.store->markTombstone("u1", "a1", f.clock));
        ADD_FAILURE() << "the tombstone went through while the index may hold the text";
    } catch (const AttachmentPurgePendingError &e) {
        EXPECT_STREQ(e.what(), "Attachment cache purge pending");
    }
    // The refusal comes before anything is deleted; all 3 chunks are still there and the tombstone
    // can be tried again.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_chunks WHERE attachment_id = 'a1'"), 3);

    failDrops = false;
    f.fault = {};
    // The fault is cleared first, so the new store can carry out the drop that the flag asks for
    // and then rebuild.
    f.restart();
    runTask(f.store->ensureFtsReadyForTesting());
    EXPECT_FALSE(f.purgeFlag);
    EXPECT_EQ(f.store->ftsState(), AttachmentStore::FtsState::ready);
    // The same call that was refused above now goes through and takes the index rows with it.
    runTask(f.store->markTombstone("u1", "a1", f.clock));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_chunks_fts"), 0);
}

TEST(AttachmentStoreIndex, APurgeFlagThatCannotBeWrittenFailsTheDroppingWrite) {
    IndexFixture f;
    f.add("a1", "x1");
    // Makes the write of the flag report failure, so the store can neither drop the index nor
    // record that it still must.
    f.failFlagWrites = true;
    f.fault = [](const char *operation) {
        if (std::string(operation) == "ftsDrop") throw SQLite::Exception("disk I/O error", SQLITE_IOERR);
    };
    try {
        // The index has to be dropped during these writes, since the first change of chunks does
        // that. Going on silently would leave old text with no record of it.
        runTask(f.store->beginExtraction("u1", "a1", f.clock, 1));
        runTask(f.store->appendUnitChunks("u1", "a1", f.chunks("a1", 1), [] { return true; }, 0));
        ADD_FAILURE() << "no error";
    } catch (const AttachmentPurgeFlagError &e) {
        EXPECT_STREQ(e.what(), "Attachment cache purge flag unavailable");
    }
}

TEST(AttachmentStoreIndex, WithoutTheModuleTheStoreWorksWithoutCandidates) {
    // Declared before the fixture, so that it also captures what is logged while the store is set
    // up.
    ScopedLogCapture logs;
    IndexFixture f;
    f.fault = [](const char *operation) {
        if (std::string(operation) == "ftsCreate") throw SQLite::Exception("no such module: fts5", SQLITE_ERROR);
    };
    f.add("a1", "x1");
    // Storing chunks does not need the index to be created, so the extraction succeeds in spite of
    // the hook.
    f.extract("a1", {2});
    // The first attempt passes the error on and marks the index as unavailable; the same call
    // further down then returns without trying again.
    EXPECT_THROW(runTask(f.store->ensureFtsReadyForTesting()), SQLite::Exception);
    EXPECT_FALSE(f.store->ftsAvailable());
    EXPECT_TRUE(logs->contains("[Attachments] fts=absent"));
    EXPECT_FALSE(runTask(f.store->ftsCandidates("u1", {"a1"}, {"passage"})));
    runTask(f.store->ensureFtsReadyForTesting());  // skipped now
    // Reading chunks by attachment does not go through the index, so both are still returned.
    EXPECT_EQ(runTask(f.store->chunksFor("u1", {"a1"})).size(), 2);
}
