// A development run's speech model source (ROZI_DEV_SPEECH_MODELS): it re-pins the built-in files
// to a server on this machine, and is refused whole for anything else.
#include "core/config/deployment_config.h"
#include "core/config/firebase_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Checks how a development run may alter a DeploymentConfig: its speech, diarization, embedding
// and language model sources and its proxy address. The with... functions take a base config and a
// JSON text and return a changed config, or nothing and an error text. The installDevelopment...
// functions apply environment variables to the process-wide current config, and have an effect
// here only beside a suitable ROZI_CLOUD_DEV_ORIGIN. Tests of that second kind begin with
// setCurrent() and must end by unsetting their variables and calling resetToBuiltIn(), because
// both kinds of state outlive a test. Others cover single pins, the built-in deployment and
// placeholder hosts.
const QString kDigest = QString(64, QLatin1Char('a'));

// Lists two speech files so that a test can show one being dropped. Their digests, all "b" and all
// "c", differ from kDigest, so a value left over from here cannot pass for an overriding one.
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
    // The digest is given in upper case and compared with the lower-case kDigest below, so reading
    // the text has to change its case.
    const QByteArray text = R"({"repository": "http://127.0.0.1:4711/models", "revision": "test",
        "files": {"ggml-small-q8_0.bin": {"bytes": 1234, "sha256": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}})";
    QString error;
    const auto c = DeploymentConfig::withSpeechModels(base(), text, &error);
    ASSERT_TRUE(c) << error.toStdString();
    // The address is the repository, "/resolve/", the revision and the file name joined by
    // slashes. A file without a pin has an empty address, as the check on the base file shows
    // further down.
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

// Builds an override that is acceptable by default, so that a case changing one argument is
// refused for that argument. The arguments are spliced in without escaping: size becomes a bare
// JSON number, and no argument may contain a quote. A null digest stands for kDigest.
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
    // The override is set but the origin is not, so this call must leave the repository of base()
    // in force.
    DeploymentConfig::installDevelopmentSpeechModels();
    EXPECT_EQ(DeploymentConfig::current().speechModelsRepository, "https://models.example/owner/name");
    // The origin uses port 8 and the override port 9, so the check below shows that the origin
    // merely permits the override and does not supply the address.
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
        // Set again for each case, because an accepted origin rewrites the proxy entries of the
        // current config. Without this, a refused origin would be compared with the address left
        // by the case before it.
        DeploymentConfig::setCurrent(start);
        if (c.origin) qputenv("ROZI_CLOUD_DEV_ORIGIN", c.origin);
        else qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
        DeploymentConfig::installDevelopmentProxy();
        const QString root = QString::fromLatin1(c.root ? c.root : "");
        // Both regions go to the same development origin and differ in the path: us-central1 for
        // Us, europe-west3 for Eu. When the origin is refused, each region keeps its own built-in
        // address.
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

// Model pins: one file at a pinned revision; a bad pin is refused with its reason.
namespace {

const char *kPinDigest = "220ad67ca923bef2fa91f2390c786097bf305bceb5e261d4af67b38e938e1079";

// A complete, acceptable pin by default; tests replace the part they are about. Size and digest
// are the same in each pin made here, so pins differ by repository, revision and file.
nlohmann::json pin(const char *repository = "owner/name", const char *revision = "9403a6902bb58e3d5ae8c7e77c3422de279db2e0",
                   const char *file = "model.onnx") {
    return {{"repository", repository}, {"revision", revision}, {"file", file}, {"bytes", 5992913}, {"sha256", kPinDigest}};
}

TEST(ModelFilePins, AnAcceptedPinNamesItsPinnedAddress) {
    // A repository written as "owner/name" is placed under huggingface.co, while a full address is
    // used as given, less a trailing slash. Plain http passes here for a loopback host. The file
    // may lie in a subdirectory, as in "sub/model.onnx".
    const struct {
        nlohmann::json json;
        const char *url;
    } cases[] = {
        {pin(), "https://huggingface.co/owner/name/resolve/9403a6902bb58e3d5ae8c7e77c3422de279db2e0/model.onnx"},
        {pin("https://mirror.example/models/x/", "r1", "sub/model.onnx"), "https://mirror.example/models/x/resolve/r1/sub/model.onnx"},
        {pin("http://127.0.0.1:4711/x", "test"), "http://127.0.0.1:4711/x/resolve/test/model.onnx"},
    };
    for (const auto &c : cases) {
        QString error;
        const auto p = ModelFilePin::fromJson(c.json, &error);
        ASSERT_TRUE(p) << c.json.dump() << ": " << error.toStdString();
        EXPECT_EQ(p->url(), c.url);
        EXPECT_EQ(p->bytes, 5992913);
    }
    nlohmann::json upper = pin();
    // The digest contains letters, so upper-casing really changes it, and the comparison below
    // fails unless the pin stores it in lower case.
    upper["sha256"] = QString::fromLatin1(kPinDigest).toUpper().toStdString();
    EXPECT_EQ(ModelFilePin::fromJson(upper)->sha256, kPinDigest) << "a digest is kept in lower case";
}

TEST(ModelFilePins, ABadPinIsRefusedWithItsReason) {
    // Replaces one field of a good pin, so the refusal can be put down to that field. Passing
    // nullptr makes a JSON null, which removes the key: those cases test a missing field, not a
    // null one.
    auto with = [](const char *key, nlohmann::json value) {
        nlohmann::json p = pin();
        if (value.is_null()) p.erase(key);
        else p[key] = std::move(value);
        return p;
    };
    // The size must be a positive whole JSON number: the correct number written as text is
    // refused, and so is 1.5. An https repository is still refused when it carries a query or user
    // details. The no_revision case passes an empty string, so the key is present there.
    const struct {
        const char *name;
        nlohmann::json json;
    } cases[] = {
        {"not_object", nlohmann::json::array()},
        {"no_repository", with("repository", nullptr)},
        {"repository_three_parts", with("repository", "a/b/c")},
        {"repository_dot_dot", with("repository", "../b")},
        {"repository_remote_http", with("repository", "http://models.example/x")},
        {"repository_file_scheme", with("repository", "file:///tmp/x")},
        {"repository_with_query", with("repository", "https://models.example/x?y=1")},
        {"repository_with_user", with("repository", "https://u:p@models.example/x")},
        {"revision_with_path", with("revision", "main/../x")},
        {"no_revision", with("revision", "")},
        {"file_leaves_repository", with("file", "../secrets")},
        {"file_absolute", with("file", "/model.onnx")},
        {"file_with_space", with("file", "a b.onnx")},
        {"zero_bytes", with("bytes", 0)},
        {"negative_bytes", with("bytes", -3)},
        {"bytes_as_text", with("bytes", "5992913")},
        {"bytes_fraction", with("bytes", 1.5)},
        {"short_digest", with("sha256", "abc")},
        {"digest_not_hex", with("sha256", std::string(64, 'z'))},
        {"digest_missing", with("sha256", nullptr)},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_FALSE(ModelFilePin::fromJson(c.json, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

// Extends base() with two diarization pins and an embedding pin. The diarization pins are
// dereferenced without a check, so they must stay valid; a bad embedding pin would instead leave
// embeddingModel empty without any error here.
DeploymentConfig pinnedBase() {
    DeploymentConfig c = base();
    c.diarizationModels = {{"segmentation.onnx", *ModelFilePin::fromJson(pin())},
                           {"embedding.onnx", *ModelFilePin::fromJson(pin("owner/other", "r", "campplus.onnx"))}};
    c.embeddingModel = ModelFilePin::fromJson(pin("ggml-org/embeddinggemma-2-GGUF", "r", "embeddinggemma-2-Q8_0.gguf"));
    return c;
}

QByteArray pinsText(std::initializer_list<std::pair<const char *, nlohmann::json>> pins) {
    // Starting from an explicit object makes an empty list come out as "{}"; a default json value
    // would be written as "null". A name given twice keeps its last pin.
    nlohmann::json o = nlohmann::json::object();
    for (const auto &[name, p] : pins) o[name] = p;
    return QByteArray::fromStdString(o.dump());
}

// The shipped file pins both models in full; nothing else would ever download them.
TEST(ModelFilePins, TheBuiltInDeploymentPinsBothModels) {
    const DeploymentConfig &c = DeploymentConfig::builtIn();
    // An exact size together with at() on both names leaves no room for a further entry.
    ASSERT_EQ(c.diarizationModels.size(), 2u);
    EXPECT_EQ(c.diarizationModels.at("segmentation.onnx").url(),
              "https://huggingface.co/csukuangfj/sherpa-onnx-pyannote-segmentation-3-0/resolve/"
              "9403a6902bb58e3d5ae8c7e77c3422de279db2e0/model.onnx");
    EXPECT_EQ(c.diarizationModels.at("embedding.onnx").bytes, 28281164);
    ASSERT_TRUE(c.embeddingModel);
    EXPECT_EQ(c.embeddingModel->bytes, 309855456);
    EXPECT_EQ(c.embeddingModel->sha256, "2188ac1deca4b77dffefd603c2776a9d76d9d74ec01841392982ebb840b09135");
}

TEST(ModelFilePins, ADevelopmentSetRepinsEveryFileOnThisMachine) {
    QString error;
    // The text is an object from local file name to pin, and it names both files of the base
    // config, since a set with one left out is refused.
    const auto c = DeploymentConfig::withDiarizationModels(
        pinnedBase(), pinsText({{"segmentation.onnx", pin("http://127.0.0.1:9/a", "t")}, {"embedding.onnx", pin("http://[::1]:9/b", "t")}}),
        &error);
    ASSERT_TRUE(c) << error.toStdString();
    // The key segmentation.onnx is the name in the config, while the address ends in model.onnx,
    // the file named by the pin. The two need not match for diarization models.
    EXPECT_EQ(c->diarizationModels.at("segmentation.onnx").url(), "http://127.0.0.1:9/a/resolve/t/model.onnx");
    EXPECT_EQ(c->embeddingModel, pinnedBase().embeddingModel) << "the other model stays";
    // This override is a single pin object rather than a map of names, because the config holds
    // one embedding model.
    const auto e = DeploymentConfig::withEmbeddingModel(pinnedBase(), QByteArray::fromStdString(pin("http://localhost:9/e", "t", "e.gguf").dump()), &error);
    ASSERT_TRUE(e) << error.toStdString();
    EXPECT_EQ(e->embeddingModel->url(), "http://localhost:9/e/resolve/t/e.gguf");
    EXPECT_EQ(e->diarizationModels, pinnedBase().diarizationModels);
}

TEST(ModelFilePins, ADevelopmentOverrideIsRefusedWhole) {
    const nlohmann::json local = pin("http://127.0.0.1:9/a", "t");
    // A text that is wrong in one entry must be refused as a whole: bad_pin has a good
    // segmentation pin beside an embedding pin whose file leaves the repository. The set must name
    // exactly the files of the base config, so one too many and one too few both fail. Pins that
    // would be fine in a deployment, such as the default "owner/name", are refused here because an
    // override has to point at this machine. The too_long texts are one byte over the limit.
    const struct {
        const char *name;
        QByteArray diarization;  // empty: not tried
        QByteArray embedding;
    } cases[] = {
        {"remote_repository", pinsText({{"segmentation.onnx", pin()}, {"embedding.onnx", local}}),
         QByteArray::fromStdString(pin("https://models.example/x").dump())},
        {"unknown_file", pinsText({{"segmentation.onnx", local}, {"embedding.onnx", local}, {"extra.onnx", local}}), {}},
        {"file_left_out", pinsText({{"segmentation.onnx", local}}), {}},
        {"name_with_path", pinsText({{"../segmentation.onnx", local}, {"embedding.onnx", local}}), {}},
        {"bad_pin", pinsText({{"segmentation.onnx", local}, {"embedding.onnx", pin("http://127.0.0.1:9/a", "t", "../x")}}),
         QByteArray::fromStdString(pin("http://127.0.0.1:9/a", "a/b").dump())},
        {"not_json", "segmentation.onnx=http://127.0.0.1", "http://127.0.0.1/,abc,1"},
        {"not_object", "[1]", "[1]"},
        {"too_deep", QByteArray(20000, '[') + QByteArray(20000, ']'), QByteArray(20000, '{')},
        {"too_long", QByteArray(DeploymentConfig::kMaxModelPinsOverrideBytes + 1, ' '),
         QByteArray(DeploymentConfig::kMaxModelPinsOverrideBytes + 1, ' ')},
    };
    for (const auto &c : cases) {
        QString error;
        if (!c.diarization.isEmpty()) {
            EXPECT_FALSE(DeploymentConfig::withDiarizationModels(pinnedBase(), c.diarization, &error)) << c.name;
            EXPECT_FALSE(error.isEmpty()) << c.name;
        }
        // Cleared so that a message left by the diarization attempt cannot satisfy the check on
        // the embedding attempt.
        error.clear();
        if (!c.embedding.isEmpty()) {
            EXPECT_FALSE(DeploymentConfig::withEmbeddingModel(pinnedBase(), c.embedding, &error)) << c.name;
            EXPECT_FALSE(error.isEmpty()) << c.name;
        }
    }
}

TEST(ModelFilePins, TheEnvironmentCountsOnlyBesideTheDevelopmentCloud) {
    DeploymentConfig::setCurrent(pinnedBase());
    qputenv("ROZI_DEV_DIARIZATION_MODELS",
            pinsText({{"segmentation.onnx", pin("http://127.0.0.1:9/a", "t")}, {"embedding.onnx", pin("http://127.0.0.1:9/a", "t")}}));
    qputenv("ROZI_DEV_EMBEDDING_MODEL", QByteArray::fromStdString(pin("http://127.0.0.1:9/e", "t", "e.gguf").dump()));
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    // One call handles both variables, and without the origin neither may change its model.
    DeploymentConfig::installDevelopmentModelPins();
    EXPECT_EQ(DeploymentConfig::current().diarizationModels, pinnedBase().diarizationModels);
    EXPECT_EQ(DeploymentConfig::current().embeddingModel, pinnedBase().embeddingModel);
    qputenv("ROZI_CLOUD_DEV_ORIGIN", "http://127.0.0.1:8");
    DeploymentConfig::installDevelopmentModelPins();
    EXPECT_TRUE(DeploymentConfig::current().diarizationModels.at("embedding.onnx").isLoopback());
    EXPECT_EQ(DeploymentConfig::current().embeddingModel->url(), "http://127.0.0.1:9/e/resolve/t/e.gguf");
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    qunsetenv("ROZI_DEV_DIARIZATION_MODELS");
    qunsetenv("ROZI_DEV_EMBEDDING_MODEL");
    DeploymentConfig::resetToBuiltIn();
}

}  // namespace

namespace {

// The shipped file pins every current language model but the one its maker publishes no such file
// of, each under its own file name at the model hub.
TEST(LocalLlmModelPins, TheBuiltInDeploymentPinsTheCatalogueFiles) {
    const auto &pins = DeploymentConfig::builtIn().localLlmModels;
    EXPECT_EQ(pins.size(), 10u);
    EXPECT_FALSE(pins.count("Spark-X2.6-4B-Q4_K_M.gguf"));
    for (const auto &[name, p] : pins) {
        // For language models the key and the file named by the pin are the same, unlike the
        // diarization models, where segmentation.onnx is fetched as model.onnx.
        EXPECT_EQ(p.file, name);
        EXPECT_TRUE(p.url().startsWith("https://huggingface.co/unsloth/")) << name.toStdString();
    }
    EXPECT_EQ(pins.at("Qwen3.8-27B-UD-IQ3_XXS.gguf").url(),
              "https://huggingface.co/unsloth/Qwen3.8-27B-GGUF/resolve/4ca720788d1e01f1bff70c033e0d0028fd02e502/Qwen3.8-27B-UD-IQ3_XXS.gguf");
    // This size is above 4294967295, the largest unsigned 32-bit value, so the byte count has to
    // be held in a 64-bit type all the way from the JSON.
    EXPECT_EQ(pins.at("Qwen3.8-27B-UD-IQ3_XXS.gguf").bytes, 10934860704);
}

// Holds two models so that an override naming one of them can be seen to drop the other. Each key
// equals the file of its pin, the rule that overrides are held to as well. Both pins are
// dereferenced unchecked and so must be valid.
DeploymentConfig llmBase() {
    DeploymentConfig c = base();
    c.localLlmModels = {{"Qwen3.5-2B-Q4_K_M.gguf", *ModelFilePin::fromJson(pin("unsloth/Qwen3.5-2B-GGUF", "r", "Qwen3.5-2B-Q4_K_M.gguf"))},
                        {"Qwen3.5-9B-Q4_K_M.gguf", *ModelFilePin::fromJson(pin("unsloth/Qwen3.5-9B-GGUF", "r", "Qwen3.5-9B-Q4_K_M.gguf"))}};
    return c;
}

// A development run serves the models it names from this machine; the others lose their download.
TEST(LocalLlmModelPins, ADevelopmentOverrideRepinsNamedModelsOnThisMachineOnly) {
    const nlohmann::json local = pin("http://127.0.0.1:9/llm", "t", "Qwen3.5-2B-Q4_K_M.gguf");
    QString error;
    // Names one of the two models of llmBase(), which is accepted and leaves a map of size 1. A
    // diarization override that leaves out a file is refused instead.
    const auto c = DeploymentConfig::withLocalLlmModels(llmBase(), pinsText({{"Qwen3.5-2B-Q4_K_M.gguf", local}}), &error);
    ASSERT_TRUE(c) << error.toStdString();
    EXPECT_EQ(c->localLlmModels.size(), 1u);
    EXPECT_EQ(c->localLlmModels.at("Qwen3.5-2B-Q4_K_M.gguf").url(), "http://127.0.0.1:9/llm/resolve/t/Qwen3.5-2B-Q4_K_M.gguf");

    // In pin_of_another_file both names are known to the base config, but the 2B key carries the
    // pin of the 9B file; accepting it would put one model's file under another's name. In
    // unknown_file key and pin agree, but the base config has no such model. The text "{}" is
    // valid JSON, yet as unnamed models lose their download, accepting it would leave none.
    const struct {
        const char *name;
        QByteArray text;
    } refused[] = {
        {"remote_repository", pinsText({{"Qwen3.5-2B-Q4_K_M.gguf", pin("https://models.example/x", "t", "Qwen3.5-2B-Q4_K_M.gguf")}})},
        {"unknown_file", pinsText({{"Other.gguf", pin("http://127.0.0.1:9/llm", "t", "Other.gguf")}})},
        {"pin_of_another_file", pinsText({{"Qwen3.5-2B-Q4_K_M.gguf", pin("http://127.0.0.1:9/llm", "t", "Qwen3.5-9B-Q4_K_M.gguf")}})},
        {"name_with_path", pinsText({{"../Qwen3.5-2B-Q4_K_M.gguf", local}})},
        {"empty", "{}"},
        {"not_object", "[1]"},
        {"too_long", QByteArray(DeploymentConfig::kMaxModelPinsOverrideBytes + 1, ' ')},
    };
    for (const auto &r : refused) {
        // The same string serves all cases, so it is emptied first; otherwise an earlier message
        // would hide a refusal that gives no reason.
        error.clear();
        EXPECT_FALSE(DeploymentConfig::withLocalLlmModels(llmBase(), r.text, &error)) << r.name;
        EXPECT_FALSE(error.isEmpty()) << r.name;
    }

    // Only beside the development cloud.
    DeploymentConfig::setCurrent(llmBase());
    qputenv("ROZI_DEV_LLM_MODELS", pinsText({{"Qwen3.5-2B-Q4_K_M.gguf", local}}));
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    DeploymentConfig::installDevelopmentLocalLlmModels();
    // Compares the whole map, so neither the named model nor the other one may have changed while
    // the origin is unset.
    EXPECT_EQ(DeploymentConfig::current().localLlmModels, llmBase().localLlmModels);
    qputenv("ROZI_CLOUD_DEV_ORIGIN", "http://127.0.0.1:8");
    DeploymentConfig::installDevelopmentLocalLlmModels();
    EXPECT_TRUE(DeploymentConfig::current().localLlmModels.at("Qwen3.5-2B-Q4_K_M.gguf").isLoopback());
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    qunsetenv("ROZI_DEV_LLM_MODELS");
    DeploymentConfig::resetToBuiltIn();
}

// The built-in placeholders are hosts under ".invalid"; only another host counts as configured,
// given as an address or as a bare host name.
TEST(DeploymentAddresses, OnlyAHostOutsideTheReservedPlaceholderDomainCountsAsConfigured) {
    // The last label of the host decides, without regard to case: "share-eu.rozi.INVALID" is a
    // placeholder, and so is the bare host "invalid", but "rozi.invalid.example" ends in "example"
    // and counts as configured. An empty text and an ftp address do not count, whatever the host.
    const struct {
        const char *address;
        bool configured;
    } cases[] = {
        {"https://share.rozi.example/s/1", true}, {"share.rozi.example", true},      {"http://127.0.0.1:8080/shared/1", true},
        {"https://share.rozi.invalid/s/1", false}, {"share-eu.rozi.INVALID", false}, {"https://invalid", false},
        {"", false},                               {"ftp://share.rozi.example", false}, {"https://rozi.invalid.example", true},
    };
    for (const auto &c : cases) EXPECT_EQ(isConfiguredAddress(QString::fromUtf8(c.address)), c.configured) << c.address;
    // The deployment file of this build names placeholder share hosts.
    EXPECT_FALSE(isConfiguredAddress(DeploymentConfig::builtIn().publicShareHost));
}

}  // namespace

