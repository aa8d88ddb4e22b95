// The search model fetched without asking (over a loopback model server, in virtual time) and the
// end-of-session file-context hook: which files count as in play, and the recommendation that this
// platform never shows.
#include "core/config/platform_init.h"
#include "features/attachments/embedding_power.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/file_context_prompt_service.h"
#include "features/attachments/search_model_auto_download.h"
#include "features/local_ai/ports.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"

#include "attachment_store_fixture.h"
#include "fake_model_server.h"
#include "scripted_embedding_runtime.h"
#include "support/attachment_store_twin.h"
#include "support/run_task.h"
#include "support/embedding_environment.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSslConfiguration>

using namespace std::chrono_literals;
using rozi::test::runTask;
using rozi::test::spinUntil;

namespace {

const QByteArray kModel = QByteArray("GGUF") + QByteArray(60, 'm');

// Real time for the loopback transfer to answer, without moving virtual time.
void settle(std::chrono::milliseconds wait = 300ms) { rozi::test::processEventsFor(wait); }

// The fixture is the download's account, live session and conditions, scripted by its fields.
struct AutoDownloadFixture : attachments::SignedInAccount, attachments::LiveSessionActivity, SearchModelAutoDownload::DownloadConditions {
    ScopedVirtualClock clock;
    rozi::test::AttachmentStoreFixture files;
    QTemporaryDir dir;
    PreferencesStore prefs{dir.filePath("prefs.json")};
    std::optional<rozi::test::TestCertificate> cert = rozi::test::makeTestCertificate();
    std::unique_ptr<FakeModelServer> server;
    std::unique_ptr<EmbeddingService> embeddings;
    std::unique_ptr<SearchModelAutoDownload> download;
    std::optional<QString> user = QStringLiteral("u1");
    bool busy = false;
    bool dismissed = false;
    std::optional<SearchModelAutoDownload::SpaceCheck> space = SearchModelAutoDownload::SpaceCheck{true, 1000};
    std::function<void()> duringDiskCheck;
    std::function<void()> userChanged;
    std::function<void()> sessionChanged;

    AutoDownloadFixture() {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(cert->certificate);
        QSslConfiguration::setDefaultConfiguration(tls);
        server = std::make_unique<FakeModelServer>(cert->certificate, cert->key);
        FakeModelServer::File model;
        model.body = kModel;
        model.etag = "\"e1\"";
        server->setFile("/pinned/model.gguf", model);
        ChannelRegistry::instance().setSyncMethodHandler(EmbeddingDevicePolicy::kChannel, [](const QString &m, const QVariant &) {
            return m == "snapshot" ? QVariant(QVariantMap{{"unmetered", true}}) : QVariant(true);
        });
        // The host's network events: none come, and the stream stays open.
        ChannelRegistry::StreamHandler events;
        events.onListen = [](const QVariant &, std::shared_ptr<EventSink>) {};
        ChannelRegistry::instance().setStreamHandler(EmbeddingDevicePolicy::kEvents, events);
        EmbeddingCatalogEntry entry;
        entry.url = server->url("/pinned/model.gguf");
        entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(kModel, QCryptographicHash::Sha256).toHex());
        entry.sizeBytes = kModel.size();
        EmbeddingNeighboursTwin::Script env = rozi::test::embeddingEnvironment(entry);
        env.connectionKinds = [] { return QStringList{"ethernet"}; };
        env.store = [this] { return files.store.get(); };
        embeddings = std::make_unique<EmbeddingService>(
            std::move(env), rozi::test::embeddingPlatform(&prefs, dir.filePath("models"), [] { return std::make_shared<ScriptedEmbeddingRuntime>(); }));
        files.addSession("u1", "s1");
        files.addSession("u2", "s2");
        make();
    }
    ~AutoDownloadFixture() {
        download.reset();
        embeddings.reset();
        ChannelRegistry::instance().clear();
    }

    // A new run of the App: a fresh automatic download service over the same preferences.
    void make() {
        download = std::make_unique<SearchModelAutoDownload>(SearchModelAutoDownload::Collaborators{
            .embeddings = *embeddings, .store = *files.store, .preferences = prefs, .account = *this, .session = *this, .conditions = *this});
        download->start();
    }

    std::optional<QString> currentUserId() const override { return user; }
    QMetaObject::Connection observeUser(QObject *, std::function<void()> changed) override {
        userChanged = std::move(changed);
        return QMetaObject::Connection();
    }
    bool idle() const override { return !busy; }
    bool ownsMachine() const override { return busy; }
    QList<QMetaObject::Connection> observe(QObject *, std::function<void()> changed) override {
        sessionChanged = std::move(changed);
        return QList<QMetaObject::Connection>{QMetaObject::Connection()};
    }
    bool promptDismissed() const override { return dismissed; }
    std::optional<SearchModelAutoDownload::SpaceCheck> checkSpace(QString, QString) const override {
        if (duringDiskCheck) duringDiskCheck();
        return space;
    }

    void attachFile(const QString &id, const QString &mime = QStringLiteral("text/plain"), const QString &session = QStringLiteral("s1"),
                    const QString &uid = QStringLiteral("u1")) {
        ContextAttachment a = files.attachment(id, session, AttachmentParentKind::session, id, uid);
        a.mimeType = mime;
        ASSERT_EQ(runTask(files.store->insertNew(a)), AttachmentInsertResult::inserted);
        if (uid == QLatin1String("u1")) files.extract(id, {2});
    }

    std::size_t modelRequests() const {
        std::size_t n = 0;
        for (const auto &r : server->requests())
            if (r.method == "GET") ++n;
        return n;
    }
    void advance(Clock::Duration by) {
        clock->advance(by);
        settle(50ms);
    }
    bool downloaded() {
        return spinUntil([this] { return embeddings->hasModelFile() && !download->isEvaluating(); }, 10s);
    }
};

}  // namespace

TEST(SearchModelAutoDownload, AnAccountWithFilesGetsTheModelSixtySecondsAfterItIsSeenNotBefore) {
    AutoDownloadFixture f;
    f.attachFile("a1");
    f.advance(59s);
    EXPECT_EQ(f.modelRequests(), 0u);
    f.advance(1s);
    ASSERT_TRUE(f.downloaded());
    EXPECT_EQ(f.modelRequests(), 1u);
    EXPECT_EQ(f.embeddings->downloadState(), EmbeddingDownloadState::downloaded);
    EXPECT_TRUE(QFile::exists(QDir(f.embeddings->modelsDirectory()).filePath("model.gguf")));
}

TEST(SearchModelAutoDownload, NothingIsFetchedWithoutAReasonOrRoomOrWhileBusy) {
    struct Case {
        const char *name;
        std::function<void(AutoDownloadFixture &)> arrange;
    };
    const Case cases[] = {
        {"no attachments", [](AutoDownloadFixture &) {}},
        {"only a session photo", [](AutoDownloadFixture &f) { f.attachFile("p1", "image/png"); }},
        {"the recommendation was declined",
         [](AutoDownloadFixture &f) {
             f.attachFile("a1");
             f.dismissed = true;
         }},
        {"345 MB free though the checker found it enough",
         [](AutoDownloadFixture &f) {
             f.attachFile("a1");
             f.space = SearchModelAutoDownload::SpaceCheck{true, 345};
         }},
        {"349 MB free, short of the checker's 350",
         [](AutoDownloadFixture &f) {
             f.attachFile("a1");
             f.space = SearchModelAutoDownload::SpaceCheck{false, 349};
         }},
        {"free space unknown",
         [](AutoDownloadFixture &f) {
             f.attachFile("a1");
             f.space.reset();
         }},
        {"a session owns the machine",
         [](AutoDownloadFixture &f) {
             f.attachFile("a1");
             f.busy = true;
         }},
        {"the account changes during the disk check",
         [](AutoDownloadFixture &f) {
             f.attachFile("a1");
             f.attachFile("b1", "text/plain", "s2", "u2");
             f.duringDiskCheck = [&f] { f.user = QStringLiteral("u2"); };
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AutoDownloadFixture f;
        c.arrange(f);
        f.advance(61s);
        settle();
        if (f.duringDiskCheck) {
            f.duringDiskCheck = {};
            if (f.userChanged) f.userChanged();
            f.advance(30s);  // the new account's own delay has not run out
        }
        EXPECT_EQ(f.modelRequests(), 0u);
        EXPECT_FALSE(f.embeddings->hasModelFile());
        EXPECT_EQ(f.embeddings->downloadState(), EmbeddingDownloadState::idle);
    }
}

// The platform gate decides, not the services: on a machine it refuses on-device embedding (an
// Intel Mac), an account with files gets no model, automatically or when asked.
TEST(SearchModelAutoDownload, OnAMachineWithoutOnDeviceEmbeddingNoModelIsFetched) {
    PlatformInit::setAppleSilicon(false);
    struct Restore {
        ~Restore() { PlatformInit::setAppleSilicon(true); }
    } restore;
    AutoDownloadFixture f;
    f.attachFile("a1");
    f.advance(61s);
    settle();
    EXPECT_EQ(f.modelRequests(), 0u);
    EXPECT_FALSE(f.embeddings->catalogEntry());
    EXPECT_FALSE(runTask(f.embeddings->downloadModelForDevice("u1")));
    EXPECT_EQ(f.modelRequests(), 0u);
    EXPECT_FALSE(f.embeddings->hasModelFile());
}

TEST(SearchModelAutoDownload, ALargeTopicChatCallsForTheModelWithoutFilesAndIsRememberedAcrossRuns) {
    AutoDownloadFixture f;
    f.advance(61s);
    EXPECT_EQ(f.modelRequests(), 0u) << "no files, no large topic chat";
    f.download->noteBigTopicChat();
    ASSERT_TRUE(f.downloaded());
    EXPECT_EQ(f.prefs.getBool(SearchModelAutoDownload::searchModelBigTopicKeyFor("u1")), true);

    // The flag outlives the run: with no files and no new note, a fresh run fetches the model 60 s
    // after it sees the account.
    AutoDownloadFixture g;
    g.prefs.setBool(SearchModelAutoDownload::searchModelBigTopicKeyFor("u1"), true);
    g.advance(60s);
    ASSERT_TRUE(g.downloaded());
}

TEST(SearchModelAutoDownload, ASessionStartCancelsItsDownloadAndIdlenessRestartsIt) {
    AutoDownloadFixture f;
    f.attachFile("a1");
    f.server->file("/pinned/model.gguf").stallAt = 10;
    f.advance(60s);
    ASSERT_TRUE(spinUntil([&f] { return f.embeddings->downloadState() == EmbeddingDownloadState::downloading; }, 10s));
    f.busy = true;
    f.sessionChanged();
    ASSERT_TRUE(spinUntil([&f] { return !f.embeddings->isAcquiring() && !f.download->isEvaluating(); }, 10s));
    EXPECT_FALSE(f.embeddings->hasModelFile());
    EXPECT_FALSE(f.download->userStopped()) << "its own cancel is not the user's";

    f.server->file("/pinned/model.gguf").stallAt.reset();
    f.busy = false;
    f.sessionChanged();
    ASSERT_TRUE(f.downloaded());
}

// Leaving the account mid-transfer ends the download quietly: it is not taken for the user's stop,
// nothing is kept, and the next account gets its own download after its own delay.
TEST(SearchModelAutoDownload, LeavingTheAccountDuringTheDownloadCancelsItAndTheNextAccountGetsItsOwn) {
    struct Case {
        const char *name;
        std::function<void(AutoDownloadFixture &)> leave;
    };
    const Case cases[] = {
        {"another account signs in",
         [](AutoDownloadFixture &f) {
             f.user = QStringLiteral("u2");
             f.userChanged();
         }},
        // The sign-out resets the automatic download before the embedding service.
        {"sign-out, then another account",
         [](AutoDownloadFixture &f) {
             runTask(f.download->resetUserData());
             runTask(f.embeddings->resetUserData());
             f.user.reset();
             f.userChanged();
             f.embeddings->resumeForRun({});
             f.user = QStringLiteral("u2");
             f.userChanged();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AutoDownloadFixture f;
        f.attachFile("a1");
        // The second account calls for the model through a large topic chat of an earlier run.
        f.prefs.setBool(SearchModelAutoDownload::searchModelBigTopicKeyFor("u2"), true);
        f.server->file("/pinned/model.gguf").stallAt = 10;
        f.advance(60s);
        ASSERT_TRUE(spinUntil([&f] { return f.embeddings->downloadState() == EmbeddingDownloadState::downloading; }, 10s));
        c.leave(f);
        ASSERT_TRUE(spinUntil([&f] { return !f.embeddings->isAcquiring() && !f.download->isEvaluating(); }, 10s));
        EXPECT_FALSE(f.download->userStopped());
        EXPECT_FALSE(f.embeddings->hasModelFile());
        EXPECT_FALSE(QFile::exists(QDir(f.embeddings->modelsDirectory()).filePath("model.gguf")));
        EXPECT_EQ(f.embeddings->downloadState(), EmbeddingDownloadState::idle);

        f.server->file("/pinned/model.gguf").stallAt.reset();
        const std::size_t before = f.modelRequests();
        f.advance(59s);
        EXPECT_EQ(f.modelRequests(), before) << "the new account waits its own 60 s";
        f.advance(1s);
        EXPECT_TRUE(f.downloaded());
    }
}

TEST(SearchModelAutoDownload, AUserWhoStopsTheDownloadKeepsItOffUntilTheAppRestartsEvenAcrossAccounts) {
    AutoDownloadFixture f;
    f.attachFile("a1");
    // The fixture extracts files for u1 only: u2 calls for the model through a large topic chat.
    f.prefs.setBool(SearchModelAutoDownload::searchModelBigTopicKeyFor("u2"), true);
    f.server->file("/pinned/model.gguf").stallAt = 10;
    f.advance(60s);
    ASSERT_TRUE(spinUntil([&f] { return f.embeddings->downloadState() == EmbeddingDownloadState::downloading; }, 10s));
    f.embeddings->cancelDownload();  // the user, from the status element
    ASSERT_TRUE(spinUntil([&f] { return !f.embeddings->isAcquiring() && !f.download->isEvaluating(); }, 10s));
    EXPECT_TRUE(f.download->userStopped());
    const std::size_t before = f.modelRequests();

    f.server->file("/pinned/model.gguf").stallAt.reset();
    f.sessionChanged();
    f.user = QStringLiteral("u2");
    f.userChanged();
    f.advance(61s);
    settle();
    EXPECT_EQ(f.modelRequests(), before);
    EXPECT_FALSE(f.embeddings->hasModelFile());

    f.user = QStringLiteral("u1");
    f.make();  // the next run of the App
    f.advance(60s);
    ASSERT_TRUE(f.downloaded());
}

// ---- the end-of-session hook

namespace {

// The hook's account, topics, company contexts and live session, scripted by their fields.
struct PromptNeighbours : attachments::SignedInAccount,
                          attachments::SessionTopicFiles,
                          attachments::CompanyContextVisibility,
                          attachments::LiveSessionActivity {
    std::optional<QString> user = QStringLiteral("u1");
    std::optional<QString> topicOfSession;
    std::function<void()> onTopicLookup;
    QStringList companyContexts;
    QString organisation = QStringLiteral("o1");
    bool idleNow = true;

    std::optional<QString> currentUserId() const override { return user; }
    QMetaObject::Connection observeUser(QObject *, std::function<void()>) override { return {}; }
    QCoro::Task<std::optional<QString>> topicFileParentIdForSession(QString) override {
        const std::optional<QString> topic = topicOfSession;
        if (onTopicLookup) onTopicLookup();
        co_return topic;
    }
    std::optional<QStringList> shownContextIds() const override { return std::optional<QStringList>(companyContexts); }
    QString organisationId() const override { return organisation; }
    bool idle() const override { return idleNow; }
    bool ownsMachine() const override { return !idleNow; }
    QList<QMetaObject::Connection> observe(QObject *, std::function<void()>) override { return {}; }

    FileContextPromptService::Collaborators over(AttachmentStore &store, EmbeddingService *embeddings) {
        return FileContextPromptService::Collaborators{
            .store = store, .embeddings = embeddings, .account = *this, .topics = *this, .companyContexts = *this, .session = *this};
    }
};

struct PromptFixture : PromptNeighbours {
    rozi::test::AttachmentStoreFixture files;
    std::unique_ptr<FileContextPromptService> service;

    PromptFixture() {
        files.addSession("u1", "s1");
        files.addContext("u1", "c1");
        files.addTopic("u1", "t1");
        files.addOrgContext("u1", "k1");
        service = std::make_unique<FileContextPromptService>(over(*files.store, nullptr));
    }
    void attach(const QString &id, AttachmentParentKind kind, const QString &parent, const QString &mime = QStringLiteral("text/plain"),
                std::optional<QString> org = std::nullopt) {
        ContextAttachment a = files.attachment(id, parent, kind, id);
        a.mimeType = mime;
        if (org) {
            a.ownerScope = AttachmentOwnerScope::org;
            a.orgId = org;
        }
        ASSERT_EQ(runTask(files.store->insertNew(a)), AttachmentInsertResult::inserted);
    }
    bool inPlay() { return runTask(service->filesInPlay(QStringLiteral("c1"), QStringLiteral("s1"))); }
};

}  // namespace

TEST(FileContextPrompt, FilesInPlayCountOnlyUsableFilesOfTheSessionItsContextTopicAndCompany) {
    struct Case {
        const char *name;
        std::function<void(PromptFixture &)> arrange;
        bool want;
    };
    const Case cases[] = {
        {"nothing attached", [](PromptFixture &) {}, false},
        {"a file of the session", [](PromptFixture &f) { f.attach("a1", AttachmentParentKind::session, "s1"); }, true},
        {"only a session photo", [](PromptFixture &f) { f.attach("p1", AttachmentParentKind::session, "s1", "image/png"); }, false},
        {"a removed file",
         [](PromptFixture &f) {
             f.attach("a1", AttachmentParentKind::session, "s1");
             ASSERT_TRUE(runTask(f.files.store->markTombstone("u1", "a1", f.files.clock)));
         },
         false},
        {"a file of the reference context", [](PromptFixture &f) { f.attach("a1", AttachmentParentKind::context, "c1"); }, true},
        {"a file of the session's topic",
         [](PromptFixture &f) {
             f.attach("a1", AttachmentParentKind::topic, "t1");
             f.topicOfSession = "t1";
         },
         true},
        {"the session left the topic during the listing",
         [](PromptFixture &f) {
             f.attach("a1", AttachmentParentKind::topic, "t1");
             f.topicOfSession = "t1";
             f.onTopicLookup = [&f] { f.topicOfSession.reset(); };
         },
         false},
        {"a company file of this organisation",
         [](PromptFixture &f) {
             f.companyContexts = {"k1"};
             f.attach("k", AttachmentParentKind::orgContext, "k1", "application/pdf", "o1");
         },
         true},
        {"a company file of another organisation",
         [](PromptFixture &f) {
             f.companyContexts = {"k1"};
             f.attach("k", AttachmentParentKind::orgContext, "k1", "application/pdf", "o2");
         },
         false},
        {"the company context's own text",
         [](PromptFixture &f) {
             f.companyContexts = {"k1"};
             f.attach("k", AttachmentParentKind::orgContext, "k1", "text/x-rozi-company-context", "o1");
         },
         false},
        {"signed out while listing",
         [](PromptFixture &f) {
             f.attach("a1", AttachmentParentKind::topic, "t1");
             f.topicOfSession = "t1";
             f.onTopicLookup = [&f] { f.user.reset(); };
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PromptFixture f;
        c.arrange(f);
        EXPECT_EQ(f.inPlay(), c.want);
    }
    PromptFixture signedOut;
    signedOut.attach("a1", AttachmentParentKind::session, "s1");
    signedOut.user.reset();
    EXPECT_FALSE(signedOut.inPlay());
}

TEST(FileContextPrompt, MaybeShowRefreshesTheModelFileStateAndNeverRecommendsHere) {
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    EmbeddingCatalogEntry entry;
    entry.url = "https://models.example/pinned/model.gguf";
    entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(kModel, QCryptographicHash::Sha256).toHex());
    entry.sizeBytes = kModel.size();
    const QString models = dir.filePath("models");
    EmbeddingService embeddings(rozi::test::embeddingEnvironment(entry),
                                rozi::test::embeddingPlatform(&prefs, models, [] { return std::make_shared<ScriptedEmbeddingRuntime>(); }));
    AttachmentStore store(AttachmentStoreTwin::Script{});
    PromptNeighbours neighbours;
    neighbours.idleNow = false;
    FileContextPromptService service(neighbours.over(store, &embeddings));

    QDir().mkpath(models);
    QFile file(QDir(models).filePath("model.gguf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kModel);
    file.close();
    EXPECT_FALSE(runTask(service.maybeShow({}, true)));
    EXPECT_FALSE(embeddings.hasModelFile()) << "a running session: nothing is even looked at";

    neighbours.idleNow = true;
    EXPECT_FALSE(runTask(service.maybeShow([] { return false; }, true)));
    EXPECT_FALSE(embeddings.hasModelFile()) << "the place it would open from is gone";
    EXPECT_FALSE(runTask(service.maybeShow({}, true)));
    EXPECT_TRUE(embeddings.hasModelFile()) << "the model-file state was refreshed";
    EXPECT_FALSE(service.isShowing());
}
