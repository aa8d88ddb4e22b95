// Vectors: the profile and its tag, candidates and commits under the active profile, vectors from
// the cloud, the push listing with its acknowledgement, coverage and the orphan purge.
#include "attachment_store_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace rozi::test;

namespace {

// Sixty-four lowercase characters are what EmbeddingProfile accepts as a digest; the same length
// in capitals makes its constructor throw.
const QString kDigest = QString(64, QLatin1Char('a'));

// 768 has to agree with the dimension written into the profile's tag: one byte less is refused as
// invalid embedding bytes, and so is a full-length vector of zeros.
QByteArray bytes(char fill) { return QByteArray(768, fill); }

// Starts each test with user u1, session s1 and attachment a1 cut into three chunks. The profile
// is activated last, on the fixture's own store, so every commit made through this struct runs
// under that activation unless a test activates again.
struct VectorFixture : AttachmentStoreFixture {
    EmbeddingProfile profile{kDigest};
    VectorFixture() {
        addSession("u1", "s1");
        runTask(store->insertNew(attachment("a1")));
        extract("a1", {3}, "text");
        store->activateEmbeddingProfile(profile);
    }
    // Without a cursor this returns the first page only. That is enough for a few dozen chunks;
    // the test with 141 attachments has to page on from the last candidate instead.
    std::vector<AttachmentVectorCandidate> candidates() { return runTask(store->embeddingCandidates("u1", profile.tag(), std::nullopt)); }
    QuantizedEmbedding vector(char fill = 3) const { return QuantizedEmbedding(profile, bytes(fill), 0.25); }
    // The callback given to commitVector agrees every time, so a false result here comes from the
    // store's own checks, such as a candidate read before the profile was last activated. The fill
    // byte lets a test recognise the stored vector later.
    bool commit(const AttachmentVectorCandidate &c, char fill = 3, bool markDirty = true) {
        return runTask(store->commitVector(c, vector(fill), markDirty, [] { return true; }));
    }
};

}  // namespace

TEST(EmbeddingProfileForms, TheTagNamesTheProfileAndOnlyItsExactTextReadsBack) {
    const EmbeddingProfile profile(kDigest);
    // The tag is compared character by character because it is stored with each vector as
    // model_tag and matched there as text. Any change to a prefix, the pooling or the number
    // format therefore makes another profile, whose vectors do not mix with these.
    EXPECT_EQ(profile.tag(), "eg2:[\"" + kDigest +
                                 "\",768,\"title: \",\" | text: \",\"task: search result | query: \",\"gguf-bos-eos\",\"mean\",\"float32-l2\","
                                 "\"int8-maxabs-v1\",\"898223b70df6f644f31e961e1b8317f5a227a4d4\"]");
    EXPECT_EQ(EmbeddingProfile::fromTag(profile.tag()), profile);
    // A space after a comma leaves the JSON value the same but not the text. Accepting it would
    // give one profile two tags, and rows stored under one would not be found under the other.
    QString spaced = profile.tag();
    spaced.replace(QStringLiteral(",768,"), QStringLiteral(", 768,"));
    // Four ways to fail: another version prefix, too few and wrongly typed fields, right fields in
    // other spacing, and JSON that breaks off. Each must give an empty result; the last in
    // particular must not let a parse error escape.
    for (const QString &bad : {QStringLiteral("eg1:[]"), QStringLiteral("eg2:[1,2]"), spaced, QStringLiteral("eg2:[[[[")})
        EXPECT_FALSE(EmbeddingProfile::fromTag(bad)) << bad.toStdString();
    // Capitals are refused rather than lowered, so a digest has one spelling and hence one tag.
    EXPECT_THROW(EmbeddingProfile(QString(64, QLatin1Char('A'))), std::invalid_argument);
    EXPECT_EQ(profile.inputHash("a.txt", "hello").size(), 64);
}

TEST(EmbeddingProfileForms, TheWireReaderRefusesForeignOrDamagedVectors) {
    const EmbeddingProfile profile(kDigest);
    const std::string tag = profile.tag().toStdString();
    const std::string good = bytes(5).toBase64().toStdString();
    struct Case {
        const char *name;
        nlohmann::ordered_json map;
        const char *error;  // nullptr: accepted
    };
    // Each refused row spoils one field and leaves the other two valid, so the message shows which
    // check caught it. A value of the wrong kind, tag or range is told apart from text that is not
    // base64, and that from base64 which decodes to unusable bytes: 767 of them, or 768 zeros.
    const Case cases[] = {
        {"valid", {{"modelTag", tag}, {"vector", good}, {"scale", 0.5}}, nullptr},
        {"foreign_tag", {{"modelTag", "eg2:x"}, {"vector", good}, {"scale", 0.5}}, "Invalid embedding value"},
        {"zero_scale", {{"modelTag", tag}, {"vector", good}, {"scale", 0}}, "Invalid embedding value"},
        {"vector_not_text", {{"modelTag", tag}, {"vector", 7}, {"scale", 0.5}}, "Invalid embedding value"},
        {"bad_base64", {{"modelTag", tag}, {"vector", "@@@@"}, {"scale", 0.5}}, "Invalid embedding encoding"},
        {"short", {{"modelTag", tag}, {"vector", QByteArray(767, 5).toBase64().toStdString()}, {"scale", 0.5}}, "Invalid embedding bytes"},
        {"all_zero", {{"modelTag", tag}, {"vector", bytes(0).toBase64().toStdString()}, {"scale", 0.5}}, "Invalid embedding bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.error) {
            EXPECT_EQ(QuantizedEmbedding::fromWire(c.map, profile).vector(), bytes(5));
            continue;
        }
        // The exception is caught by hand because its text is compared too; EXPECT_THROW alone
        // would accept any EmbeddingFormatError, whichever check raised it.
        try {
            (void)QuantizedEmbedding::fromWire(c.map, profile);
            ADD_FAILURE() << "accepted";
        } catch (const EmbeddingFormatError &e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(AttachmentStoreVectors, CommittedVectorsLeaveTheCandidatesAndANewGenerationEndsOldWork) {
    VectorFixture f;
    auto first = f.candidates();
    ASSERT_EQ(first.size(), 3u);
    // The input hash covers the file's name together with the chunk's text. This is why a rename,
    // and not only a new extraction, makes a vector stale.
    EXPECT_EQ(first[0].inputHash, f.profile.inputHash("a1.txt", first[0].chunk.text));
    ASSERT_TRUE(f.commit(first[0]));
    EXPECT_EQ(f.candidates().size(), 2u);
    EXPECT_EQ(f.count("SELECT dirty FROM attachment_vectors"), 1);

    f.store->activateEmbeddingProfile(f.profile);  // the same profile again still ends the old generation
    // first[1] was read before the second activation. Its tag and text still match, yet it must be
    // refused, so matching by tag alone would not be enough to stop work left over from an earlier
    // activation.
    EXPECT_FALSE(f.commit(first[1]));
    EXPECT_FALSE(runTask(f.store->evidenceStillCurrent(first[1], [] { return true; })));
    // The refused commit wrote nothing and the vector committed earlier still counts, so the same
    // two chunks of three are waiting.
    EXPECT_EQ(f.candidates().size(), 2u);
}

// The stale rows stay in the table after the rename; they are left out by comparing hashes when
// read. Only the purge deletes them, so any new query on attachment_vectors has to make that
// comparison itself.
TEST(AttachmentStoreVectors, ARenameMakesEveryVectorStaleUntilThePurgeRemovesIt) {
    VectorFixture f;
    for (const auto &c : f.candidates()) ASSERT_TRUE(f.commit(c));
    EXPECT_EQ(runTask(f.store->currentVectorCount("u1", "a1", f.profile.tag())), 3);
    // Coverage holds the chunks with a current vector first and the chunks in total second: {3, 3}
    // before the rename, {0, 3} after it.
    EXPECT_EQ(runTask(f.store->embeddingCoverage("u1", AttachmentParentKind::session, "s1", f.profile.tag(), [] { return true; })),
              (AttachmentStore::Coverage{3, 3}));
    // The name is changed by plain SQL, past the store, so nothing can mark the vectors at the
    // time of the change. The staleness has to show from the stored hashes alone.
    f.db->exec("UPDATE attachments SET display_name = 'renamed.txt' WHERE id = 'a1'");
    EXPECT_EQ(runTask(f.store->currentVectorCount("u1", "a1", f.profile.tag())), 0);
    EXPECT_EQ(f.candidates().size(), 3u);
    EXPECT_EQ(runTask(f.store->embeddingCoverage("u1", AttachmentParentKind::session, "s1", f.profile.tag(), [] { return true; })),
              (AttachmentStore::Coverage{0, 3}));
    runTask(f.store->cleanupEmbeddingOrphans("u1"));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors"), 0);
}

// Three rows are set against the purge: ordinal 0 from a real commit, ordinal 1 under a tag that
// cannot be read back, and ordinal 2 under a valid profile that is not active. The first and the
// last stay, which gives the count of 2.
TEST(AttachmentStoreVectors, TheOrphanPurgeKeepsOnlyVectorsOfAValidProfileAndTheirOwnText) {
    VectorFixture f;
    const auto c = f.candidates();
    ASSERT_TRUE(f.commit(c[0]));
    // The values follow the table's column order: user_id, attachment_id, ordinal, model_tag,
    // input_hash, vector, scale, failure_kind, dirty. A new or moved column breaks these inserts.
    f.db->exec("INSERT INTO attachment_vectors VALUES ('u1', 'a1', 1, 'eg2:not-a-profile', 'h', x'01', 0.5, NULL, 0)");
    const EmbeddingProfile other(QString(64, QLatin1Char('b')));  // valid, inactive, hash still matching
    const QString hash = other.inputHash("a1.txt", c[2].chunk.text);
    // This row survives with a one-byte vector, so the purge goes by tag and hash and does not
    // judge the vector's length.
    f.db->exec("INSERT INTO attachment_vectors VALUES ('u1', 'a1', 2, '" + other.tag().toStdString() + "', '" + hash.toStdString() +
               "', x'01', 0.5, NULL, 0)");
    AttachmentStore::purgeOrphanVectors(*f.db);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors"), 2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors WHERE ordinal = 1"), 0);
}

TEST(AttachmentStoreVectors, CloudVectorsApplyOnlyToTheirOwnTextAndAreNeverPushedBack) {
    VectorFixture f;
    const auto c = f.candidates();
    // Entries are keyed by chunk position and carry the hash of the text they were made from. Of
    // the three, only position 0 has the hash of its own chunk; position 1 brings a foreign one,
    // and -1 brings a good hash for a chunk that does not exist. One is applied.
    AttachmentStore::VectorEntries entries;
    entries.emplace(0, std::pair{c[0].inputHash, f.vector()});
    entries.emplace(1, std::pair{QString("someone else's text"), f.vector()});
    entries.emplace(-1, std::pair{c[0].inputHash, f.vector()});
    EXPECT_EQ(runTask(f.store->applyVectors("u1", "a1", entries, [] { return true; })), 1);
    // A vector that came from the cloud is stored clean. Were it marked dirty, the next push
    // listing would send it straight back.
    EXPECT_EQ(f.count("SELECT dirty FROM attachment_vectors"), 0);

    AttachmentStore::VectorEntries tooMany;
    // An oversized set of 101 entries applies nothing, even though entry 0 carries the right hash
    // for its chunk.
    for (qint64 i = 0; i < 101; ++i) tooMany.emplace(i, std::pair{c[0].inputHash, f.vector()});
    EXPECT_EQ(runTask(f.store->applyVectors("u1", "a1", tooMany, [] { return true; })), 0);
}

TEST(AttachmentStoreVectors, AnOrganisationsVectorIsNeverMarkedForPush) {
    // The plain fixture is used so that the organisation's chunk is the only one: the single
    // candidate and the single dirty value below then need no filter.
    AttachmentStoreFixture f;
    f.addOrgContext("u1", "o1");
    ContextAttachment org = f.attachment("o-a", "o1", AttachmentParentKind::orgContext);
    org.ownerScope = AttachmentOwnerScope::org;
    runTask(f.store->insertNew(org));
    f.extract("o-a", {1});
    const EmbeddingProfile profile(kDigest);
    f.store->activateEmbeddingProfile(profile);
    const auto c = runTask(f.store->embeddingCandidates("u1", profile.tag(), std::nullopt));
    ASSERT_EQ(c.size(), 1u);
    // The commit asks for the vector to be marked dirty. The attachment's owner scope outweighs
    // that request, and the vector is still stored, only not for pushing.
    ASSERT_TRUE(runTask(f.store->commitVector(c[0], QuantizedEmbedding(profile, bytes(2), 0.1), true, [] { return true; })));
    EXPECT_EQ(f.count("SELECT dirty FROM attachment_vectors"), 0);
}

TEST(AttachmentStoreVectors, TheAcknowledgementClearsOnlyTheVectorThatWasPushed) {
    VectorFixture f;
    for (const auto &c : f.candidates()) ASSERT_TRUE(f.commit(c));
    const auto pages = runTask(f.store->dirtyVectorPages("u1", f.profile.tag(), std::nullopt));
    ASSERT_EQ(pages.size(), 3u);
    // The record carries the chunk's position within the attachment's visible window besides its
    // stored ordinal. The two part ways after a refinement, which moves the window to higher
    // ordinals.
    EXPECT_EQ(pages[1].relativeOrdinal, 1);
    // The second vector is recomputed after the push read it.
    const auto again = runTask(f.store->embeddingCandidates("u1", f.profile.tag(), std::nullopt));
    // Waiting to be pushed does not make a chunk a candidate again: it has a current vector, dirty
    // or not.
    EXPECT_TRUE(again.empty());
    // 1536 hex digits make 768 bytes, a vector of valid length that differs from the one the push
    // read. The row's key, tag, hash and dirty flag stay as they were, so only comparing the
    // vector itself can tell the two apart.
    f.db->exec("UPDATE attachment_vectors SET vector = x'" + std::string(768 * 2, '7') + "' WHERE ordinal = 1");
    const auto confirmed = runTask(f.store->currentDirtyVectors(pages));
    EXPECT_EQ(confirmed.size(), 2u);
    // The old listing is acknowledged whole, including the record that no longer matches. The
    // acknowledgement must clear ordinals 0 and 2 and leave ordinal 1 dirty, or the recomputed
    // vector would never be pushed.
    runTask(f.store->ackVectors(pages));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors WHERE dirty = 1"), 1);
    EXPECT_EQ(f.count("SELECT ordinal FROM attachment_vectors WHERE dirty = 1"), 1);

    std::vector<AttachmentVectorRecord> mixed = pages;
    mixed[0].userId = "u2";
    EXPECT_TRUE(runTask(f.store->currentDirtyVectors(mixed)).empty());
}

TEST(AttachmentStoreVectors, AFencedUserGetsNothing) {
    VectorFixture f;
    for (const auto &c : f.candidates()) ASSERT_TRUE(f.commit(c));
    // The three reads below go through different queries, for embedding, for pushing and for
    // finding work. Each must come back empty for a deleted user, though vectors had been
    // committed and were waiting to be pushed.
    runTask(f.store->deleteForUser("u1"));
    EXPECT_TRUE(f.candidates().empty());
    EXPECT_TRUE(runTask(f.store->dirtyVectorPages("u1", f.profile.tag(), std::nullopt)).empty());
    EXPECT_FALSE(runTask(f.store->firstUsableEmbeddingParent("u1")));
}

TEST(AttachmentStoreVectors, TheRetrievalScanReadsEachAttachmentsOwnVectorsHoweverTheyLieInTheTable) {
    // a1 has 3 chunks, a2 20; the order of the commits decides where each attachment's rows lie, and
    // rows of other users and attachments that look like the first vector's lie just after it.
    using Key = std::pair<QString, qint64>;
    // A layout is the order in which chunks are committed. New rows are appended, so this order
    // sets the rowids and with them how the rows of a1 and a2 lie among each other.
    struct Layout {
        const char *name;
        std::vector<Key> commits;
    };
    std::vector<Key> together, alternating, middleLast, farApart;
    const auto a2 = [](std::vector<Key> &into) {
        for (qint64 i = 0; i < 20; ++i) into.emplace_back("a2", i);
    };
    for (qint64 i = 0; i < 3; ++i) together.emplace_back("a1", i);
    a2(together);
    // Gives a1/0, a2/0, a1/1, a2/1, a1/2, a2/2 and then the rest of a2, so no two rows of a1 are
    // neighbours.
    for (qint64 i = 0; i < 20; ++i) {
        if (i < 3) alternating.emplace_back("a1", i);
        alternating.emplace_back("a2", i);
    }
    // a1's middle vector is written after its last: it lies outside the others' stretch.
    middleLast = {{"a1", 0}, {"a1", 2}};
    a2(middleLast);
    middleLast.emplace_back("a1", 1);
    // a1's first vector far from its others: more of a2 lies between them than a1 has.
    farApart = {{"a1", 0}};
    a2(farApart);
    farApart.emplace_back("a1", 1);
    farApart.emplace_back("a1", 2);
    for (const Layout &layout : {Layout{"together", together}, Layout{"alternating", alternating}, Layout{"middle written last", middleLast},
                                 Layout{"far apart", farApart}}) {
        SCOPED_TRACE(layout.name);
        VectorFixture f;
        runTask(f.store->insertNew(f.attachment("a2", "s1", AttachmentParentKind::session, "cd34")));
        f.extract("a2", {20});
        // Candidates come in the store's order, not the layout's, so they are looked up by
        // attachment and ordinal when the layout asks for them.
        std::map<Key, AttachmentVectorCandidate> byKey;
        for (const auto &c : f.candidates()) byKey.emplace(Key{c.chunk.attachmentId, c.chunk.ordinal}, c);
        ASSERT_EQ(byKey.size(), 23u);
        for (const Key &k : layout.commits) {
            // The fill byte is one more than the ordinal, so a row's content tells which chunk it
            // belongs to. A scan that paired a vector with the wrong ordinal would fail the byte
            // comparison below.
            ASSERT_TRUE(f.commit(byKey.at(k), char(1 + k.second)));
            // Comparing addresses picks out the first commit. The table holds one row at that
            // moment, so the unfiltered SELECT copies just that row for u2, and the copies take
            // the rowids directly after it.
            if (&k == &layout.commits.front()) {
                f.db->exec("INSERT INTO attachment_vectors SELECT 'u2', attachment_id, ordinal, model_tag, input_hash, vector, scale, "
                           "failure_kind, dirty FROM attachment_vectors");
                // Rows that are nearly the first one's: its user's bytes as a BLOB, and attachment ids
                // that its own begins or that begin it. None of them is the attachment's.
                for (const char *copy : {"CAST(user_id AS BLOB), attachment_id", "user_id, attachment_id || '0'", "user_id, substr(attachment_id, 1, 1)"})
                    f.db->exec(std::string("INSERT INTO attachment_vectors SELECT ") + copy +
                               ", ordinal, model_tag, input_hash, vector, scale, failure_kind, dirty FROM attachment_vectors WHERE "
                               "rowid = (SELECT MIN(rowid) FROM attachment_vectors)");
            }
        }
        // A vector under another profile's tag and a failure are no vectors of this profile.
        f.db->exec("UPDATE attachment_vectors SET model_tag = 'eg2:[\"other\"]' WHERE user_id = 'u1' AND attachment_id = 'a2' AND ordinal = 5");
        f.db->exec("UPDATE attachment_vectors SET failure_kind = 'too_long' WHERE user_id = 'u1' AND attachment_id = 'a2' AND ordinal = 6");

        // a2 is named twice in the request below. The set shows that the repetition neither
        // returns its rows again nor adds a third batch.
        std::set<Key> seen;
        std::size_t visits = 0;
        // `wanted` sees the stored bytes: the vectors of ordinal 2 (filled with 3) are refused.
        runTask(f.store->vectorBatches(
            "u1", {"a2", "a1", "a2"}, f.profile.tag(),
            [&](const std::vector<AttachmentVectorRecord> &batch) {
                ++visits;
                for (const AttachmentVectorRecord &r : batch) {
                    EXPECT_EQ(r.vector.vector(), bytes(char(1 + r.ordinal)));
                    EXPECT_TRUE(seen.insert({r.attachmentId, r.ordinal}).second) << "read twice";
                }
                return true;
            },
            [](QByteArrayView stored) { return stored.size() == 768 && stored.front() != 3; }));
        // Out of 23 chunks, ordinal 2 of both attachments is refused by the filter, and ordinals 5
        // and 6 of a2 are unusable, which leaves 19. Neither the copies for u2 nor the rows with
        // similar ids may appear.
        std::set<Key> expected;
        for (const auto &[k, c] : byKey)
            if (k.second != 2 && k != Key{"a2", 5} && k != Key{"a2", 6}) expected.insert(k);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(visits, 2u) << "one batch for each attachment";
        // The count takes no filter, so a1's ordinal 2 is in it, and the copied rows are not.
        EXPECT_EQ(runTask(f.store->currentVectorCount("u1", "a1", f.profile.tag())), 3);
    }
}

TEST(AttachmentStoreVectors, AScanOverManyAttachmentsReadsEachOnceAndAFailingCallerEndsItWithTheStorageError) {
    // More attachments than one read of the scan lists (128); each has one vector.
    VectorFixture f;
    QStringList ids{"a1"};
    for (int i = 0; i < 140; ++i) {
        const QString id = QStringLiteral("b%1").arg(i, 3, 10, QLatin1Char('0'));
        runTask(f.store->insertNew(f.attachment(id, "s1", AttachmentParentKind::session, QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0')))));
        f.extract(id, {1});
        ids << id;
    }
    // The cursor names the last candidate by creation time, attachment and ordinal rather than by
    // an offset. Committing a page takes its chunks out of the candidates; an offset would then
    // skip as many of the remaining ones.
    std::optional<AttachmentStore::CandidateCursor> cursor;
    for (;;) {
        const std::vector<AttachmentVectorCandidate> page = runTask(f.store->embeddingCandidates("u1", f.profile.tag(), cursor));
        if (page.empty()) break;
        for (const AttachmentVectorCandidate &c : page) ASSERT_TRUE(f.commit(c, char(1 + c.chunk.ordinal)));
        cursor = AttachmentStore::CandidateCursor{page.back().createdAt, page.back().chunk.attachmentId, page.back().chunk.ordinal};
    }
    // Three chunks of a1 and one for each of the 140 others.
    ASSERT_EQ(f.count("SELECT count(*) FROM attachment_vectors"), 143);

    std::map<std::pair<QString, qint64>, int> seen;
    int asked = 0;
    // Both counters are cleared before the scan, so after a scan that throws they still show how
    // far it got.
    const auto scan = [&](AttachmentStore::WantedVector wanted) {
        seen.clear();
        asked = 0;
        runTask(f.store->vectorBatches(
            "u1", ids, f.profile.tag(),
            [&](const std::vector<AttachmentVectorRecord> &batch) {
                for (const AttachmentVectorRecord &r : batch) ++seen[{r.attachmentId, r.ordinal}];
                return true;
            },
            std::move(wanted)));
    };
    // Counts the call and accepts every vector. The 143 calls checked below mean that the filter
    // is asked once for a vector, even where the list of attachments is read in several parts.
    scan([&](QByteArrayView) { return ++asked > 0; });
    EXPECT_EQ(seen.size(), 143u);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const auto &s) { return s.second == 1; }));
    EXPECT_EQ(asked, 143);

    // A caller's test that throws midway ends the scan with the storage error, and the next scan
    // on the same connection reads everything again.
    EXPECT_THROW(scan([&](QByteArrayView) -> bool {
                     if (++asked == 40) throw std::runtime_error("the caller failed");
                     return true;
                 }),
                 AttachmentVectorStorageException);
    // No vector is offered after the one that threw, so the scan stopped there instead of carrying
    // on with the next attachment.
    EXPECT_EQ(asked, 40);
    // SQLite reports autocommit only while no transaction is open. A read transaction left behind
    // by the failed scan would keep later reads on an old snapshot and stand in the way of other
    // writers.
    EXPECT_TRUE(sqlite3_get_autocommit(f.db->getHandle()));
    // An empty function means no filter: everything is read.
    scan({});
    EXPECT_EQ(seen.size(), 143u);
}

TEST(AttachmentStoreVectors, TheBestOfARankedScanAreTheBestCurrentVectorsHoweverManyOfTheLeadersAreStale) {
    // 83 vectors over five attachments, rated by their fill byte: 1..60 and again 1..23, so equal
    // ratings fall in several attachments. The answer must always be what proving every vector and
    // then taking the best (ties by attachment id, then ordinal) gives.
    VectorFixture f;
    QStringList ids{"a1"};
    for (int i = 0; i < 4; ++i) {
        const QString id = QStringLiteral("b%1").arg(i);
        runTask(f.store->insertNew(f.attachment(id, "s1", AttachmentParentKind::session, QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0')))));
        f.extract(id, {20});
        ids << id;
    }
    const std::vector<AttachmentVectorCandidate> all = f.candidates();
    ASSERT_EQ(all.size(), 83u);
    // With k from 0 to 82 the fill is 1 to 60, then 1 to 23 again. The first byte is also the
    // rating, and it stays positive when read as a signed char.
    for (std::size_t k = 0; k < all.size(); ++k) ASSERT_TRUE(f.commit(all[k], char(1 + k % 60)));

    using Ranked = std::vector<std::tuple<int, QString, qint64>>;  // (rating, attachment id, ordinal)
    const auto byRank = [](const auto &a, const auto &b) {
        if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
        return std::make_pair(std::get<1>(a), std::get<2>(a)) < std::make_pair(std::get<1>(b), std::get<2>(b));
    };
    const auto refuseOdd = [](QByteArrayView stored) -> std::optional<double> {
        if (stored.front() % 2) return std::nullopt;
        return double(stored.front());
    };
    const auto rateAll = [](QByteArrayView stored) -> std::optional<double> { return double(stored.front()); };
    const auto nanForOdd = [](QByteArrayView stored) -> std::optional<double> {
        return stored.front() % 2 ? std::nan("") : double(stored.front());
    };
    // Every current vector the rating keeps, best first.
    const auto expected = [&](const AttachmentStore::VectorRating &rate, std::size_t best) {
        Ranked out;
        runTask(f.store->vectorBatches("u1", ids, f.profile.tag(), [&](const std::vector<AttachmentVectorRecord> &batch) {
            for (const AttachmentVectorRecord &r : batch)
                if (const auto rating = rate(QByteArrayView(r.vector.vector())); rating && !std::isnan(*rating))
                    out.emplace_back(int(*rating), r.attachmentId, r.ordinal);
            return true;
        }));
        std::sort(out.begin(), out.end(), byRank);
        if (out.size() > best) out.resize(best);
        return out;
    };
    // The scan's attachments walked in one share, or in several at once on connections of their own.
    std::vector<std::unique_ptr<AttachmentStore>> stores;
    for (const int shares : {1, 2, 3, 5}) {
        // The number of shares is set before makeStore builds the store, and the stores stay alive
        // together over the same table. The store at index 0 walks alone; those after it split the
        // scan.
        f.vectorScanShares = shares;
        stores.push_back(f.makeStore());
        stores.back()->activateEmbeddingProfile(f.profile);
    }
    // The threads the rating ran on in the last scan.
    std::mutex ratedOnLock;
    // A split scan calls the rating from several threads at once, hence the lock around this set.
    // A rating handed to the store must itself stand being called that way.
    std::set<std::thread::id> ratedOn;
    const auto ranked = [&](AttachmentStore &store, const AttachmentStore::VectorRating &rate, std::size_t best) {
        Ranked out;
        int visits = 0;
        ratedOn.clear();
        const AttachmentStore::VectorRating noting = [&](QByteArrayView stored) {
            const std::lock_guard<std::mutex> hold(ratedOnLock);
            ratedOn.insert(std::this_thread::get_id());
            return rate(stored);
        };
        runTask(store.bestVectorBatches("u1", ids, f.profile.tag(), best, noting, [&](const std::vector<AttachmentVectorRecord> &batch) {
            ++visits;
            // The first byte stands in for the rating, which holds because each of the three
            // ratings gives exactly that byte for a vector it keeps.
            for (const AttachmentVectorRecord &r : batch) out.emplace_back(int(r.vector.vector().front()), r.attachmentId, r.ordinal);
            return true;
        }));
        EXPECT_LE(visits, 1) << "one batch at the end";
        // Sorted here because this test is about which vectors are chosen, not about their order
        // within the batch.
        std::sort(out.begin(), out.end(), byRank);
        return out;
    };
    // Spoils the leading `n` of the current vectors with `change`: a stored input that no longer
    // matches (stale), a failure or a scale that is not positive (unusable).
    const auto spoilLeaders = [&](std::size_t n, const char *change) {
        for (const auto &[rating, id, ordinal] : expected(rateAll, n))
            f.db->exec(std::string("UPDATE attachment_vectors SET ") + change + " WHERE attachment_id = '" + id.toStdString() +
                       "' AND ordinal = " + std::to_string(ordinal));
    };
    constexpr const char *stale = "input_hash = 'stale'";
    // Case holds its rating by reference, so the ratings are named objects that outlive the table
    // of cases.
    const AttachmentStore::VectorRating every = rateAll, even = refuseOdd, notANumber = nanForOdd;
    struct Case {
        const char *name;
        std::size_t spoiledFirst;  // leaders spoiled before the case
        const char *change;
        std::size_t best;
        const AttachmentStore::VectorRating &rate;
    };
    // The spoiled leaders add up from case to case.
    const Case cases[] = {
        {"all current, equal ratings across attachments", 0, stale, 10, every},
        {"the rating leaves some out", 0, stale, 10, even},
        {"a NaN rating leaves the vector out", 0, stale, 10, notANumber},
        {"the three leaders stale", 3, stale, 5, every},
        {"two leaders hold a failure", 2, "failure_kind = 'x'", 5, every},
        {"two leaders have no scale", 2, "scale = NULL", 5, every},
        {"two leaders have a zero scale", 2, "scale = 0", 5, every},
        {"more leaders stale than the room kept for them", 40, stale, 5, every},
        {"fewer current vectors than asked for", 0, stale, 200, every},
        {"one asked for", 0, stale, 1, even},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        spoilLeaders(c.spoiledFirst, c.change);
        const AttachmentStore::VectorRating &rate = c.rate;
        const Ranked want = expected(rate, c.best);
        ASSERT_FALSE(want.empty());
        for (std::size_t s = 0; s < stores.size(); ++s) {
            EXPECT_EQ(ranked(*stores[s], rate, c.best), want) << "store " << s;
            // A split scan's shares after the first are walked on threads of their own.
            EXPECT_EQ(ratedOn.size() > 1, s > 0) << "store " << s;
        }
    }
    EXPECT_EQ(f.count("SELECT count(*) FROM attachment_vectors WHERE input_hash = 'stale'"), 43);
    EXPECT_EQ(f.count("SELECT count(*) FROM attachment_vectors WHERE failure_kind IS NOT NULL OR scale IS NULL OR scale = 0"), 6);
}

namespace {

// c0 with 30 vectors and c1 with 15, rated by their first byte in falling order as a scan walks
// them (c0's, then c1's); a1 has none.
struct TwoAttachmentsFixture : VectorFixture {
    using Found = std::vector<std::pair<QString, qint64>>;
    TwoAttachmentsFixture() {
        for (const auto &[id, chunks] : {std::pair<QString, int>{"c0", 30}, {"c1", 15}}) {
            runTask(store->insertNew(attachment(id, "s1", AttachmentParentKind::session, "00" + id)));
            extract(id, {chunks});
        }
        for (const AttachmentVectorCandidate &c : candidates()) {
            // Numbers the rows through both attachments: c0 takes 0 to 29 and c1 takes 30 to 44.
            // The fill bytes therefore fall from 100 to 71 in c0 and from 70 to 56 in c1, with no
            // value used twice.
            const qint64 walked = c.chunk.ordinal + (c.chunk.attachmentId == "c1" ? 30 : 0);
            // EXPECT_TRUE is used because the ASSERT macros return from the function, which a
            // constructor does not allow.
            if (c.chunk.attachmentId != "a1") EXPECT_TRUE(commit(c, char(100 - walked)));
        }
    }
    // Sets the shares before building the store, then activates the profile on it, since the
    // fixture's own activation was made on another store object.
    std::unique_ptr<AttachmentStore> storeIn(int shares) {
        vectorScanShares = shares;
        std::unique_ptr<AttachmentStore> made = makeStore();
        made->activateEmbeddingProfile(profile);
        return made;
    }
    static std::optional<double> firstByte(QByteArrayView stored) { return double(stored.front()); }
    // The rows are kept in the order of the batch, unsorted, so the comparisons in the tests also
    // require the best to come first. a1 is in the list although it has no vectors, which must do
    // no harm.
    Found best(AttachmentStore &in, std::size_t n, const AttachmentStore::VectorRating &rate = firstByte) {
        Found found;
        runTask(in.bestVectorBatches("u1", {"a1", "c0", "c1"}, profile.tag(), n, rate, [&](const std::vector<AttachmentVectorRecord> &batch) {
            for (const AttachmentVectorRecord &r : batch) found.emplace_back(r.attachmentId, r.ordinal);
            return true;
        }));
        return found;
    }
    static Found ordinalsOfC1(std::initializer_list<qint64> ordinals) {
        Found out;
        for (const qint64 o : ordinals) out.emplace_back("c1", o);
        return out;
    }
};

}  // namespace

TEST(AttachmentStoreVectors, WhenTheBestRatedCameFirstAndWereStaleTheCurrentRowsRefusedBehindThemAreFound) {
    // The first 37 rows walked fill the room kept for 5 and 32 stale ones, and each row after them
    // is refused with none let go. The first 36 are stale, so the best current are c1's 6 to 10.
    TwoAttachmentsFixture f;
    // Thirty rows of c0 and six of c1 become stale. The 37th row walked, c1's ordinal 6, is the
    // only current one that finds room; 7 to 10 are turned away at first and must be fetched by
    // reading again.
    f.db->exec("UPDATE attachment_vectors SET input_hash = 'stale' WHERE attachment_id = 'c0' OR (attachment_id = 'c1' AND ordinal < 6)");
    for (const int shares : {1, 2}) {
        SCOPED_TRACE(shares);
        EXPECT_EQ(f.best(*f.storeIn(shares), 5), f.ordinalsOfC1({6, 7, 8, 9, 10}));
    }
}

TEST(AttachmentStoreVectors, AScanInSharesReadsWhatTheAppsConnectionReads) {
  for (const char *journal : {"DELETE", "WAL"}) {
    SCOPED_TRACE(journal);
    TwoAttachmentsFixture f;
    ASSERT_EQ(f.db->execAndGet(std::string("PRAGMA journal_mode = ") + journal).getString(), QString::fromLatin1(journal).toLower().toStdString());
    const std::unique_ptr<AttachmentStore> split = f.storeIn(2);
    f.db->exec("UPDATE attachment_vectors SET input_hash = 'stale' WHERE attachment_id = 'c0'");
    // With c0 stale, c1's ordinals 0, 1 and 2 lead with 70, 69 and 68. This first scan also comes
    // before the writes below, so anything the split store keeps open between scans is already
    // there when they happen.
    ASSERT_EQ(f.best(*split, 3), f.ordinalsOfC1({0, 1, 2}));
    // c1's vectors rated in rising order instead (the proofs of the best do not see a rating).
    const auto rise = [](SQLite::Database &db) {
        SQLite::Statement q(db, "UPDATE attachment_vectors SET vector = ? WHERE attachment_id = 'c1' AND ordinal = ?");
        for (int ordinal = 0; ordinal < 15; ++ordinal) {
            const QByteArray rising = bytes(char(56 + ordinal));
            // A statement that has been stepped must be reset before SQLite accepts new bindings.
            q.reset();
            q.bind(1, rising.constData(), int(rising.size()));
            q.bind(2, ordinal);
            q.exec();
        }
    };

    // Inside a write not yet committed, the scan sees that write in every share.
    {
        // Another connection cannot see uncommitted rows, so a share read through one would still
        // find 0, 1 and 2. The transaction is not committed, so leaving the block rolls it back,
        // and the next scan must find the old order again.
        SQLite::Transaction writing(*f.db);
        rise(*f.db);
        EXPECT_EQ(f.best(*split, 3), f.ordinalsOfC1({14, 13, 12}));
    }
    EXPECT_EQ(f.best(*split, 3), f.ordinalsOfC1({0, 1, 2}));

    // The App's connection opened again on a file since replaced.
    const QString copy = f.dir.filePath("copy.db");
    // VACUUM INTO writes a complete copy to a new file. SQLite refuses it inside a transaction, so
    // it comes after the block above has ended.
    f.db->exec("VACUUM INTO '" + copy.toStdString() + "'");
    {
        SQLite::Database other(copy.toStdString(), SQLite::OPEN_READWRITE);
        rise(other);
    }
    // The App's connection is closed before the file is swapped. A connection kept by the split
    // store would still read the removed file through its open handle and answer 0, 1, 2; the
    // check after reopening rules that out.
    f.db.reset();
    ASSERT_TRUE(QFile::remove(f.dir.filePath("rozi_sessions.db")));
    ASSERT_TRUE(QFile::rename(copy, f.dir.filePath("rozi_sessions.db")));
    f.openDatabase();
    EXPECT_EQ(f.best(*split, 3), f.ordinalsOfC1({14, 13, 12}));

    // The caller's rating failing in a share of its own fails the scan, as on the App's connection;
    // the share is not walked again to hide it.
    std::atomic<bool> failed{false};
    const AttachmentStore::VectorRating failOnce = [&](QByteArrayView stored) -> std::optional<double> {
        // Bytes 56 to 70 belong to c1, while c0 has 71 to 100, so the failure falls on a row of
        // c1. The exchange lets only the first such call throw: a second walk would succeed, and
        // the missing exception would give it away.
        if (stored.front() >= 56 && stored.front() <= 70 && !failed.exchange(true)) throw std::runtime_error("the caller failed");
        return double(stored.front());
    };
    EXPECT_THROW(f.best(*split, 3, failOnce), AttachmentVectorStorageException);
    EXPECT_TRUE(failed);
    // The failed scan leaves no transaction open on the App's connection, and the scan after it
    // gives the full answer again.
    EXPECT_TRUE(sqlite3_get_autocommit(f.db->getHandle()));
    EXPECT_EQ(f.best(*split, 3), f.ordinalsOfC1({14, 13, 12}));
  }
}

TEST(AttachmentStoreVectors, TheConnectionsBesideTheAppsCloseOnceIdle) {
    TwoAttachmentsFixture f;
    // The idle time is set before storeIn builds the store, for the same reason as the number of
    // shares.
    f.readersIdle = std::chrono::milliseconds(100);
    const std::unique_ptr<AttachmentStore> split = f.storeIn(2);
    // The descriptors of this process open on the database file.
    const std::filesystem::path file = std::filesystem::canonical(f.dir.filePath("rozi_sessions.db").toStdString());
    // On Linux each entry in this directory is a link to what the descriptor has open, so links
    // that resolve to the database file count its open connections. The error code keeps a
    // descriptor that vanishes during the walk from throwing. The path is made canonical because
    // the links hold resolved paths.
    const auto handles = [&file] {
        int n = 0;
        std::error_code error;
        for (const std::filesystem::directory_entry &fd : std::filesystem::directory_iterator("/proc/self/fd", error))
            if (std::filesystem::read_symlink(fd.path(), error) == file) ++n;
        return n;
    };
    ASSERT_EQ(handles(), 1);
    ASSERT_EQ(f.best(*split, 3).size(), 3u);
    // One handle is the App's own connection, the other belongs to the second share and is still
    // open after the scan has ended.
    EXPECT_EQ(handles(), 2);
    // The wait is four times the idle time. It runs an event loop instead of sleeping, so timers
    // and queued calls of this thread are served meanwhile.
    QEventLoop loop;
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(handles(), 1);
}

TEST(AttachmentStoreVectors, ARefinementCopiesTheWindowWithThePiecesInTheLongChunksPlace) {
    VectorFixture f;
    // Cleared first, so that the dirty code seen at the end can only come from the refinement.
    f.db->exec("UPDATE attachments SET dirty = 0 WHERE id = 'a1'");
    auto candidates = f.candidates();
    ASSERT_EQ(candidates.size(), 3u);
    ASSERT_TRUE(f.commit(candidates[0]));  // chunk 0 keeps its vector through the refinement
    const ContextAttachment snapshot = *f.row("a1");
    const AttachmentVectorCandidate longOne = candidates[1];
    // Always refines the chunk at ordinal 1, the middle one of three, so there is a neighbour on
    // each side whose text must be carried over.
    const auto refine = [&](QStringList pieces, const ContextAttachment &snap) {
        return runTask(f.store->refineChunkForEmbedding(longOne, snap, pieces, f.clock, [] { return true; }));
    };
    // One piece would not shorten anything and an empty piece has nothing to embed, so both are
    // refused. The refused calls must leave the row untouched, or the valid call below would fail
    // with the same snapshot.
    EXPECT_FALSE(refine({"only one"}, snapshot));
    EXPECT_FALSE(refine({"first", ""}, snapshot));
    EXPECT_FALSE(refine({"first", "second"}, snapshot.copyWith(true)));  // the row changed since the snapshot

    ASSERT_TRUE(refine({"first half", "second half"}, snapshot));
    const ContextAttachment row = *f.row("a1");
    // The old chunks had ordinals 0 to 2. The new window holds four, the first chunk, two pieces
    // and the last chunk, at ordinals 3 to 6, and visibleTo is one past the end. Fresh ordinals
    // keep the new rows from colliding with the old ones.
    EXPECT_EQ(row.visibleFrom, 3);  // after the old largest ordinal
    EXPECT_EQ(row.visibleTo, 7);
    EXPECT_EQ(row.dirtyCode(), 2);
    QStringList texts;
    for (const auto &c : runTask(f.store->chunksFor("u1", {"a1"}))) texts << c.text;
    EXPECT_EQ(texts, (QStringList{candidates[0].chunk.text, "first half", "second half", candidates[2].chunk.text}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_chunks WHERE ordinal < 3"), 0);
    // Chunk 0 is now ordinal 3. Its text and name are unchanged, so its vector moves along instead
    // of being computed again.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors WHERE ordinal = 3 AND dirty = 1"), 1);
    // The row under the old ordinal is gone, and the two pieces and the last chunk have no vectors
    // yet.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM attachment_vectors"), 1);
}
