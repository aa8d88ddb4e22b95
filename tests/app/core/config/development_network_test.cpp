#include "core/config/development_network.h"

#include <gtest/gtest.h>

namespace {

// The two variables for one case, put back as they were afterwards.
struct ScopedEnvironment {
    QByteArray network, origin;
    bool hadNetwork, hadOrigin;
    ScopedEnvironment(const char *networkValue, const char *originValue)
        : network(qgetenv("ROZI_DEV_NETWORK")), origin(qgetenv("ROZI_CLOUD_DEV_ORIGIN")),
          hadNetwork(qEnvironmentVariableIsSet("ROZI_DEV_NETWORK")), hadOrigin(qEnvironmentVariableIsSet("ROZI_CLOUD_DEV_ORIGIN")) {
        set("ROZI_DEV_NETWORK", networkValue);
        set("ROZI_CLOUD_DEV_ORIGIN", originValue);
    }
    ~ScopedEnvironment() {
        if (hadNetwork) qputenv("ROZI_DEV_NETWORK", network);
        else qunsetenv("ROZI_DEV_NETWORK");
        if (hadOrigin) qputenv("ROZI_CLOUD_DEV_ORIGIN", origin);
        else qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    }
    static void set(const char *name, const char *value) {
        if (value) qputenv(name, value);
        else qunsetenv(name);
    }
};

// The scripted network is taken only beside a development cloud on this machine, and only in its
// one form: the shipped program elsewhere keeps the machine's answers, unknown included.
TEST(DevelopmentNetwork, IsScriptedOnlyBesideTheLoopbackCloudAndOnlyInItsForm) {
    struct Case {
        const char *network;
        const char *origin;
        std::optional<QStringList> kinds;  // none: not scripted
        std::optional<bool> unmetered;
    };
    const QStringList ethernet{"ethernet"};
    const Case cases[] = {
        {"wired-unmetered", "http://127.0.0.1:5000", ethernet, true},
        {"wired-unmetered", "http://localhost:5000", ethernet, true},
        {"wired-unmetered", "http://[::1]:5000", ethernet, true},
        {"wifi-metered", "http://127.0.0.1:5000", QStringList{"wifi"}, false},
        {"mobile-unknown", "http://127.0.0.1:5000", QStringList{"mobile"}, std::nullopt},
        // Not beside the development cloud on this machine: the machine answers.
        {"wired-unmetered", nullptr, std::nullopt, std::nullopt},
        {"wired-unmetered", "https://rozi.example.com", std::nullopt, std::nullopt},
        {"wired-unmetered", "http://10.0.0.2:5000", std::nullopt, std::nullopt},
        {"wired-unmetered", "not a url", std::nullopt, std::nullopt},
        // Any other form is ignored, never read as unmetered.
        {"", "http://127.0.0.1:5000", std::nullopt, std::nullopt},
        {"wired", "http://127.0.0.1:5000", std::nullopt, std::nullopt},
        {"wired-unmetered-x", "http://127.0.0.1:5000", std::nullopt, std::nullopt},
        {"Wired-Unmetered", "http://127.0.0.1:5000", std::nullopt, std::nullopt},
        {"ethernet-unmetered", "http://127.0.0.1:5000", std::nullopt, std::nullopt},
        {"wired-free", "http://127.0.0.1:5000", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.network) + " beside " + (c.origin ? c.origin : "no cloud"));
        ScopedEnvironment env(c.network, c.origin);
        const std::optional<DevelopmentNetwork> network = DevelopmentNetwork::fromEnvironment();
        ASSERT_EQ(network.has_value(), c.kinds.has_value());
        if (!network) continue;
        EXPECT_EQ(network->kinds, *c.kinds);
        EXPECT_EQ(network->unmetered, c.unmetered);
    }
}

}  // namespace
