#include "core/config/development_network.h"

#include <gtest/gtest.h>

namespace {

// The scripted variable `name` and the cloud's origin for one case, put back as they were afterwards.
struct ScopedEnvironment {
    const char *name;
    QByteArray network, origin;
    bool hadNetwork, hadOrigin;
    ScopedEnvironment(const char *networkValue, const char *originValue, const char *variable = "ROZI_DEV_NETWORK")
        : name(variable), network(qgetenv(variable)), origin(qgetenv("ROZI_CLOUD_DEV_ORIGIN")),
          hadNetwork(qEnvironmentVariableIsSet(variable)), hadOrigin(qEnvironmentVariableIsSet("ROZI_CLOUD_DEV_ORIGIN")) {
        set(name, networkValue);
        set("ROZI_CLOUD_DEV_ORIGIN", originValue);
    }
    ~ScopedEnvironment() {
        if (hadNetwork) qputenv(name, network);
        else qunsetenv(name);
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

// Crash reports go to a collector only on this machine and only beside the development cloud there:
// elsewhere, or for any other address, the built-in service keeps them.
TEST(DevelopmentCrashReports, GoToACollectorOnThisMachineOnlyBesideTheLoopbackCloud) {
    struct Case {
        const char *dsn;
        const char *origin;
        bool taken;
    };
    const Case cases[] = {
        {"http://0123abcd@127.0.0.1:5001/42", "http://127.0.0.1:5000", true},
        {"https://0123abcd@localhost:5001/42", "http://localhost:5000", true},
        {"http://0123abcd@[::1]:5001/42", "http://127.0.0.1:5000", true},
        // No development cloud on this machine.
        {"http://0123abcd@127.0.0.1:5001/42", nullptr, false},
        {"http://0123abcd@127.0.0.1:5001/42", "https://rozi.example.com", false},
        // A collector elsewhere, without a key, or no address at all.
        {"https://0123abcd@errors.example.com/42", "http://127.0.0.1:5000", false},
        {"http://0123abcd@10.0.0.2:5001/42", "http://127.0.0.1:5000", false},
        {"http://127.0.0.1:5001/42", "http://127.0.0.1:5000", false},
        {"ftp://0123abcd@127.0.0.1:5001/42", "http://127.0.0.1:5000", false},
        {"not a url", "http://127.0.0.1:5000", false},
        {"", "http://127.0.0.1:5000", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dsn) + " beside " + (c.origin ? c.origin : "no cloud"));
        ScopedEnvironment env(c.dsn, c.origin, "ROZI_DEV_CRASH_REPORTS");
        const std::optional<QString> dsn = developmentCrashReportDsn();
        ASSERT_EQ(dsn.has_value(), c.taken);
        if (dsn) EXPECT_EQ(*dsn, QString::fromUtf8(c.dsn));
    }
}

}  // namespace
