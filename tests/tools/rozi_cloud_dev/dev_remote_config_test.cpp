// The development cloud's remote configuration holds every key the App's start-up checks, so a
// development run does not read its configuration as a damaged cache on every start.
#include "dev_remote_config.h"

#include "fake_cloud.h"

#include "core/config/remote_config_service.h"
#include "core/config/settings.h"
#include "runtime/clock.h"
#include "runtime/logger.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the same start-up twice. The run without the configuration shows that the check and its log
// line do fire, which gives their absence in the second run its meaning.
TEST(DevelopmentRemoteConfig, EveryCriticalKeyIsServedAndApplied) {
    struct Case {
        const char *name;
        bool served;
    };
    for (const Case &c : {Case{"without the configuration", false}, Case{"with the configuration", true}}) {
        SCOPED_TRACE(c.name);
        ScopedVirtualClock clock;
        rozi::test::ScopedLogCapture logs;
        // A new folder for each case, so the second run can't read a cache file left by the first.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // The same project id is given to the client options below.
        firebase::fake::FakeCloud cloud(QStringLiteral("rozi-dev"));
        ASSERT_NE(cloud.start(), 0);
        if (c.served) cloud.setRemoteConfigValues(developmentRemoteConfig(cloud.origin()));
        const QString base = cloud.origin().toString();
        const QString cache = dir.filePath("remote_config_dev.json");
        // Captures copies, so the factory does not depend on when the service calls it.
        RemoteConfigService service([base, cache] {
            firebase::RemoteConfigOptions o;
            o.baseUrl = base;
            o.projectId = QStringLiteral("rozi-dev");
            o.apiKey = QStringLiteral("local-dev-key");
            o.cacheFile = cache;
            return std::make_unique<firebase::RemoteConfig>(o);
        });
        EXPECT_EQ(rozi::test::runTask(service.fetchAndActivate()), c.served);
        EXPECT_EQ(RemoteConfigStartup::hasCriticalValuesEmpty(service), !c.served);
        EXPECT_EQ(logs->contains(QStringLiteral("possible cache corruption")), !c.served);
        // The unserved case ends here, as it has no fetched values to apply.
        if (!c.served) continue;
        Settings settings;
        RemoteConfigStartup::applyActivatedRemoteConfig(service, settings);
        EXPECT_EQ(settings.remoteLlmApiDefault(), QStringLiteral("portkey"));
        // The address is built from this run's origin, so the model download also goes to the fake
        // cloud.
        EXPECT_EQ(settings.largeModelUrlDesktop(), base + "/models/ggml-large-v3-turbo-q8_0.bin");
    }
}

}  // namespace
