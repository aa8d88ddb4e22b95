// The built-in model catalogue and its lookups, and the stored form of user-added model files,
// including stored entries that must not decode.
#include "features/local_ai/local_llm_catalog.h"
#include "core/config/custom_model_entry.h"
#include "core/config/deployment_config.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalLlmCatalog, ListsLookupsAndFileNames) {
    const auto desktop = LlmModelCatalog::desktopModels();
    const auto archived = LlmModelCatalog::archivedEntries();
    ASSERT_EQ(desktop.size(), 11u);
    ASSERT_EQ(archived.size(), 12u);
    EXPECT_EQ(desktop.front().model.name, QStringLiteral("Qwen 3.5 2B"));
    EXPECT_EQ(archived.front().model.name, QStringLiteral("Qwen 3.5 2B (Q4_0)"));
    for (const auto &e : LlmModelCatalog::entries()) EXPECT_EQ(e.model.useCase, QStringLiteral("Analysis")) << e.model.name.toStdString();

    // Archived entries are found too; names are exact and case-sensitive.
    const auto hq = LlmModelCatalog::findByName(QStringLiteral("Qwen 3.5 27B HQ"));
    ASSERT_TRUE(hq);
    EXPECT_TRUE(hq->archived);
    EXPECT_EQ(hq->filename(), QStringLiteral("Qwen3.5-27B-Q8_0.gguf"));
    EXPECT_NE(hq->filename(), LlmModelCatalog::findByName(QStringLiteral("Qwen 3.5 27B"))->filename());
    EXPECT_FALSE(LlmModelCatalog::findByName(QStringLiteral("qwen 3.5 2b")));
    EXPECT_FALSE(LlmModelCatalog::findByName(QString()));

    const auto small = LlmModelCatalog::findByName(QStringLiteral("Qwen 3.5 2B"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->expectedMinBytes(), 1280835840);  // the pinned file's own size
    EXPECT_EQ(small->chatTemplate, LocalLlmChatTemplate::chatMl);
    EXPECT_EQ(LlmModelCatalog::findByName(QStringLiteral("Spark X2.6 4B"))->thinkingSuppression, LocalLlmThinkingSuppression::closedThinkTag);

    struct UrlCase {
        const char *url;
        const char *file;
    };
    const UrlCase urls[] = {
        {"https://hub.example/owner/repo/resolve/0123abcd/Model-Q4_K_M.gguf", "Model-Q4_K_M.gguf"},
        {"https://hub.example/owner/repo/", ""},
        {"Model.gguf", "Model.gguf"},
    };
    for (const auto &c : urls) {
        CatalogEntry e;
        e.url = QString::fromUtf8(c.url);
        EXPECT_EQ(e.filename(), QString::fromUtf8(c.file)) << c.url;
    }
}

// Each current model is fetched from its pinned file and shown with that file's own size; one
// without a pin, and every archived one, is not offered for download.
TEST(LocalLlmCatalog, DownloadAddressDigestAndSizeComeFromThePins) {
    const struct {
        const char *name;
        const char *url;  // "" for not downloadable
        qint64 bytes;
    } cases[] = {
        {"Qwen 3.5 2B", "https://huggingface.co/unsloth/Qwen3.5-2B-GGUF/resolve/f6d5376be1edb4d416d56da11e5397a961aca8ae/Qwen3.5-2B-Q4_K_M.gguf",
         1280835840},
        {"Qwen 3.8 27B", "https://huggingface.co/unsloth/Qwen3.8-27B-GGUF/resolve/4ca720788d1e01f1bff70c033e0d0028fd02e502/Qwen3.8-27B-UD-IQ3_XXS.gguf",
         10934860704},
        {"Spark X2.6 4B", "", 0},
        {"Qwen 3.5 4B", "", 0},  // archived
    };
    for (const auto &c : cases) {
        const auto e = LlmModelCatalog::findByName(QString::fromUtf8(c.name));
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->isDownloadable(), *c.url != 0) << c.name;
        if (!*c.url) continue;
        EXPECT_EQ(e->url, QString::fromUtf8(c.url)) << c.name;
        EXPECT_EQ(e->sha256.size(), 64) << c.name;
        EXPECT_EQ(e->fileBytes, c.bytes) << c.name;
        EXPECT_DOUBLE_EQ(e->fileSizeGb, double(c.bytes) / (1024.0 * 1024.0 * 1024.0)) << c.name;
    }
    // The 27B file is 10.2 GiB, not the 10.93 its decimal size reads as.
    EXPECT_NEAR(LlmModelCatalog::findByName(QStringLiteral("Qwen 3.8 27B"))->fileSizeGb, 10.18, 0.01);

    // Another deployment's pins are read when they change.
    DeploymentConfig config = DeploymentConfig::builtIn();
    config.localLlmModels.erase(QStringLiteral("Qwen3.5-2B-Q4_K_M.gguf"));
    config.modelsHost = QStringLiteral("https://models.test");
    DeploymentConfig::setCurrent(config);
    const auto unpinned = LlmModelCatalog::findByName(QStringLiteral("Qwen 3.5 2B"));
    DeploymentConfig::resetToBuiltIn();
    ASSERT_TRUE(unpinned);
    EXPECT_FALSE(unpinned->isDownloadable());
    EXPECT_EQ(unpinned->filename(), QStringLiteral("Qwen3.5-2B-Q4_K_M.gguf"));
    EXPECT_TRUE(LlmModelCatalog::findByName(QStringLiteral("Qwen 3.5 2B"))->isDownloadable());
}

TEST(LocalLlmCatalog, ModelJsonKeepsItsKeyOrderAndPhoneValuesOnlyWhenSet) {
    const auto plain = LlmModelCatalog::findByName(QStringLiteral("Qwen 3.5 2B"))->model.toJson();
    std::vector<std::string> keys;
    for (auto it = plain.begin(); it != plain.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "provider", "parameter_count", "min_ram_gb", "recommended_ram_gb", "min_vram_gb",
                                              "quantization", "bit_depth", "context_length", "use_case", "release_date"}));
    EXPECT_TRUE(plain["min_ram_gb"].is_number_float());
    EXPECT_TRUE(plain["bit_depth"].is_number_integer());

    const auto phone = LlmModelCatalog::findByName(QStringLiteral("Gemma 4 E2B Instruct (QAT)"))->model.toJson();
    EXPECT_EQ(phone["ios_min_ram_gb"], 3.5);
    EXPECT_EQ(phone["ios_recommended_ram_gb"], 3.75);
    EXPECT_EQ(std::next(phone.begin(), 6).key(), "ios_min_ram_gb");
}

TEST(CustomModelEntries, IdsCopiesAndTheStoredForm) {
    EXPECT_TRUE(CustomModelEntry::isCustomId(QStringLiteral("custom:")));
    EXPECT_TRUE(CustomModelEntry::isCustomId(QStringLiteral("custom:1734490000000000")));
    EXPECT_FALSE(CustomModelEntry::isCustomId(QStringLiteral("Custom:1")));
    EXPECT_FALSE(CustomModelEntry::isCustomId(QStringLiteral("Qwen 3.5 2B")));

    CustomModelEntry e;
    e.id = QStringLiteral("custom:1");
    e.name = QStringLiteral("Model");
    e.absolutePath = QStringLiteral("/models/Model.gguf");
    e.fileSizeBytes = 42;
    e.addedAt = QStringLiteral("2026-12-18T02:51:37.123456Z");
    EXPECT_EQ(e.toJson().size(), 5u);
    EXPECT_EQ(CustomModelEntry::fromJson(e.toJson()), e);

    const CustomModelEntry labelled = e.copyWith(QStringLiteral("Q4_K_M"), QStringLiteral("7B"));
    const CustomModelEntry requantised = labelled.copyWith(QStringLiteral("Q8_0"), std::nullopt);
    EXPECT_EQ(requantised.quantization, QStringLiteral("Q8_0"));
    EXPECT_EQ(requantised.sizeLabel, QStringLiteral("7B"));
    EXPECT_EQ(requantised.id, e.id);
    EXPECT_EQ(CustomModelEntry::fromJson(requantised.toJson()), requantised);
}

TEST(CustomModelEntries, StoredEntriesThatDoNotDecodeAreRefused) {
    const nlohmann::ordered_json good = {{"id", "custom:1"},          {"name", "Model"},
                                         {"absolute_path", "/m.gguf"}, {"file_size_bytes", 1.5e9},
                                         {"added_at", "2026-12-18T02:51:37.123456Z"}};
    EXPECT_EQ(CustomModelEntry::fromJson(good).fileSizeBytes, 1500000000);

    struct Case {
        const char *name;
        std::function<void(nlohmann::ordered_json &)> spoil;
    };
    const Case cases[] = {
        {"not an object", [](auto &j) { j = nlohmann::ordered_json::array(); }},
        {"missing id", [](auto &j) { j.erase("id"); }},
        {"numeric name", [](auto &j) { j["name"] = 7; }},
        {"null path", [](auto &j) { j["absolute_path"] = nullptr; }},
        {"size as text", [](auto &j) { j["file_size_bytes"] = "12"; }},
        {"size beyond 64 bits", [](auto &j) { j["file_size_bytes"] = 1e300; }},
        {"size just past the largest", [](auto &j) { j["file_size_bytes"] = 9223372036854775808.0; }},
        {"unsigned past the largest", [](auto &j) { j["file_size_bytes"] = std::uint64_t(18446744073709551615ull); }},
        {"date that is no date", [](auto &j) { j["added_at"] = "yesterday"; }},
        {"numeric quantization", [](auto &j) { j["quantization"] = 4; }},
        {"boolean bookmark", [](auto &j) { j["bookmark_base64"] = true; }},
    };
    for (const Case &c : cases) {
        nlohmann::ordered_json j = good;
        c.spoil(j);
        EXPECT_THROW(CustomModelEntry::fromJson(j), CustomModelEntryError) << c.name;
    }
}

}  // namespace
