// The demo organisation's company file as the App reads it: with the search model's digest its
// search index is ready for that model and vector page 0 carries a valid vector for each passage,
// whose input hash is the one the App computes for the stored passage; without it, no index.
#include "demo_org.h"

#include "fake_cloud.h"
#include "features/attachments/company_context.h"
#include "features/attachments/embedding_profile.h"
#include "core/models/tolerant_snapshot_read.h"

#include <gtest/gtest.h>

namespace {

using firebase::Map;
using firebase::Value;

// Ends in a slash because the tests append "chunkPages/" or "vectorPages/" directly.
const QString kFilePrefix = QStringLiteral("orgs/rozi-demo-org/contexts/demo-handbook/files/demo-handbook-pdf/");
// 64 lower-case hex digits, the length of a SHA-256. The override cases below spell out the same
// digits, so a change here has to be made there too.
const QString kDigest = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// A function rather than a constant, because prepareDemoOrganization is given its address.
QString password() { return QStringLiteral("secret-password"); }

// Reads the context document back from the fake cloud and decodes it with the App's own types. It
// throws where a test would use ASSERT, since ASSERT can't be used in a function that returns a
// value; GoogleTest reports the exception as a failure of the calling test.
CompanyContextFile seededFile(const firebase::fake::FakeCloud &cloud) {
    const std::optional<Map> context = cloud.document(QStringLiteral("(default)"), QStringLiteral("orgs/rozi-demo-org/contexts/demo-handbook"));
    if (!context) throw std::runtime_error("no demo context");
    const CompanyContext decoded = CompanyContext::fromMap(tolerant_snapshot_read::plainJson(Value(*context)));
    if (decoded.files.size() != 1) throw std::runtime_error("not one file");
    return decoded.files.front();
}

TEST(DemoOrganizationVectors, WithTheModelsDigestPageZeroHoldsAVectorForEveryPassage) {
    firebase::fake::FakeCloud cloud;
    const QString uid = cloud.createUser(QStringLiteral("demo@rozi.dev"), password());
    prepareDemoOrganization(cloud, uid, &password, kDigest);
    // Built from the same digest as the seeding, so its tag and input hashes are the expected
    // values for what was stored.
    const EmbeddingProfile profile(kDigest);
    const CompanyContextFile file = seededFile(cloud);
    ASSERT_TRUE(file.searchIndex.has_value());
    EXPECT_EQ(file.searchIndex->status, "ready");
    EXPECT_EQ(file.searchIndex->modelTag, profile.tag());
    EXPECT_EQ(file.searchIndex->vectorCount, file.chunkCount);

    // The passages as the App stores them, page by page.
    std::vector<QString> passages;
    // One counter serves the whole loop: each page's call gets the same address, so it must not be
    // reset per page.
    qint64 count = 0;
    for (qint64 page = 0; page < file.pageCount; ++page) {
        const auto chunks = cloud.document(QStringLiteral("(default)"), kFilePrefix + QStringLiteral("chunkPages/") + QString::number(page));
        ASSERT_TRUE(chunks);
        for (const AttachmentChunk &c : companyChunkPage(tolerant_snapshot_read::plainJson(Value(*chunks)), uid, file.id, &count))
            passages.push_back(c.text);
    }
    // Checked before the vectors, because the loop below takes its length and its hash inputs from
    // this list.
    ASSERT_EQ(qint64(passages.size()), file.chunkCount);

    const QStringList pages = cloud.documentPaths(QStringLiteral("(default)"), kFilePrefix + QStringLiteral("vectorPages/"));
    ASSERT_EQ(pages.size(), 1) << "page 0 only; page 1 answers missing";
    const AttachmentStore::VectorEntries entries = companyVectorPage(*cloud.document(QStringLiteral("(default)"), pages.front()), profile);
    // Equal sizes, together with finding each key from 0 to size - 1 below, prove that there are
    // no gaps and no extra entries.
    ASSERT_EQ(entries.size(), passages.size());
    for (std::size_t n = 0; n < passages.size(); ++n) {
        SCOPED_TRACE(n);
        // The key is the passage's position in the whole file, counted across chunk pages, not its
        // position within one page.
        const auto entry = entries.find(qint64(n));
        // Has to stop the test here, as the next lines dereference the iterator.
        ASSERT_NE(entry, entries.end());
        // The hash takes in the file's display name as well as the text, so renaming the file
        // changes the expected value.
        EXPECT_EQ(entry->second.first, profile.inputHash(file.displayName, passages[n]));
        EXPECT_EQ(entry->second.second.modelTag(), profile.tag());
    }
}

// The digest argument is left out here; the file itself must still be seeded, or seededFile
// throws.
TEST(DemoOrganizationVectors, WithoutADigestTheFileHasNoSearchIndexAndNoVectorPage) {
    firebase::fake::FakeCloud cloud;
    const QString uid = cloud.createUser(QStringLiteral("demo@rozi.dev"), password());
    prepareDemoOrganization(cloud, uid, &password);
    EXPECT_FALSE(seededFile(cloud).searchIndex.has_value());
    EXPECT_TRUE(cloud.documentPaths(QStringLiteral("(default)"), kFilePrefix + QStringLiteral("vectorPages/")).isEmpty());
}

// Both forms the App reads: a pin object (its digest kept in lower case, as the App keeps it) and
// the older "url,sha256,size"; a value the App refuses names no model.
TEST(DemoOrganizationVectors, TheDigestIsTakenOnlyFromTheAppsModelOverrideForms) {
    // The refused rows mostly differ from an accepted one in a single respect: a host that is not
    // loopback, a size of 0, or a digest that is too short. Upper case separates the two forms:
    // "ABCDEF" in a pin object comes back in lower case, while in the comma form it yields no
    // digest. Spaces around the object or around the comma form's digest are tolerated.
    const struct {
        const char *value;
        std::optional<QString> digest;
    } cases[] = {
        {R"({"repository":"http://127.0.0.1:9/models","revision":"main","file":"model.gguf","bytes":1024,)"
         R"("sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})", kDigest},
        {R"( {"repository":"http://localhost:9/models","revision":"main","file":"model.gguf","bytes":1024,)"
         R"("sha256":"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"} )", kDigest},
        {R"({"repository":"https://example.com/models","revision":"main","file":"model.gguf","bytes":1024,)"
         R"("sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})", std::nullopt},
        {R"({"repository":"http://127.0.0.1:9/models","revision":"main","file":"model.gguf","bytes":0,)"
         R"("sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})", std::nullopt},
        {"http://example.com/model.gguf,0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef,1024", std::nullopt},
        {"http://127.0.0.1:9/model.gguf,0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef,0", std::nullopt},
        {"http://127.0.0.1:9/model.gguf,0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef,1024", kDigest},
        {"http://127.0.0.1:9/model.gguf, 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef ,1024", kDigest},
        {"http://127.0.0.1:9/model.gguf,0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef,1024", std::nullopt},
        {"http://127.0.0.1:9/model.gguf,0123456789abcdef,1024", std::nullopt},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // Compares optionals, so a refused value must give no digest at all, not an empty string.
        EXPECT_EQ(searchModelDigest(QByteArray(c.value)), c.digest);
    }
}

}  // namespace
