/*
 * Puts the process-wide services of the gateway into a known state for one test and takes them out
 * again afterwards. SetUp signs a user in, points both regional URLs at the fake and installs
 * lambdas that read the fixture's members when called, so a test can still change a value such as
 * region_ after SetUp. Requests then flow from the gateway through those services to the fake,
 * where the route of a path decides the answer. TearDown must clear what SetUp installed, because
 * the services hold pointers into the fixture.
 */
#pragma once

// A signed-in device against the loopback cloud fake, with the cloud proxy's two regional
// endpoints on it, the AI choice loaded as cloud, and helpers to start tasks that the test drives
// while the fake writes its streamed answers.
#include <QTcpServer>

#include <memory>

#include "features/assistant/ai_processing_controller.h"
#include "fake_stream.h"
#include "runtime/service_registry.h"
#include "platform/firebase/cloud_fixture.h"
#include "runtime/preferences_store.h"
#include "features/assistant/firebase_proxy_service.h"
#include "core/config/deployment_config.h"
#include "features/assistant/llm_service.h"
#include "features/local_ai/local_generation_route.h"
#include "core/config/settings.h"

namespace llm_test {

// One piece of a streamed answer, as {"choices":[{"delta":{"content":"..."}}]}. This is the JSON
// alone; a test that writes raw bytes adds the "data: " framing itself.
inline QByteArray deltaChunk(const QString &text) {
    nlohmann::json chunk = {{"choices", nlohmann::json::array({{{"delta", {{"content", text.toStdString()}}}}})}};
    return QByteArray::fromStdString(chunk.dump());
}

template <typename T>
using Started = rozi::test::Started<T>;

// Returns while the task is still running, so the test can move the clock or write chunks before
// it calls finish().
template <typename T>
std::unique_ptr<Started<T>> start(QCoro::Task<T> task) {
    return rozi::test::startTask(std::move(task));
}

// A task with nothing to do, for callbacks that must return one.
inline QCoro::Task<void> done() { co_return; }

class GatewayFixture : public firebase::testing::CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        prefs_ = std::make_unique<PreferencesStore>(dir_.path() + QStringLiteral("/prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        app_ = client();
        uid_ = signIn(*app_, QStringLiteral("ann@example.com"));
        DeploymentConfig config = DeploymentConfig::builtIn();
        // Both regions use the same function name and differ in path, which is how a test tells
        // which one was called.
        config.httpFunctionsDefault[QStringLiteral("proxyPortkeyHttp")] = usUrl();
        config.httpFunctionsEu[QStringLiteral("proxyPortkeyHttp")] = euUrl();
        DeploymentConfig::setCurrent(config);
        ProxyEnvironment env;
        env.app = [this] { return app_.get(); };
        env.signedInUid = [this]() -> std::optional<QString> {
            const auto user = app_->auth().currentUser();
            return user ? std::optional<QString>(user->uid) : std::nullopt;
        };
        env.idToken = [this]() -> QCoro::Task<QString> { return app_->auth().getIdToken(); };
        // Any other uid has no known region.
        env.storageRegionForUid = [this](const QString &uid) -> std::optional<DataProtectionRegion> {
            return uid == uid_ ? std::optional(region_) : std::nullopt;
        };
        FirebaseProxyServiceBase::setEnvironment(env);
        // The registry owns the controller; controller_ is a plain pointer and is invalid after
        // removeAll().
        controller_ = registry().put(std::make_unique<AiProcessingController>(
            [this] {
                ++cancellations_;
                return done();
            },
            [](QString, bool) { return done(); }));
        controller_->setPreferencesStore(prefs_.get());
        LLMService::setAppServices({.processing = controller_});
        LLMService::setLocalRoute(&localRoute_);
        // Looks the controller up at each call, so it answers "unknown" instead of using a stale
        // pointer once the registry is empty.
        Settings::instance().setAiProcessingProbe([]() -> std::optional<AiProcessingState> {
            auto *c = registry().find<AiProcessingController>();
            if (!c) return std::nullopt;
            return AiProcessingState{c->isAuthorized(), c->mode()};
        });
        // Granting permission for the signed-in uid is what switches the mode to Cloud; the tests
        // rely on that start.
        run(controller_->acceptPermission(AiPermissionRecord{true, uid_}));
        ASSERT_EQ(controller_->mode(), AiProcessingMode::Cloud);
    }

    void TearDown() override {
        // The gateway's services refer to the controller, so they are cleared before the registry
        // destroys it.
        LLMService::setAppServices({});
        LLMService::setLocalRoute(nullptr);
        registry().removeAll();
        Settings::instance().setAiProcessingProbe({});
        LLMService::setProviderBackend(QStringLiteral("vertex"), {});
        LLMService::setProviderBackend(QStringLiteral("local"), {});
        FirebaseProxyServiceBase::setEnvironment({});
        DeploymentConfig::resetToBuiltIn();
        PreferencesStore::setInstance(nullptr);
    }

    QString usUrl() const { return cloud_.origin().toString() + QStringLiteral("/us-central1/proxyPortkeyHttp"); }
    QString euUrl() const { return cloud_.origin().toString() + QStringLiteral("/europe-west3/proxyPortkeyHttp"); }
    static QString usPath() { return QStringLiteral("/us-central1/proxyPortkeyHttp"); }
    static QString euPath() { return QStringLiteral("/europe-west3/proxyPortkeyHttp"); }

    // A loopback URL where nothing listens (the connection is refused).
    static QString refusedUrl() {
        // Port 0 lets the system pick a free port. It is closed again before the URL is returned,
        // so nothing accepts there.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("http://127.0.0.1:%1/proxyPortkeyHttp").arg(port);
    }
    void setProxyUrls(const QString &us, const QString &eu) {
        // Starts from the current configuration so that its other entries survive.
        DeploymentConfig config = DeploymentConfig::current();
        config.httpFunctionsDefault[QStringLiteral("proxyPortkeyHttp")] = us;
        config.httpFunctionsEu[QStringLiteral("proxyPortkeyHttp")] = eu;
        DeploymentConfig::setCurrent(config);
    }

    // Runs a started task to its end, moving virtual time by `step` between turns.
    template <typename T>
    void finish(Started<T> &s, std::chrono::milliseconds step = std::chrono::milliseconds(0)) {
        // With a step of zero the virtual clock stands still, so a task waiting for a timer ends
        // only if the test has advanced the clock itself.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            if (step.count() > 0) clock_->advance(step);
            return s.done();
        }));
    }

    std::unique_ptr<PreferencesStore> prefs_;
    // The gateway's local route as start-up installs it.
    LocalDispatchGenerationRoute localRoute_{LocalLlmDispatch::instance()};
    std::unique_ptr<firebase::FirebaseApp> app_;
    QString uid_;
    DataProtectionRegion region_ = DataProtectionRegion::Us;
    AiProcessingController *controller_ = nullptr;
    int cancellations_ = 0;
};

}  // namespace llm_test
