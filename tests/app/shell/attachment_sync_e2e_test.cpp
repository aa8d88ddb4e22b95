// A Word document attached to a synced session, end to end in the App's own start-up against the
// loopback cloud on virtual time: the registered intake copies it and the real extraction worker
// reads it to "ready" with its headings as locators, the registered upload writes its cloud
// document and text page, and a second App in another home, signed into the same account, reads the
// same row and passages back, finds them by keyword, and does not ask the cloud again for 30 s.
#include "shell/dev_sign_in.h"
#include "shell/initialize_app.h"

#include "features/accounts/app_navigator.h"
#include "features/attachments/attachment_files.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/attachment_sync.h"
#include "features/history/session_history_controller.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"

#include "fake_cloud.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <memory>

using namespace std::chrono_literals;
using firebase::fake::FakeCloud;

namespace {

const QString kEmail = QStringLiteral("ann@example.com");
const QString kPassword = QStringLiteral("Secret-123456");
const QString kSession = QStringLiteral("s-weekly");
const QString kExample = QStringLiteral(ROZI_EXTRACTION_CORPUS "/usr/lib/R/site-library/officer/doc_examples/example.docx");

StartupSteps quietSteps() {
    StartupSteps steps = StartupSteps::defaults();
    steps.initializeWindowManager = []() -> QCoro::Task<void> { co_return; };
    steps.setLaunchAtLogin = [](bool) -> QCoro::Task<void> { co_return; };
    steps.initializeRemoteConfig = []() -> QCoro::Task<void> { co_return; };
    return steps;
}

// Every column of a row, as text ("" for NULL).
using Row = std::map<std::string, std::string>;

Row readRow(SQLite::Statement &q) {
    Row row;
    for (int c = 0; c < q.getColumnCount(); ++c) row[q.getColumnName(c)] = q.getColumn(c).isNull() ? std::string() : q.getColumn(c).getString();
    return row;
}

// One device: its home (data folder, preferences, key store) and its App.
struct Device {
    QTemporaryDir home;
    std::unique_ptr<PreferencesStore> prefs;
    InMemorySecureStorage keychain;
    std::unique_ptr<firebase::FirebaseApp> firebase;
};

class AttachmentSyncEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        savedDataHome_ = qEnvironmentVariable("XDG_DATA_HOME");
        StartupSteps::install(quietSteps());
        ASSERT_NE(cloud_.start(), 0);
        cloud_.installDevelopmentFunctions();
        uid_ = cloud_.createUser(kEmail, kPassword, {}, QStringLiteral("Ann"));
        cloud_.putDocument("(default)", "routing/" + uid_, firebase::Map{{"region", firebase::Value(QStringLiteral("us"))}});
        cloud_.putDocument("(default)", "users/" + uid_,
                           firebase::Map{{"email", firebase::Value(kEmail)},
                                         {"name", firebase::Value(QStringLiteral("Ann"))},
                                         {"onboardingCompleted", firebase::Value(true)},
                                         {"preferredLanguage", firebase::Value(QStringLiteral("en"))},
                                         {"preferredMeetingLanguage", firebase::Value(QStringLiteral("en"))},
                                         {"preferredMeetingType", firebase::Value(QStringLiteral("business_meetings"))}});
        cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/" + kSession,
                           firebase::Map{{"title", firebase::Value(QStringLiteral("Weekly sync"))},
                                         {"userId", firebase::Value(uid_)},
                                         {"cloudSyncEnabled", firebase::Value(true)}});
    }
    void TearDown() override {
        leave();
        ChannelRegistry::instance().removeMethodHandler(IoAttachmentFiles::kChannel);
        StartupSteps::resetToDefaults();
        qputenv("XDG_DATA_HOME", savedDataHome_.toUtf8());
    }

    // One turn of the loopback exchange and of virtual time.
    void step() {
        rozi::test::processEventsFor(2ms);
        clock_->advance(20ms);
    }
    bool waitFor(const std::function<bool()> &condition) {
        return rozi::test::spinUntil([&] {
            step();
            return condition();
        });
    }

    // The App started in `d`'s home, signed in with cloud sync on, holding the synced session.
    void start(Device &d) {
        registry().removeAll();
        qputenv("XDG_DATA_HOME", (d.home.path() + "/data").toUtf8());
        d.prefs = std::make_unique<PreferencesStore>(d.home.filePath("prefs.json"));
        PreferencesStore::setInstance(d.prefs.get());
        d.prefs->setBool("isFirstTime", false);
        d.prefs->setBool("cloudSyncEnabled", true);
        const QString root = d.home.path() + "/data/attachments";
        ChannelRegistry::instance().setSyncMethodHandler(IoAttachmentFiles::kChannel,
                                                         [root](const QString &, const QVariant &) { return QVariant(root); });
        SecureStorage::setInstance(&d.keychain);
        d.firebase = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(d.home.path()));
        d.firebase->auth().setSecureStorage(&d.keychain);
        firebase::FirebaseApp::setInstance(d.firebase.get());
        rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
        AppNavigator::instance().setReady(true);
        ASSERT_TRUE(rozi::test::runTaskAdvancing(signInDevAccount({kEmail, kPassword}), [&] { step(); }));
        auto &history = registry().get<SessionHistoryController>();
        ASSERT_TRUE(waitFor([&] { return history.isDatabaseReady(); }));
        SQLite::Statement insert(history.database(), "INSERT INTO sessions (user_id, firestore_id, date, title, cloud_upload_allowed) "
                                                      "VALUES (?, ?, '2026-12-30T09:00:00Z', 'Weekly sync', 1)");
        insert.bind(1, uid_.toStdString());
        insert.bind(2, kSession.toStdString());
        insert.exec();
    }
    // The App of the device in use goes away, as when it quits.
    void leave() {
        for (int i = 0; i < 5; ++i) step();
        AppNavigator::instance().setReady(false);
        clock_->advance(std::chrono::minutes(1));
        registry().removeAll();
        firebase::FirebaseApp::setInstance(nullptr);
        SecureStorage::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
    }

    std::map<std::string, Row> rows() {
        std::map<std::string, Row> out;
        SQLite::Statement q(registry().get<SessionHistoryController>().database(),
                            "SELECT * FROM attachments WHERE user_id = ? AND parent_kind = 'session' AND parent_id = ?");
        q.bind(1, uid_.toStdString());
        q.bind(2, kSession.toStdString());
        while (q.executeStep()) {
            Row row = readRow(q);
            out[row["id"]] = row;
        }
        return out;
    }
    std::vector<Row> chunks(const std::string &id) {
        std::vector<Row> out;
        SQLite::Statement q(registry().get<SessionHistoryController>().database(),
                            "SELECT ordinal, source, locator, text FROM attachment_chunks WHERE user_id = ? AND attachment_id = ? ORDER BY ordinal");
        q.bind(1, uid_.toStdString());
        q.bind(2, id);
        while (q.executeStep()) out.push_back(readRow(q));
        return out;
    }

    QString savedDataHome_;
    ScopedVirtualClock clock_;
    FakeCloud cloud_;
    QString uid_;
};

TEST_F(AttachmentSyncEndToEnd, AWordDocumentIsReadSyncedAndReadBackByASecondDevice) {
    if (!QFile::exists(kExample)) GTEST_SKIP() << "corpus not set up";
    QTemporaryDir files;
    const QString path = files.filePath("example.docx");
    ASSERT_TRUE(QFile::copy(kExample, path));

    // The first device: the file is attached to the session and read.
    Device first;
    start(first);
    auto &service = registry().get<AttachmentService>();
    const QList<AddFileOutcome> added = rozi::test::runTaskAdvancing(service.addSessionFiles({path}, kSession), [&] { step(); });
    ASSERT_EQ(added, QList<AddFileOutcome>{AddFileOutcome::added});
    std::map<std::string, Row> stored;
    ASSERT_TRUE(waitFor([&] {
        stored = rows();
        return stored.size() == 1 && stored.begin()->second["status"] == "ready";
    })) << (stored.empty() ? "no row" : stored.begin()->second["status"]);
    const Row row = stored.begin()->second;
    const std::string id = row.at("id");
    EXPECT_EQ(row.at("display_name"), "example.docx");
    EXPECT_EQ(row.at("local_path"), uid_.toStdString() + "/" + id + ".docx");
    const std::vector<Row> passages = chunks(id);
    ASSERT_FALSE(passages.empty());
    std::set<std::string> locators;
    for (const Row &c : passages) locators.insert(c.at("locator"));
    EXPECT_TRUE(locators.count("Title 1") && locators.count("Title 2")) << passages.front().at("locator");

    // The registered upload: the cloud document names one text page of a new revision.
    auto &sync = registry().get<AttachmentSync>();
    rozi::test::runTaskAdvancing(sync.pushPending(uid_), [&] { step(); });
    const QString documentPath = "users/" + uid_ + "/attachments/" + QString::fromStdString(id);
    const std::optional<firebase::Map> document = cloud_.document("(default)", documentPath);
    ASSERT_TRUE(document) << documentPath.toStdString();
    EXPECT_EQ(document->size(), 22) << document->keys().join(", ").toStdString();
    const QString revision = document->value(u"chunkRevision").toString();
    EXPECT_FALSE(QUuid::fromString(revision).isNull()) << revision.toStdString();
    EXPECT_EQ(document->value(u"chunkPageFormat").toString(), "revision");
    EXPECT_EQ(document->value(u"chunkPageCount").toInteger(), 1);
    EXPECT_TRUE(cloud_.document("(default)", "users/" + uid_ + "/attachment_chunk_pages/text_" + QString::fromStdString(id) + "_" + revision + "_0"))
        << cloud_.documentPaths("(default)").join("\n").toStdString();
    const Row pushed = rows().at(id);
    EXPECT_EQ(pushed.at("dirty"), "0");
    leave();

    // The second device, another home with the same account: the session's files come from the cloud.
    Device second;
    start(second);
    auto &theirs = registry().get<AttachmentSync>();
    EXPECT_TRUE(rozi::test::runTaskAdvancing(theirs.hydrateSession(uid_, kSession), [&] { step(); }));
    const std::map<std::string, Row> read = rows();
    ASSERT_EQ(read.size(), 1u);
    const Row copy = read.begin()->second;
    EXPECT_TRUE(copy.at("local_path").empty()) << "the original stays on the device that has it";
    for (const auto &[column, value] : pushed) {
        if (column == "local_path") continue;
        EXPECT_EQ(copy.at(column), value) << column;
    }
    EXPECT_EQ(chunks(id), passages);

    // Within 30 s another opening asks the cloud nothing; after them it reads again.
    // (Only the attachments' documents and pages count: the App's other listeners poll meanwhile.)
    int requests = 0;
    cloud_.setRequestObserver([&](const firebase::fake::RecordedRequest &r) {
        if (r.path.contains("attachment") || r.body.contains("attachment")) ++requests;
    });
    clock_->advance(29s);
    for (int i = 0; i < 5; ++i) rozi::test::processEventsFor(2ms);
    EXPECT_TRUE(rozi::test::runTaskAdvancing(theirs.hydrateSession(uid_, kSession), [&] { step(); }));
    for (int i = 0; i < 5; ++i) rozi::test::processEventsFor(2ms);
    EXPECT_EQ(requests, 0);
    clock_->advance(2s);
    EXPECT_TRUE(rozi::test::runTaskAdvancing(theirs.hydrateSession(uid_, kSession), [&] { step(); }));
    EXPECT_GT(requests, 0);
    cloud_.setRequestObserver(nullptr);

    // The keyword index is built on the first search and then finds the document.
    auto &store = registry().get<AttachmentStore>();
    const QStringList ids{QString::fromStdString(id)};
    EXPECT_FALSE(rozi::test::runTaskAdvancing(store.ftsCandidates(uid_, ids, {"title"}), [&] { step(); }))
        << "no candidates right after start";
    std::optional<QList<AttachmentStore::Candidate>> candidates;
    ASSERT_TRUE(waitFor([&] {
        candidates = rozi::test::runTaskAdvancing(store.ftsCandidates(uid_, ids, {"title"}), [&] { step(); });
        return candidates.has_value();
    }));
    ASSERT_FALSE(candidates->isEmpty());
    EXPECT_EQ(candidates->front().attachmentId, QString::fromStdString(id));
}

}  // namespace
