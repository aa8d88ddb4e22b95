// Processing a finished session again, end to end in the App's own start-up against the loopback
// cloud and its language-model proxy: the retried recap's prompt, the recap e-mail that follows and
// the one sent again carry the session's stored chat, and a conversation text the session holds
// from an earlier version stays in its row and in its cloud document.
#include "shell/dev_sign_in.h"
#include "shell/initialize_app.h"

#include "core/config/deployment_config.h"
#include "features/accounts/app_navigator.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"

#include "fake_cloud.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using firebase::Map;
using firebase::Value;
using firebase::fake::FakeCloud;

namespace {

// Starts the whole App under a virtual clock, with a fake cloud on the loopback answering for
// sign-in, documents, the model proxy and the mailer. SetUp puts the preferences, start-up steps,
// endpoints and Firebase app in place first, because start-up and sign-in run against them. Model
// and mail requests are recorded in two growing lists, so the test compares sizes before and after
// each retry to pick out the new entries. Time passes only when a helper advances the clock, so
// waiting always means stepping the event loop and the clock together.
const QString kEmail = QStringLiteral("ann@example.com");
const QString kPassword = QStringLiteral("Secret-123456");
// The development proxy's answer contains this text, so finding it in a session's cloud document
// shows that the model's reply travelled all the way back.
const QString kCannedRecap = QStringLiteral("A canned recap from the development cloud.");
const QString kMailPath = QStringLiteral("/us-central1/proxyMailerHttp");

// Replaces three start-up steps with tasks that finish at once; the remaining steps keep their
// defaults and really run.
StartupSteps quietSteps() {
    StartupSteps steps = StartupSteps::defaults();
    steps.initializeWindowManager = []() -> QCoro::Task<void> { co_return; };
    steps.setLaunchAtLogin = [](bool) -> QCoro::Task<void> { co_return; };
    steps.initializeRemoteConfig = []() -> QCoro::Task<void> { co_return; };
    return steps;
}

class SessionRetryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        prefs_->setBool("isFirstTime", false);
        // Sync is on because the test waits for the new recap to appear in the session's cloud
        // document.
        prefs_->setBool("cloudSyncEnabled", true);
        StartupSteps::install(quietSteps());

        ASSERT_NE(cloud_.start(), 0);
        cloud_.installDevelopmentFunctions();
        // Each proxied request arrives as one line of JSON and is kept parsed, so that it can
        // later be filtered by its intent.
        cloud_.installDevelopmentProxy([this](const QByteArray &line) { proxyLines_.push_back(nlohmann::json::parse(line.toStdString())); });
        // The mail function records each e-mail it is asked to send and reports it sent.
        cloud_.setHttpRoute(kMailPath, [this](const firebase::fake::RecordedRequest &r) {
            mails_ << QString::fromUtf8(r.body);
            return firebase::fake::HttpReply{200, R"({"success":true})"};
        });
        DeploymentConfig config = DeploymentConfig::builtIn();
        // The endpoints are built from the cloud's origin, so the cloud has to be started first.
        // Both the default and the European tables are redirected, which keeps model and mail
        // requests on the loopback whichever region is chosen.
        config.httpFunctionsDefault[QStringLiteral("proxyPortkeyHttp")] = cloud_.origin().toString() + "/us-central1/proxyPortkeyHttp";
        config.httpFunctionsEu[QStringLiteral("proxyPortkeyHttp")] = cloud_.origin().toString() + "/europe-west3/proxyPortkeyHttp";
        config.httpFunctionsDefault[QStringLiteral("proxyMailerHttp")] = cloud_.origin().toString() + kMailPath;
        config.httpFunctionsEu[QStringLiteral("proxyMailerHttp")] = cloud_.origin().toString() + kMailPath;
        DeploymentConfig::setCurrent(config);

        // The uid returned here is part of the path of the two documents below, so the account has
        // to be created before them.
        uid_ = cloud_.createUser(kEmail, kPassword, {}, QStringLiteral("Ann"));
        cloud_.putDocument("(default)", "routing/" + uid_, Map{{"region", Value(QStringLiteral("us"))}});
        cloud_.putDocument("(default)", "users/" + uid_,
                           Map{{"email", Value(kEmail)},
                               {"name", Value(QStringLiteral("Ann"))},
                               {"onboardingCompleted", Value(true)},
                               {"preferredLanguage", Value(QStringLiteral("en"))},
                               {"autoRecapEnabled", Value(true)}});
        // One in-memory keychain serves both as the process-wide storage and as the auth's own, so
        // the two share what is stored.
        SecureStorage::setInstance(&keychain_);
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.path()));
        app_->auth().setSecureStorage(&keychain_);
        firebase::FirebaseApp::setInstance(app_.get());
    }
    void TearDown() override {
        AppNavigator::instance().setReady(false);
        // Virtual time moves on by a minute while the services still exist, so work that falls due
        // within it does not run after they are gone.
        clock_->advance(std::chrono::minutes(1));
        registry().removeAll();
        // These instances are plain pointers to members of the fixture, so they are cleared before
        // the members are destroyed, and only after the services that use them have been removed.
        firebase::FirebaseApp::setInstance(nullptr);
        SecureStorage::setInstance(nullptr);
        StartupSteps::resetToDefaults();
        DeploymentConfig::resetToBuiltIn();
        PreferencesStore::setInstance(nullptr);
    }
    // Advances both kinds of time. Loopback replies arrive through the real event loop, while the
    // App's own delays elapse only on the virtual clock, so a step that moved just one of them
    // could leave a retry hanging.
    void step() {
        rozi::test::processEventsFor(2ms);
        clock_->advance(20ms);
    }
    // Steps before each check of the condition and returns whether it came true. Fifty rounds cost
    // about 100 ms of real time and move the App's clock on by a full second.
    bool waitFor(const std::function<bool()> &condition) {
        return rozi::test::spinUntil([&] {
            step();
            return condition();
        });
    }
    void startSignedIn() {
        // The services that the later calls look up in the registry exist only once this task has
        // finished.
        rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
        AppNavigator::instance().setReady(true);
        ASSERT_TRUE(rozi::test::runTaskAdvancing(signInDevAccount({kEmail, kPassword}), [&] { step(); }));
        // The permission is recorded for this uid, so it follows the sign-in, and it is in place
        // before a retry asks the model for anything.
        rozi::test::runTaskAdvancing(registry().get<AiProcessingController>().acceptPermission(AiPermissionRecord{true, uid_}),
                                     [&] { step(); });
    }
    // A finished session of this account, its row here and its cloud document, both holding
    // `conversations` as the text an earlier version kept the chat in.
    qint64 storeFinishedSession(const QString &cloudId, const QString &conversations) {
        SQLite::Database &db = registry().get<SessionHistoryController>().database();
        SQLite::Statement insert(db,
                                 "INSERT INTO sessions (user_id, firestore_id, date, duration, transcript, conversations, title, "
                                 "session_type, cloud_upload_allowed) VALUES (?, ?, '2026-03-02T09:00:00.000', 12, ?, ?, "
                                 "'Budget review', 'business_meetings', 1)");
        insert.bind(1, uid_.toStdString());
        insert.bind(2, cloudId.toStdString());
        // The transcript mentions the deck but neither its owner nor the question about it. Those
        // words in a prompt or an e-mail can therefore only come from the conversation text.
        insert.bind(3, "Speaker 1: Let's go through the budget.\nSpeaker 2: I will send the deck tomorrow.");
        insert.bind(4, conversations.toStdString());
        insert.exec();
        const qint64 id = db.getLastInsertRowid();
        // The document starts without a recap field, so a recap found there later was written by
        // the retry.
        cloud_.putDocument("(default)", "users/" + uid_ + "/sessions/" + cloudId,
                           Map{{"userId", Value(uid_)},
                               {"title", Value(QStringLiteral("Budget review"))},
                               {"transcript", Value(QStringLiteral("Speaker 1: Let's go through the budget."))},
                               {"conversations", Value(conversations)},
                               {"duration", Value(12)},
                               {"cloudSyncEnabled", Value(true)}});
        return id;
    }
    // A missing row gives a marker text instead of an empty string, so a deleted row cannot be
    // mistaken for one whose text was emptied.
    QString rowConversations(qint64 id) {
        SQLite::Statement q(registry().get<SessionHistoryController>().database(), "SELECT conversations FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        return q.executeStep() ? QString::fromStdString(q.getColumn(0).getString()) : QStringLiteral("<no row>");
    }
    std::optional<Map> cloudSession(const QString &cloudId) const {
        return cloud_.document("(default)", "users/" + uid_ + "/sessions/" + cloudId);
    }
    // Returns the bodies of the summary requests so far, oldest first; a request with another
    // intent or none is skipped. The bodies are dumped as JSON, where a line break becomes an
    // escape sequence, so callers search for the question and the answer separately and not for
    // the two-line text.
    QStringList summaryPrompts() const {
        QStringList out;
        for (const nlohmann::json &line : proxyLines_)
            if (line.value("intent", std::string()) == "summary") out << QString::fromStdString(line["body"].dump());
        return out;
    }

    // Declared first and therefore destroyed last, so the virtual clock is still in place while
    // the other members go.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    FakeCloud cloud_;
    QString uid_;
    InMemorySecureStorage keychain_;
    // Declared after the cloud and the keychain, so it is destroyed before both of them.
    std::unique_ptr<firebase::FirebaseApp> app_;
    std::vector<nlohmann::json> proxyLines_;
    QStringList mails_;
};

// One start of the App for both sessions: each retry runs to its recap e-mail before the next.
TEST_F(SessionRetryEndToEnd, TheRetriedRecapAndItsEmailCarryTheChatAndTheStoredConversationTextStays) {
    startSignedIn();
    auto &controller = registry().get<SessionController>();
    const struct {
        const char *cloudId;
        const char *conversations;
        bool exchanges;  // the text holds question and answer pairs the chat reader finds
    } cases[] = {
        {"s-chat", "Q: Who owns the deck?\nA: Ada owns it.", true},
        {"s-notes", "Ann asked who owns the deck; Ada does.", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cloudId);
        const QString cloudId = QString::fromLatin1(c.cloudId);
        const QString legacy = QString::fromUtf8(c.conversations);
        // The lists keep growing across both sessions, so their sizes are noted before each retry.
        const qsizetype mailsBefore = mails_.size();
        const qsizetype promptsBefore = summaryPrompts().size();
        const qint64 id = storeFinishedSession(cloudId, legacy);

        // The retry's task can finish while its background work is still going on, which is why a
        // separate wait follows.
        rozi::test::runTaskAdvancing(controller.retryPostProcessing(id), [&] { step(); });
        // Idle counters alone could also describe a moment before the follow-up work has begun, so
        // the wait also asks for a new e-mail and for the recap in the cloud document. The
        // document is tested for presence before it is read.
        ASSERT_TRUE(waitFor([&] {
            const auto doc = cloudSession(cloudId);
            return controller.runningFinalizeJobs() == 0 && controller.backgroundChainsInFlight() == 0 &&
                   mails_.size() > mailsBefore && doc && doc->value(u"recap").toString().contains(kCannedRecap);
        })) << "the retry ran to its recap e-mail";

        const QStringList prompts = summaryPrompts();
        // Exactly one summary request and one e-mail are allowed per retry; a repeated request
        // would fail here even if its content were right.
        ASSERT_EQ(prompts.size(), promptsBefore + 1);
        ASSERT_EQ(mails_.size(), mailsBefore + 1);
        if (c.exchanges) {
            EXPECT_TRUE(prompts.back().contains("Who owns the deck?") && prompts.back().contains("Ada owns it."))
                << prompts.back().toStdString();
            EXPECT_TRUE(mails_.back().contains("Who owns the deck?") && mails_.back().contains("Ada owns it."))
                << mails_.back().toStdString();
            // The recap e-mail sent again from the session details carries the chat too.
            nlohmann::ordered_json session{{"id", id},
                                           {"firestore_id", c.cloudId},
                                           {"title", "Budget review"},
                                           {"date", "2026-03-02T09:00:00.000"},
                                           {"duration", 12},
                                           {"recap", "## Overview"},
                                           {"transcript", "Speaker 1: Let's go through the budget."}};
            // The session handed over has no conversations field, so the chat in this e-mail must
            // have been looked up from what is stored for the session.
            rozi::test::runTaskAdvancing(controller.resendRecapEmail(std::move(session)), [&] { step(); });
            // One e-mail came from the retry and one from sending it again, so the last entry is
            // the one sent again.
            ASSERT_EQ(mails_.size(), mailsBefore + 2);
            EXPECT_TRUE(mails_.back().contains("Who owns the deck?") && mails_.back().contains("Ada owns it."))
                << mails_.back().toStdString();
        }
        // The cloud copy is the chat as the reader renders it, which holds the stored text whole;
        // the row keeps its own text.
        EXPECT_TRUE(cloudSession(cloudId)->value(u"conversations").toString().contains(legacy))
            << cloudSession(cloudId)->value(u"conversations").toString().toStdString();
        // The row must match to the character, unlike the cloud copy, which may wrap the text in
        // more. A lost row fails too, because its marker equals neither stored text.
        EXPECT_EQ(rowConversations(id), legacy);
    }
}

}  // namespace
