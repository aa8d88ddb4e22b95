// The company contexts as the team functions answer them, and the members' local rows of them.
#include "features/attachments/company_context.h"
#include "features/attachments/org_context_store.h"
#include "support/company_context_twin.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// A valid file entry, built anew on each call, so a test can spoil its copy without touching
// another test's. It has no draft keys, and yet it decodes, so those may be left out.
Json fileMap() {
    return Json{{"id", "f1"},          {"kind", "file"},         {"displayName", "handbook.pdf"}, {"mimeType", "application/pdf"},
                {"revision", "r7"},    {"pageCount", 2},         {"chunkCount", 150},              {"unitCount", 12},
                {"unreadUnits", {3}},  {"hasOcr", true},         {"uploading", false},             {"updatedAtMs", 1767225600000},
                {"searchIndex", nullptr}};
}

// A whole valid answer with one file. It leaves out textPublished, which is why the decoded
// context has no value there rather than false.
Json contextMap() {
    return Json{{"id", "c1"},       {"name", "Company handbook"}, {"text", "How we work."}, {"revision", 4},
                {"updatedBy", "admin"}, {"updatedAtMs", 1767225600123}, {"files", Json::array({fileMap()})}};
}

}  // namespace

TEST(CompanyContextRecords, AContextWithItsFilesDecodesWithNumbersTruncatedAndOnlyABooleanTrue) {
    Json map = contextMap();
    // A fraction is cut off, not rounded: 3.9 becomes 3, and below 2.99 pages become 2 and 150.5
    // vectors become 150.
    map["revision"] = 3.9;
    map["files"][0]["pageCount"] = 2.99;
    map["files"][0]["unreadUnits"] = {1.7, 4};
    // Text in place of this flag counts as false and doesn't throw. That is looser than
    // textPublished and draftByMe, where a value of the wrong type fails the whole context.
    map["files"][0]["hasOcr"] = "true";
    // A null reason is accepted here, while a number in the same place is refused by one of the
    // bad answers below.
    map["files"][0]["searchIndex"] = Json{{"status", "ready"}, {"modelTag", "eg2:[]"}, {"vectorCount", 150.5}, {"reason", nullptr}};
    map["updatedAtMs"] = 1767225600123.9;
    const CompanyContext c = CompanyContext::fromMap(map);
    EXPECT_EQ(c.id, "c1");
    EXPECT_EQ(c.revision, 3);
    EXPECT_EQ(c.updatedAt.toMSecsSinceEpoch(), 1767225600123);
    EXPECT_EQ(c.updatedAt.timeSpec(), Qt::UTC);
    EXPECT_FALSE(c.textPublished.has_value());
    // This has to stop the test on failure, since the next line reads the first file without a
    // check of its own.
    ASSERT_EQ(c.files.size(), 1);
    const CompanyContextFile &f = c.files[0];
    EXPECT_EQ(f.pageCount, 2);
    EXPECT_EQ(f.unreadUnits, (QList<qint64>{1, 4}));
    EXPECT_FALSE(f.hasOcr);
    ASSERT_TRUE(f.searchIndex.has_value());
    EXPECT_EQ(f.searchIndex->vectorCount, 150);
    EXPECT_EQ(f.searchIndex->status, "ready");
    // Null means no search index.
    EXPECT_FALSE(CompanyContextFile::fromMap(fileMap()).searchIndex.has_value());
}

// One defect to put into an otherwise valid answer. The name becomes part of the gtest test name,
// so it must be unique and made of letters, digits and underscores.
struct BadAnswer {
    const char *name;
    std::function<void(Json &)> spoil;
};

class CompanyContextBadAnswers : public ::testing::TestWithParam<BadAnswer> {};

// The map is valid until spoil changes it, so the throw comes from that one defect. A defect
// inside a file counts too: the decoder doesn't drop the bad file and keep the rest.
TEST_P(CompanyContextBadAnswers, FailTheWholeContext) {
    Json map = contextMap();
    GetParam().spoil(map);
    EXPECT_THROW(CompanyContext::fromMap(map), CompanyContextFormatError);
}

// The cases cover a missing required key, a value of the wrong type and a number that can't fit.
// 1e300 is valid JSON but far beyond a 64-bit integer, so it must be refused before any
// conversion. A file's revision is text ("r7") while the context's is a number.
INSTANTIATE_TEST_SUITE_P(
    CompanyContextRecords, CompanyContextBadAnswers,
    ::testing::Values(BadAnswer{"updated_by_missing", [](Json &m) { m.erase("updatedBy"); }},
                      BadAnswer{"name_not_text", [](Json &m) { m["name"] = 5; }},
                      BadAnswer{"revision_as_text", [](Json &m) { m["revision"] = "4"; }},
                      BadAnswer{"revision_beyond_range", [](Json &m) { m["revision"] = 1e300; }},
                      BadAnswer{"files_not_a_list", [](Json &m) { m["files"] = Json::object(); }},
                      BadAnswer{"text_published_as_text", [](Json &m) { m["textPublished"] = "yes"; }},
                      BadAnswer{"file_revision_missing", [](Json &m) { m["files"][0].erase("revision"); }},
                      BadAnswer{"unread_unit_not_a_number", [](Json &m) { m["files"][0]["unreadUnits"] = {"3"}; }},
                      BadAnswer{"draft_started_as_text", [](Json &m) { m["files"][0]["draftStartedAtMs"] = "soon"; }},
                      BadAnswer{"draft_by_me_as_number", [](Json &m) { m["files"][0]["draftByMe"] = 1; }},
                      BadAnswer{"search_index_without_count",
                                [](Json &m) { m["files"][0]["searchIndex"] = Json{{"status", "ready"}, {"modelTag", "t"}}; }},
                      BadAnswer{"search_index_reason_as_number",
                                [](Json &m) {
                                    // The count is given here, unlike in the case above, so that
                                    // the reason is the one thing wrong.
                                    m["files"][0]["searchIndex"] = Json{{"status", "ready"}, {"modelTag", "t"}, {"vectorCount", 1}, {"reason", 2}};
                                }},
                      BadAnswer{"file_not_a_map", [](Json &m) { m["files"] = Json::array({"f1"}); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(OrgContextStore, RowsPerMemberAndOrganisationSortedByNameWithOneRowPerContextId) {
    QTemporaryDir dir;
    // The directory is declared before the database, so it is destroyed after it, once the file in
    // it is closed.
    SQLite::Database db(dir.filePath("rozi_sessions.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    OrgContextStore::createTables(db);
    OrgContextStore::createTables(db);  // idempotent
    OrgContextStore store(orgContextDatabaseOver(db));
    const auto record = [](QString user, QString org, QString id, QString name) {
        // The number and the time are the same in each record, so a later upsert replaces a row
        // without being newer.
        return OrgContextRecord{user, org, id, name, "Body of " + id, 2, QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC)};
    };
    // Inserted out of order on purpose. Name decides first and context id breaks the tie, so the
    // two "Same" rows come back as c1, c2, and "Zeta" comes last although its id c0 is the lowest.
    store.upsert(record("u1", "org-a", "c2", "Same"));
    store.upsert(record("u1", "org-a", "c1", "Same"));
    store.upsert(record("u1", "org-a", "c0", "Zeta"));
    // The same context id for another member is a row of its own and leaves u1's c1 alone.
    store.upsert(record("u2", "org-a", "c1", "Other member"));
    std::vector<OrgContextRecord> rows = store.forUser("u1", "org-a");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].contextId, "c1");
    EXPECT_EQ(rows[1].contextId, "c2");
    EXPECT_EQ(rows[2].contextId, "c0");
    EXPECT_EQ(rows[0].updatedAt.toMSecsSinceEpoch(), 1767225600123);
    EXPECT_EQ(rows[0].toContext().text, "Body of c1");
    // A record holds no files, so the context made from it has an empty list.
    EXPECT_TRUE(rows[0].toContext().files.isEmpty());

    // Another organisation sees none of them, but the same context id replaces the row.
    EXPECT_TRUE(store.forUser("u1", "org-b").empty());
    // The organisation isn't part of a row's identity: c1 moves to org-b, which leaves c2 and c0
    // in org-a.
    store.upsert(record("u1", "org-b", "c1", "Moved"));
    EXPECT_EQ(store.forUser("u1", "org-a").size(), 2u);
    EXPECT_EQ(store.forUser("u1", "org-b").size(), 1u);

    // Removal takes no organisation either, since member and context id are enough to find the
    // row.
    store.remove("u1", "c2");
    EXPECT_EQ(store.forUser("u1", "org-a").size(), 1u);
    store.deleteAllForUser("u1");
    EXPECT_TRUE(store.forUser("u1", "org-a").empty());
    EXPECT_EQ(store.forUser("u2", "org-a").size(), 1u);
    store.deleteAll();
    EXPECT_TRUE(store.forUser("u2", "org-a").empty());

    // A damaged stored row fails its read rather than giving a wrong context.
    db.exec("INSERT INTO org_context_records VALUES ('u3', 'org-a', 'c9', 'Name', 'Body', 'two', 0)");
    // SQLite keeps text it can't convert even in a number column, so 'two' reaches the reader. The
    // insert names no columns and therefore depends on the table having these seven in this order.
    EXPECT_THROW(store.forUser("u3", "org-a"), CompanyContextFormatError);
}
