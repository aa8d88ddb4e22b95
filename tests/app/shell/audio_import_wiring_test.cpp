// The import's topic over the App's topic list: the picker's key an import carries leads back to
// the topic the new session row is filed under.
#include "shell/audio_import_wiring.h"
#include "support/topic_controller_twin.h"

#include "features/topics/topic_controller.h"
#include "runtime/preferences_store.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include "session_history_fixture.h"
#include "support/audio_import_neighbours_twin.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// ada's topics: a local one and an uploaded one.
std::unique_ptr<SQLite::Database> topicsOfAda() {
    auto db = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("CREATE TABLE topics (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, firestore_id TEXT, sync_doc_id TEXT, name TEXT NOT NULL, "
             "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, is_starred INTEGER NOT NULL DEFAULT 0)");
    db->exec("INSERT INTO topics(id, user_id, firestore_id, name, created_at, updated_at) VALUES "
             "(1, 'ada', NULL, 'Budget', '2026-01-02T10:00:00', '2026-01-02T10:00:00'), "
             "(2, 'ada', 'cloud-2', 'Hiring', '2024-05-02T10:00:00', '2024-05-02T10:00:00')");
    return db;
}

// A whole transcript import through the App's environment, with the App's topic lookup over a
// topic list and the App's session store on a temporary database; only the account,
// the cloud id, the AI gate and the finalization (the live session controller's) are the test's.
class AudioImportWiringImport : public ::testing::Test {
protected:
    void SetUp() override {
        sessions_.account->uid = QStringLiteral("ada");
        sessions_.open();
        store_ = sessions_.store.get();
        TopicControllerTwin::Script environment;
        environment.currentUid = [] { return QStringLiteral("ada"); };
        environment.database = [this]() -> QCoro::Task<SQLite::Database *> { co_return topicsDb_.get(); };
        topics_ = std::make_unique<TopicController>(environment);
        rozi::test::runTask(topics_->loadTopics());
        ASSERT_EQ(topics_->topics().size(), 2u);

        AudioImportNeighboursTwin::Script e{.base = audioImportNeighbours(AudioImportServices{.topics = topics_.get(), .store = store_})};
        e.currentUid = [] { return QStringLiteral("ada"); };
        e.newCloudId = [](QString) { return QStringLiteral("session-cloud-1"); };
        e.requireAiReady = [](QObject *) -> QCoro::Task<void> { co_return; };
        e.isCloudSyncEnabled = [] { return false; };
        e.finalize = [this](ImportFinalization f) -> QCoro::Task<void> {
            finalized_.push_back(f);
            co_return;
        };
        imports_ = std::make_unique<AudioImportService>(std::move(e), MediaLengthProbe::ffmpeg());
    }
    void TearDown() override {
        imports_.reset();
    }

    // Imports a pasted transcript filed under `key`; answers the row as the session store holds it.
    Json importUnder(const QString &key) {
        TranscriptImportRequest request;
        request.text = QStringLiteral("Speaker 1: the budget is agreed");
        request.sessionType = QStringLiteral("business_meetings");
        request.topicKey = key;
        const Json answered = rozi::test::runTask(imports_->processTranscriptImport(request));
        SQLite::Statement q(store_->database(), "SELECT id, topic_id, topic_firestore_id, topic_org_id, transcript, title, user_id FROM sessions");
        Json stored = Json::array();
        while (q.executeStep()) {
            Json row;
            for (int i = 0; i < q.getColumnCount(); ++i)
                row[q.getColumnName(i)] = q.getColumn(i).isNull() ? Json(nullptr)
                                          : q.getColumn(i).isInteger() ? Json(q.getColumn(i).getInt64())
                                                                       : Json(q.getColumn(i).getString());
            stored.push_back(row);
        }
        EXPECT_EQ(stored.size(), 1u) << stored.dump();
        if (stored.size() != 1) return Json();
        EXPECT_EQ(stored[0]["id"], answered["id"]) << "the import answers the row it stored";
        return stored[0];
    }

    rozi::test::ScopedLogCapture logs_;
    rozi::test::StoreFixture sessions_;
    std::unique_ptr<SQLite::Database> topicsDb_ = topicsOfAda();
    SessionHistoryController *store_ = nullptr;
    std::unique_ptr<TopicController> topics_;
    std::unique_ptr<AudioImportService> imports_;
    std::vector<ImportFinalization> finalized_;
};

struct FiledCase {
    const char *name;
    const char *key;
    qint64 topicId;
    std::optional<const char *> topicCloudId;
};

void PrintTo(const FiledCase &c, std::ostream *os) { *os << c.name; }

class AudioImportWiringFiled : public AudioImportWiringImport, public ::testing::WithParamInterface<FiledCase> {};

// The picker's key of one of the user's topics files the stored session under it; the
// finalization gets the topic's cloud id for the recap's topic.
TEST_P(AudioImportWiringFiled, AnImportWithATopicKeyIsStoredUnderThatTopic) {
    const FiledCase &c = GetParam();
    const Json row = importUnder(QString::fromLatin1(c.key));
    EXPECT_EQ(row["topic_id"], c.topicId) << row.dump();
    EXPECT_EQ(row["topic_firestore_id"], c.topicCloudId ? Json(*c.topicCloudId) : Json(nullptr)) << row.dump();
    EXPECT_EQ(row["topic_org_id"], nullptr);
    ASSERT_EQ(finalized_.size(), 1u);
    EXPECT_EQ(finalized_[0].topicFirestoreId.value_or(QStringLiteral("none")).toStdString(), c.topicCloudId.value_or("none"));
}

const FiledCase kFiled[] = {
    {"local_topic_by_id", "1", 1, std::nullopt},
    {"uploaded_topic_by_id", "2", 2, "cloud-2"},
    {"uploaded_topic_by_cloud_id", "cloud-2", 2, "cloud-2"},
};

INSTANTIATE_TEST_SUITE_P(AudioImportWiring, AudioImportWiringFiled, ::testing::ValuesIn(kFiled),
                         [](const auto &info) { return std::string(info.param.name); });

// A key of no topic (a topic deleted since it was picked) files the session under none; the
// import itself is stored and finalized whole.
TEST_F(AudioImportWiringImport, AKeyOfNoTopicStoresTheImportUnderNone) {
    const Json row = importUnder(QStringLiteral("9"));
    EXPECT_EQ(row["topic_id"], nullptr) << row.dump();
    EXPECT_EQ(row["topic_firestore_id"], nullptr);
    EXPECT_EQ(row["topic_org_id"], nullptr);
    EXPECT_EQ(row["transcript"], "Speaker 1: the budget is agreed");
    EXPECT_EQ(row["title"], "Imported Transcript Session");
    EXPECT_EQ(row["user_id"], "ada");
    ASSERT_EQ(finalized_.size(), 1u);
    EXPECT_FALSE(finalized_[0].topicFirestoreId);
    EXPECT_EQ(imports_->progressStatus(), QStringLiteral("Import complete"));
}

TEST(AudioImportWiring, ResolvesTheTopicKeyOfAnImport) {
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE topics (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, firestore_id TEXT, sync_doc_id TEXT, name TEXT NOT NULL, "
            "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, is_starred INTEGER NOT NULL DEFAULT 0)");
    db.exec("INSERT INTO topics(id, user_id, firestore_id, name, created_at, updated_at) VALUES "
            "(1, 'ada', NULL, 'Budget', '2026-01-02T10:00:00', '2026-01-02T10:00:00'), "
            "(2, 'ada', 'cloud-2', 'Hiring', '2024-05-02T10:00:00', '2024-05-02T10:00:00')");
    TopicControllerTwin::Script environment;
    environment.currentUid = [] { return QStringLiteral("ada"); };
    environment.database = [&db]() -> QCoro::Task<SQLite::Database *> { co_return &db; };
    TopicController topics(environment);
    rozi::test::runTask(topics.loadTopics());

    const std::shared_ptr<AudioImportService::Neighbours> imports = audioImportNeighbours(AudioImportServices{.topics = &topics});
    struct Case {
        const char *key;
        std::optional<qint64> localId;
        std::optional<QString> cloudId;
    };
    // A local id, a local id of an uploaded topic, its cloud id, and a key of no topic.
    for (const Case &c : {Case{"1", 1, std::nullopt}, Case{"2", 2, QStringLiteral("cloud-2")}, Case{"cloud-2", 2, QStringLiteral("cloud-2")},
                          Case{"9", std::nullopt, std::nullopt}}) {
        const std::optional<AudioImportService::ImportTopic> topic = imports->resolveTopic(QString::fromLatin1(c.key));
        EXPECT_EQ(topic.has_value(), c.localId.has_value()) << c.key;
        if (!topic) continue;
        EXPECT_EQ(topic->id, c.localId) << c.key;
        EXPECT_EQ(topic->firestoreId, c.cloudId) << c.key;
        EXPECT_FALSE(topic->orgId) << c.key;
    }
    PreferencesStore::setInstance(nullptr);
}

}  // namespace
