// A development run's speech model source (ROZI_DEV_SPEECH_MODELS): it re-pins the built-in files
// to a server on this machine, and is refused whole for anything else.
#include "core/config/deployment_config.h"
#include "core/config/firebase_config.h"

#include <gtest/gtest.h>

namespace {

const QString kDigest = QString(64, QLatin1Char('a'));

DeploymentConfig base() {
    DeploymentConfig c;
    c.speechModelsRepository = "https://models.example/owner/name";
    c.speechModelsRevision = "0123abcd";
    c.speechModelFiles = {{"ggml-base-q8_0.bin", {81768585, QString(64, QLatin1Char('b'))}},
                          {"ggml-small-q8_0.bin", {264464607, QString(64, QLatin1Char('c'))}}};
    c.webAppOrigin = "https://app.example";
    return c;
}

TEST(DeploymentSpeechModels, ALoopbackServerRepinsTheListedFiles) {
    const QByteArray text = R"({"repository": "http://127.0.0.1:4711/models", "revision": "test",
        "files": {"ggml-small-q8_0.bin": {"bytes": 1234, "sha256": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}})";
    QString error;
    const auto c = DeploymentConfig::withSpeechModels(base(), text, &error);
    ASSERT_TRUE(c) << error.toStdString();
    EXPECT_EQ(c->speechModelUrl("ggml-small-q8_0.bin"), "http://127.0.0.1:4711/models/resolve/test/ggml-small-q8_0.bin");
    ASSERT_EQ(c->speechModelFiles.size(), 1u) << "a file the text does not name is not downloaded";
    EXPECT_EQ(c->speechModelFiles.at("ggml-small-q8_0.bin").bytes, 1234);
    EXPECT_EQ(c->speechModelFiles.at("ggml-small-q8_0.bin").sha256, kDigest);
    EXPECT_TRUE(c->speechModelUrl("ggml-base-q8_0.bin").isEmpty());
    EXPECT_EQ(c->webAppOrigin, "https://app.example") << "everything else stays";
}

struct RefusedCase {
    const char *name;
    QByteArray text;
};

QByteArray withRepository(const char *repository, const char *file = "ggml-base-q8_0.bin", const char *size = "10",
                          const char *digest = nullptr) {
    const QByteArray sha = digest ? QByteArray(digest) : kDigest.toLatin1();
    return QByteArray(R"({"repository": ")") + repository + R"(", "revision": "r", "files": {")" + file +
           R"(": {"bytes": )" + size + R"(, "sha256": ")" + sha + R"("}}})";
}

class DeploymentSpeechModelsRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DeploymentSpeechModelsRefused, LeavesNothingChanged) {
    QString error;
    EXPECT_FALSE(DeploymentConfig::withSpeechModels(base(), GetParam().text, &error));
    EXPECT_FALSE(error.isEmpty());
}

const RefusedCase kRefused[] = {
    {"remote_host", withRepository("https://models.example/x")},
    {"lookalike_host", withRepository("http://127.0.0.1.example/x")},
    {"file_scheme", withRepository("file:///tmp/models")},
    {"unlisted_file", withRepository("http://localhost:1/x", "../../evil.bin")},
    {"zero_size", withRepository("http://localhost:1/x", "ggml-base-q8_0.bin", "0")},
    {"negative_size", withRepository("http://localhost:1/x", "ggml-base-q8_0.bin", "-5")},
    {"short_digest", withRepository("http://localhost:1/x", "ggml-base-q8_0.bin", "10", "abc")},
    {"digest_not_hex", withRepository("http://localhost:1/x", "ggml-base-q8_0.bin", "10",
                                      "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz")},
    {"revision_with_path", R"({"repository": "http://[::1]:1/x", "revision": "a/../b", "files": {}})"},
    {"not_json", "repository=http://127.0.0.1"},
    {"not_an_object", "[1, 2]"},
    {"nested_too_deep", QByteArray(20000, '[') + QByteArray(20000, ']')},
    {"too_long", withRepository("http://127.0.0.1:1/x") + QByteArray(DeploymentConfig::kMaxSpeechModelsOverrideBytes, ' ')},
};

INSTANTIATE_TEST_SUITE_P(Deployment, DeploymentSpeechModelsRefused, ::testing::ValuesIn(kRefused),
                         [](const auto &info) { return std::string(info.param.name); });

// Only beside the development cloud does the environment change the values in force.
TEST(DeploymentSpeechModels, TheEnvironmentCountsOnlyBesideTheDevelopmentCloud) {
    DeploymentConfig::setCurrent(base());
    qputenv("ROZI_DEV_SPEECH_MODELS", withRepository("http://127.0.0.1:9/x"));
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    DeploymentConfig::installDevelopmentSpeechModels();
    EXPECT_EQ(DeploymentConfig::current().speechModelsRepository, "https://models.example/owner/name");
    qputenv("ROZI_CLOUD_DEV_ORIGIN", "http://127.0.0.1:8");
    DeploymentConfig::installDevelopmentSpeechModels();
    EXPECT_EQ(DeploymentConfig::current().speechModelsRepository, "http://127.0.0.1:9/x");
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    qunsetenv("ROZI_DEV_SPEECH_MODELS");
    DeploymentConfig::resetToBuiltIn();
}

// A development run's model requests go to the development cloud's proxy only when that cloud
// is on this machine; a remote origin or none keeps the built-in proxy, and no other function moves.
TEST(DeploymentDevelopmentProxy, GoesToTheDevelopmentCloudOnlyOnThisMachine) {
    const QString us = QStringLiteral("https://proxyportkeyhttp.us.example"), eu = QStringLiteral("https://proxyportkeyhttp.eu.example");
    DeploymentConfig start = base();
    start.httpFunctionsDefault = {{"proxyPortkeyHttp", us}, {"proxyVovoreHttp", "https://vovore.us.example"}};
    start.httpFunctionsEu = {{"proxyPortkeyHttp", eu}, {"proxyVovoreHttp", "https://vovore.eu.example"}};
    const struct {
        const char *origin;  // nullptr: no development cloud
        const char *root;    // nullptr: the built-in proxy stays
    } cases[] = {{"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
                 {"http://localhost:8123/", "http://localhost:8123"},
                 {"http://[::1]:8123", "http://[::1]:8123"},
                 {"http://192.168.1.4:8123", nullptr},
                 {"https://cloud.example.com:443", nullptr},
                 {"http://127.0.0.1.example.com:8123", nullptr},
                 {"https://127.0.0.1:8123", nullptr},
                 {"http://127.0.0.1", nullptr},
                 {"http://127.0.0.1:8123/x", nullptr},
                 {nullptr, nullptr}};
    for (const auto &c : cases) {
        const QString name = QString::fromLatin1(c.origin ? c.origin : "(none)");
        DeploymentConfig::setCurrent(start);
        if (c.origin) qputenv("ROZI_CLOUD_DEV_ORIGIN", c.origin);
        else qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
        DeploymentConfig::installDevelopmentProxy();
        const QString root = QString::fromLatin1(c.root ? c.root : "");
        EXPECT_EQ(FirebaseConfig::getCloudRunUrl("proxyPortkeyHttp", DataProtectionRegion::Us),
                  c.root ? root + "/us-central1/proxyPortkeyHttp" : us) << name.toStdString();
        EXPECT_EQ(FirebaseConfig::getCloudRunUrl("proxyPortkeyHttp", DataProtectionRegion::Eu),
                  c.root ? root + "/europe-west3/proxyPortkeyHttp" : eu) << name.toStdString();
        EXPECT_EQ(DeploymentConfig::current().httpFunctionsDefault.at("proxyVovoreHttp"), "https://vovore.us.example");
        EXPECT_EQ(DeploymentConfig::current().httpFunctionsEu.at("proxyVovoreHttp"), "https://vovore.eu.example");
    }
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    DeploymentConfig::resetToBuiltIn();
}

}  // namespace
