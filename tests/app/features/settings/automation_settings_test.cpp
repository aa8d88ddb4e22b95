// API access: the key answer's reading, the request the public API gets (Bearer token and the
// user id) and its failures, and the key generation flow (a confirmation only when a key exists,
// failures as one error toast, the key handed to the view once).
#include "features/settings/api_access.h"
#include "features/settings/automation_settings_model.h"
#include "shell/settings_wiring.h"

#include "core/config/deployment_config.h"
#include "fake_cloud.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"

#include "support/automation_settings_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each row breaks the path to a non-empty text at data.key in a different way. An empty string
// counts as no key, the number 42 is not turned into text, and a top-level key or an array around
// the object does not match. Bytes that are not JSON, or no bytes, give nullopt rather than an
// exception.
TEST(AppSettingsApiAccess, TheKeyComesOnlyFromATextAtDataKey) {
    struct Case {
        QByteArray body;
        std::optional<QString> key;
    } cases[] = {
        {R"({"data":{"key":"rz_123"}})", QString("rz_123")},
        {R"({"data":{"key":""}})", std::nullopt},
        {R"({"data":{"key":42}})", std::nullopt},
        {R"({"data":"rz_123"})", std::nullopt},
        {R"({"key":"rz_123"})", std::nullopt},
        {R"([{"data":{"key":"rz_123"}}])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(api_access::parseGeneratedKey(c.body), c.key) << c.body.toStdString();
    EXPECT_EQ(api_access::mcpUrl("https://api.eu.example"), "https://api.eu.example/mcp");
}

// The built-in placeholders name hosts under ".invalid": the screen then says no address is
// configured instead of offering one that can never answer.
TEST(AppSettingsApiAccess, OnlyARealHttpsAddressCountsAsConfigured) {
    // The host is judged by its last label, whatever its case: "eu.api.rozi.INVALID" and the bare
    // "invalid" are refused, while "api.invalid.example" counts because "invalid" is not at the
    // end there. Plain http is refused even for a host that passes with https.
    const struct {
        const char *url;
        bool configured;
    } cases[] = {
        {"https://api.rozi.example", true},   {"https://api.rozi.invalid", false}, {"https://eu.api.rozi.INVALID", false},
        {"https://invalid", false},           {"http://api.rozi.example", false},  {"", false},
        {"not a url", false},                 {"https://api.invalid.example", true},
    };
    for (const auto &c : cases) EXPECT_EQ(api_access::isConfiguredEndpoint(QString::fromUtf8(c.url)), c.configured) << c.url;
}

// Neither the sign-in token nor a key reaches the log, whatever the answer.
TEST(AppSettingsApiAccess, TheRequestCarriesTheTokenAndTheUserAndFailuresSaySo) {
    // Capturing starts before the cloud and the client exist, so the search at the end covers the
    // whole exchange.
    rozi::test::ScopedLogCapture logs;
    firebase::fake::FakeCloud cloud;
    ASSERT_NE(cloud.start(), 0);
    QList<firebase::fake::RecordedRequest> seen;
    int status = 200;
    QByteArray answer = R"({"data":{"key":"rz_secret"}})";
    // The handler captures status and answer by reference. Assigning to them later changes what
    // the same route replies, with no new registration.
    cloud.setHttpRoute("/keys/generate", [&](const firebase::fake::RecordedRequest &r) {
        seen << r;
        return firebase::fake::HttpReply{status, answer};
    });
    const QString base = cloud.origin().toString();
    const std::shared_ptr<settings_ports::ApiHttps> https = settings_wiring::apiHttps();  // the App's client
    EXPECT_EQ(rozi::test::runTask(api_access::generateApiKey(*https, base, "token-1", "u1")), "rz_secret");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].headers.value("authorization"), "Bearer token-1");
    // The whole object is compared, so an extra field in the body fails the test as much as a
    // wrong user id.
    EXPECT_EQ(QJsonDocument::fromJson(seen[0].body).object(), (QJsonObject{{"userId", "u1"}}));

    // The first four rows fail by status, and 500 expects the number inside the text. The last row
    // succeeds by status but has no key, and that must end in an exception too, not in an empty
    // key.
    struct Case {
        int status;
        QByteArray body;
        const char *message;
    } cases[] = {
        {401, "{}", "Your session has expired. Please sign in again."},
        {403, "{}", "API access is not available for this account."},
        {429, "{}", "Too many requests. Please wait a moment and try again."},
        {500, "{}", "Failed to generate API key (status 500)."},
        {200, R"({"data":{}})", "The answer held no API key."},
    };
    for (const Case &c : cases) {
        status = c.status;
        answer = c.body;
        try {
            rozi::test::runTask(api_access::generateApiKey(*https, base, "token-1", "u1"));
            // Reached only when the call returns normally. Without it a row that throws nothing
            // would pass, because the message is compared only in the handler.
            ADD_FAILURE() << c.status;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The console, and what crash reporting would carry (every level).
    QStringList logged = logs->lines;
    for (const auto &b : logs->breadcrumbs) logged << b.message;
    for (const auto &e : logs->structured) logged << e.message;
    // The key arrives in the first answer, while the token goes out with all six requests, so both
    // the success and the failure paths are searched for it.
    for (const QString &line : logged) {
        EXPECT_FALSE(line.contains(u"rz_secret")) << line.toStdString();
        EXPECT_FALSE(line.contains(u"token-1")) << line.toStdString();
    }
}

// hasKey, confirm and failure are set by the test; questions, toasts and copied are filled in by
// the callbacks. The callbacks keep a plain pointer to it, so it must outlive the model and is
// declared before it.
struct Keys {
    bool hasKey = false;
    bool confirm = false;
    int questions = 0;
    QString failure;
    QStringList toasts;
    QStringList copied;
};

AutomationSettingsTwin::Script scripted(Keys *k) {
    AutomationSettingsTwin::Script e;
    e.apiBaseUrl = [] { return QStringLiteral("https://api.example"); };
    // A lambda coroutine reaches its captures through the closure object, which is not copied into
    // the coroutine frame. k is read in the first statement and the body awaits nothing, so no
    // capture is used after a suspension.
    e.hasActiveApiKey = [k]() -> QCoro::Task<bool> {
        const bool has = k->hasKey;
        co_return has;
    };
    e.generateApiKey = [k]() -> QCoro::Task<QString> {
        // Thrown inside a coroutine, the exception is kept in the task and reaches the model where
        // it awaits the result, not at the call.
        if (!k->failure.isEmpty()) throw std::runtime_error(k->failure.toStdString());
        co_return QStringLiteral("rz_new");
    };
    e.copy = [k](QString text) { k->copied << text; };
    e.successToast = [k](QString t, QString x) { k->toasts << t + "|" + x; };
    // Success and error toasts share one list, so the title before the bar is what tells them
    // apart.
    e.errorToast = [k](QString t, QString x) { k->toasts << t + "|" + x; };
    return e;
}

// The model as the view drives it: the replace question is answered later, through
// answerOverride, as the dialog does.
struct AnsweredAutomation : AutomationSettingsModel {
    explicit AnsweredAutomation(Keys *k) : AutomationSettingsModel(scripted(k)) {
        connect(this, &AutomationSettingsModel::overrideConfirmationRequested, this, [this, k] {
            ++k->questions;
            const bool answer = k->confirm;
            // The queued call waits for the event loop, so the emit returns before answerOverride
            // runs. The answer is copied when the question is asked, and with the model as context
            // object the call is dropped if the model dies first.
            QMetaObject::invokeMethod(this, [this, answer] { answerOverride(answer); }, Qt::QueuedConnection);
        });
    }
};

TEST(AppSettingsApiAccess, AnExistingKeyIsReplacedOnlyAfterConfirmation) {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    struct Case {
        bool hasKey;
        bool confirm;
        int questions;
        int keys;
    } cases[] = {{false, false, 0, 1}, {true, false, 1, 0}, {true, true, 1, 1}};
    // Without a key nothing is asked and one key is made, although confirm is false. With a key
    // there is one question, and the answer decides between no key and one. Fresh Keys and a fresh
    // model start each row's counts at zero.
    for (const Case &c : cases) {
        Keys k;
        k.hasKey = c.hasKey;
        k.confirm = c.confirm;
        AnsweredAutomation m(&k);
        QSignalSpy keys(&m, &AutomationSettingsModel::keyGenerated);
        rozi::test::runTask(m.runKeyGeneration());
        EXPECT_EQ(k.questions, c.questions);
        EXPECT_EQ(keys.count(), c.keys);
        EXPECT_FALSE(m.generating());
        EXPECT_TRUE(k.toasts.isEmpty());
    }
    Keys k;
    k.failure = "Network error. Please check your connection.";
    AnsweredAutomation m(&k);
    QSignalSpy keys(&m, &AutomationSettingsModel::keyGenerated);
    rozi::test::runTask(m.runKeyGeneration());
    EXPECT_EQ(keys.count(), 0);
    EXPECT_FALSE(m.generating());
    // The toast carries a fixed text, and the cause set in k.failure is not expected in it.
    EXPECT_EQ(k.toasts, QStringList{"Error|Failed to generate API key. Please try again."});
    m.copyUrl(m.mcpUrl());
    EXPECT_EQ(k.copied, QStringList{"https://api.example/mcp"});
    EXPECT_EQ(k.toasts.last(), "Success|URL copied to clipboard");
    // The store was installed by plain pointer and is a local here, so it is taken out before it
    // goes out of scope.
    PreferencesStore::setInstance(nullptr);
}

}  // namespace

TEST(AppSettingsApiAccess, NoNeighboursIsRefusedAndBeforeStartUpThereIsNoAccount) {
    EXPECT_THROW(AutomationSettingsModel(std::shared_ptr<AutomationSettingsModel::Neighbours>()), std::invalid_argument);

    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    // The services are static and outlive a test, so they are emptied here rather than taken from
    // whatever ran before.
    AutomationSettingsModel::setAppServices({});
    {
        AutomationSettingsModel m;
        EXPECT_EQ(m.accountObject(), nullptr);
        m.setAutoRecap(true);  // nothing to hand it to
    }
    PreferencesStore::setInstance(nullptr);
}

// The App's neighbours ask the account's region at each read: the address shown after the
// account's region became known is that region's. Start-up may not install no region.
TEST(AppSettingsApiAccess, TheAppsApiAddressIsTheAccountsRegionsAtEachRead) {
    struct ScriptedRegion final : AccountRegion {
        DataProtectionRegion now = DataProtectionRegion::Eu;
        DataProtectionRegion current() override { return now; }
    };
    DeploymentConfig config = DeploymentConfig::builtIn();
    config.apiBaseDefault = QStringLiteral("https://api-default");
    config.apiBaseEu = QStringLiteral("https://api-eu");
    // The configuration is shared by the whole process, so the last line of the test puts the
    // built-in one back.
    DeploymentConfig::setCurrent(config);
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    const auto region = std::make_shared<ScriptedRegion>();
    AutomationSettingsModel::setAppServices({.region = region});
    {
        AutomationSettingsModel m;
        EXPECT_EQ(m.apiBaseUrl(), QStringLiteral("https://api-eu"));
        region->now = DataProtectionRegion::Us;
        EXPECT_EQ(m.apiBaseUrl(), QStringLiteral("https://api-default"));
        EXPECT_EQ(m.mcpUrl(), api_access::mcpUrl(QStringLiteral("https://api-default")));
    }
    // Leaving region out, as {} does on the next line, is accepted, while naming it as nullptr
    // throws. The {} also drops the scripted region, so later tests do not see it.
    EXPECT_THROW(AutomationSettingsModel::setAppServices({.region = nullptr}), std::invalid_argument);
    AutomationSettingsModel::setAppServices({});
    PreferencesStore::setInstance(nullptr);
    DeploymentConfig::resetToBuiltIn();
}
