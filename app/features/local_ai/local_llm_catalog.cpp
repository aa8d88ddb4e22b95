/*
 * Builds the list of local models from a fixed table combined with the deployment's host and file
 * pins, and answers lookups over it. The lists and the name search all read through entries(),
 * which caches the built list and rebuilds it when the deployment values differ from those it was
 * built with. An injected list replaces the built one entirely. The rest formats localised
 * download texts, with sizes and rates in units of 1024.
 */
#include "features/local_ai/local_llm_catalog.h"

#include "core/config/deployment_config.h"
#include "l10n/localization_manager.h"

#include <cmath>
#include <map>

namespace {

// One table line. The rows are filled by position, so a field added or moved here has to be added
// or moved in every row; two neighbouring fields of the same type would otherwise swap silently.
struct Row {
    const char *name;
    const char *provider;
    const char *parameterCount;
    const char *quantization;
    int bitDepth;
    int contextLength;
    double minRamGb;
    double recommendedRamGb;
    double minVramGb;
    // Empty for rows without separate iOS figures. Where set, they differ from the general ones:
    // the row with 3.5 and 3.75 here has 5 and 7 above.
    std::optional<double> iosMinRamGb;
    std::optional<double> iosRecommendedRamGb;
    const char *releaseDate;
    // Archived rows leave desktopModels() but still resolve through findByName(), so a row can be
    // retired without its name becoming unknown.
    bool archived;
    const char *fileName;
    // In units of 2^30 bytes. It serves only while no usable pin supplies an exact byte count.
    double fileSizeGb;
    int layers;
    LocalLlmChatTemplate chatTemplate;
    LocalLlmThinkingSuppression thinkingSuppression;
};

// In catalogue order; every list and lookup keeps it.
const Row kRows[] = {
        {"Qwen 3.5 2B", "Alibaba", "2B", "Q4_K_M", 4, 4096, 3, 5, 3, std::nullopt, std::nullopt, "2026-02", false,
         "Qwen3.5-2B-Q4_K_M.gguf", 1.19, 24, LocalLlmChatTemplate::chatMl, LocalLlmThinkingSuppression::closedThinkBlock},
        {"Qwen 3.5 2B (Q4_0)", "Alibaba", "2B", "Q4_0", 4, 4096, 3, 5, 3, std::nullopt, std::nullopt, "2026-02", true,
         "Qwen3.5-2B-Q4_0.gguf", 1.13, 24, LocalLlmChatTemplate::chatMl, LocalLlmThinkingSuppression::closedThinkBlock},
        {"Qwen 3.5 4B", "Alibaba", "4B", "Q4_K_M", 4, 8192, 4.5, 6.5, 4.5, std::nullopt, std::nullopt, "2026-02", true,
         "Qwen3.5-4B-Q4_K_M.gguf", 2.55, 32, LocalLlmChatTemplate::chatMl, LocalLlmThinkingSuppression::closedThinkBlock},
        {"Spark X2.6 4B", "XHToken", "4B", "Q4_K_M", 4, 8192, 4.5, 6.5, 4.5, std::nullopt, std::nullopt, "2026-10", false,
         "Spark-X2.6-4B-Q4_K_M.gguf", 2.4410940408706665, 36, LocalLlmChatTemplate::spark, LocalLlmThinkingSuppression::closedThinkTag},
        {"Gemma 4 E2B Instruct (QAT)", "Google", "5B", "UD-Q4_K_XL", 4, 8192, 5, 7, 5, 3.5, 3.75, "2026-03", false,
         "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", 2.44, 35, LocalLlmChatTemplate::gemma4, LocalLlmThinkingSuppression::none},
        {"Gemma 4 E4B Instruct (QAT)", "Google", "8B", "UD-Q4_K_XL", 4, 8192, 7, 9, 7, std::nullopt, std::nullopt, "2026-03", false,
         "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", 3.93, 42, LocalLlmChatTemplate::gemma4, LocalLlmThinkingSuppression::none},
        {"Qwen 3.5 9B", "Alibaba", "9B", "Q4_K_M", 4, 8192, 8, 11, 8, std::nullopt, std::nullopt, "2026-02", false,
         "Qwen3.5-9B-Q4_K_M.gguf", 5.29, 32, LocalLlmChatTemplate::chatMl, LocalLlmThinkingSuppression::closedThinkBlock},
        {"Gemma 4 12B Instruct (QAT)", "Google", "12B", "UD-Q4_K_XL", 4, 16384, 10, 13, 10, std::nullopt, std::nullopt, "2026-05", false,
         "gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", 6.26, 48, LocalLlmChatTemplate::gemma4, LocalLlmThinkingSuppression::emptyThoughtChannel},
        {"Qwen 3.8 27B", "Alibaba", "27B", "UD-IQ3_XXS", 3, 16384, 15, 19, 15, std::nullopt, std::nullopt, "2026-08", false,
         "Qwen3.8-27B-UD-IQ3_XXS.gguf", 10.93, 64, LocalLlmChatTemplate::chatMl, LocalLlmThinkingSuppression::closedThinkBlock},
        {"Gemma 4 31B Instruct (QAT)", "Google", "31B", "UD-Q4_K_XL", 4, 16384, 21, 25, 21, std::nullopt, std::nullopt, "2026-03", false,
         "gemma-4-31B-it-qat-UD-Q4_K_XL.gguf", 16.1, 60, LocalLlmChatTemplate::gemma4, LocalLlmThinkingSuppression::emptyThoughtChannel},
        {"Gemma 4 26B-A4B Instruct (QAT)", "Google", "26B", "UD-Q4_K_XL", 4, 16384, 20, 24, 20, std::nullopt, std::nullopt, "2026-05", false,
         "gemma-4-26B-A4B-it-qat-UD-Q4_K_XL.gguf", 13.27, 30, LocalLlmChatTemplate::gemma4, LocalLlmThinkingSuppression::emptyThoughtChannel},
        {"Qwen 3.5 9B HQ", "Alibaba", "9B", "Q8_0", 8, 16384, 12, 15, 12, std::nullopt, std::nullopt, "2026-02", false,
         "Qwen3.5-9B-Q8_0.gguf", 8.87, 32, LocalLlmChatTemplate::chatMl, LocalLlmThinkingSuppression::closedThinkBlock},
        {"Qwen 3.6 35B-A3B", "Alibaba", "35B", "UD-Q4_K_M", 4, 16384, 25, 31, 25, std::nullopt, std::nullopt, "2026-04", false,
         "Qwen3.6-35B-A3B-UD-Q4_K_M.gguf", 20.61, 40, LocalLlmChatTemplate::chatMl, LocalLlmThinkingSuppression::closedThinkBlock},
        {"Qwen 3.5 27B", "Alibaba", "27B", "Q4_K_M", 4, 16384, 20, 24, 20, std::nullopt, std::nullopt, "2026-02", true,
         "Qwen3.5-27B-Q4_K_M.gguf", 15.59, 64, LocalLlmChatTemplate::chatMl, LocalLlmThinkingSuppression::closedThinkBlock},
        {"Qwen 3.5 27B HQ", "Alibaba", "27B", "Q8_0", 8, 16384, 32, 37, 32, std::nullopt, std::nullopt, "2026-02", true,
         "Qwen3.5-27B-Q8_0.gguf", 26.63, 64, LocalLlmChatTemplate::chatMl, LocalLlmThinkingSuppression::closedThinkBlock},
        {"Qwen 3.6 27B", "Alibaba", "27B", "UD-Q4_K_XL", 4, 16384, 22, 26, 22, std::nullopt, std::nullopt, "2026-04", true,
         "Qwen3.6-27B-UD-Q4_K_XL.gguf", 17.61, 64, LocalLlmChatTemplate::chatMl, LocalLlmThinkingSuppression::closedThinkBlock},
        {"Qwen 3.6 27B HQ", "Alibaba", "27B", "Q8_0", 8, 16384, 34, 39, 34, std::nullopt, std::nullopt, "2026-04", true,
         "Qwen3.6-27B-Q8_0.gguf", 28.6, 64, LocalLlmChatTemplate::chatMl, LocalLlmThinkingSuppression::closedThinkBlock},
        {"Gemma 4 31B Instruct HQ", "Google", "31B", "Q8_0", 8, 16384, 35, 41, 35, std::nullopt, std::nullopt, "2026-03", true,
         "gemma-4-31B-it-Q8_0.gguf", 30.39, 60, LocalLlmChatTemplate::gemma4, LocalLlmThinkingSuppression::emptyThoughtChannel},
        {"Gemma 4 E2B Instruct", "Google", "5B", "Q4_K_M", 4, 8192, 5, 7, 5, std::nullopt, std::nullopt, "2026-03", true,
         "gemma-4-E2B-it-Q4_K_M.gguf", 2.89, 35, LocalLlmChatTemplate::gemma4, LocalLlmThinkingSuppression::none},
        {"Gemma 4 E4B Instruct", "Google", "8B", "Q4_K_M", 4, 8192, 7, 9, 7, std::nullopt, std::nullopt, "2026-03", true,
         "gemma-4-E4B-it-Q4_K_M.gguf", 4.63, 42, LocalLlmChatTemplate::gemma4, LocalLlmThinkingSuppression::none},
        {"Gemma 4 12B Instruct", "Google", "12B", "Q4_K_M", 4, 16384, 10, 13, 10, std::nullopt, std::nullopt, "2026-05", true,
         "gemma-4-12b-it-Q4_K_M.gguf", 6.63, 48, LocalLlmChatTemplate::gemma4, LocalLlmThinkingSuppression::emptyThoughtChannel},
        {"Gemma 4 31B Instruct", "Google", "31B", "Q4_K_M", 4, 16384, 21, 25, 21, std::nullopt, std::nullopt, "2026-03", true,
         "gemma-4-31B-it-Q4_K_M.gguf", 17.06, 60, LocalLlmChatTemplate::gemma4, LocalLlmThinkingSuppression::emptyThoughtChannel},
        {"Gemma 4 26B-A4B Instruct", "Google", "26B", "UD-Q4_K_XL", 4, 16384, 20, 24, 20, std::nullopt, std::nullopt, "2026-05", true,
         "gemma-4-26B-A4B-it-UD-Q4_K_XL.gguf", 15.84, 30, LocalLlmChatTemplate::gemma4, LocalLlmThinkingSuppression::emptyThoughtChannel},
};

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Yields one entry per row, in table order. Pins are matched by the row's exact file name,
// including case, so a pin under any other spelling has no effect.
std::vector<CatalogEntry> builtIn(const QString &host, const std::map<QString, ModelFilePin> &pins) {
    std::vector<CatalogEntry> entries;
    for (const Row &row : kRows) {
        CatalogEntry e;
        e.model.name = QString::fromUtf8(row.name);
        e.model.provider = QString::fromUtf8(row.provider);
        e.model.parameterCount = QString::fromUtf8(row.parameterCount);
        e.model.quantization = QString::fromUtf8(row.quantization);
        e.model.bitDepth = row.bitDepth;
        e.model.contextLength = row.contextLength;
        e.model.minRamGb = row.minRamGb;
        e.model.recommendedRamGb = row.recommendedRamGb;
        e.model.minVramGb = row.minVramGb;
        e.model.iosMinRamGb = row.iosMinRamGb;
        e.model.iosRecommendedRamGb = row.iosRecommendedRamGb;
        e.model.useCase = QStringLiteral("Analysis");
        e.model.releaseDate = QString::fromUtf8(row.releaseDate);
        const QString fileName = QString::fromUtf8(row.fileName);
        e.chatTemplate = row.chatTemplate;
        e.thinkingSuppression = row.thinkingSuppression;
        e.fileSizeGb = row.fileSizeGb;
        // A current model is fetched from its pinned file, shown and planned with that file's
        // own size; without a pin it keeps its name and is not offered. Archived models are never
        // fetched again.
        const auto pin = pins.find(fileName);
        // Three cases give an empty URL and take the fallback: no pin, an archived row even if it
        // has a pin, and a pin whose own URL is empty. The end() test comes first because the
        // iterator may not be dereferenced otherwise.
        const QString pinnedUrl = pin != pins.end() && !row.archived ? pin->second.url() : QString();
        if (!pinnedUrl.isEmpty()) {
            e.url = pinnedUrl;
            e.sha256 = pin->second.sha256;
            e.fileBytes = pin->second.bytes;
            // Replaces the table's rounded size with the pinned one: 2147483648 bytes become 2.0.
            e.fileSizeGb = double(pin->second.bytes) / kGiB;
        } else {
            // No checksum or byte count is set on this path. The URL still ends in the file name,
            // which is where filename() takes it from.
            e.url = host + QStringLiteral("/llm/") + fileName;
        }
        e.layers = row.layers;
        e.archived = row.archived;
        entries.push_back(std::move(e));
    }
    return entries;
}

// The cache together with the inputs it was made from. cachedHost and cachedPins are compared with
// the current deployment values to see whether cached still holds.
struct CatalogState {
    // An engaged but empty list counts as injected too, and gives an empty catalogue.
    std::optional<std::vector<CatalogEntry>> injected;
    std::vector<CatalogEntry> cached;
    QString cachedHost;
    std::map<QString, ModelFilePin> cachedPins;
    // Needed besides the comparison: with an empty host and no pins at the first call, the inputs
    // would equal the defaults here and the unbuilt, empty list would be returned.
    bool built = false;
};

CatalogState &state() {
    static CatalogState s;
    return s;
}

}  // namespace

// Keys come out in the order they are assigned, because ordered_json keeps insertion order.
nlohmann::ordered_json LocalLlmModel::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["name"] = name.toStdString();
    j["provider"] = provider.toStdString();
    j["parameter_count"] = parameterCount.toStdString();
    j["min_ram_gb"] = minRamGb;
    j["recommended_ram_gb"] = recommendedRamGb;
    j["min_vram_gb"] = minVramGb;
    // An unset iOS figure leaves its key out instead of writing null.
    if (iosMinRamGb) j["ios_min_ram_gb"] = *iosMinRamGb;
    if (iosRecommendedRamGb) j["ios_recommended_ram_gb"] = *iosRecommendedRamGb;
    j["quantization"] = quantization.toStdString();
    j["bit_depth"] = bitDepth;
    j["context_length"] = contextLength;
    j["use_case"] = useCase.toStdString();
    j["release_date"] = releaseDate.toStdString();
    return j;
}

// Takes what follows the last slash, so ".../llm/Qwen3.5-2B-Q4_K_M.gguf" gives
// "Qwen3.5-2B-Q4_K_M.gguf". Without a slash lastIndexOf() returns -1 and the whole text is the
// name. For a pinned model the name comes from the pin's URL, not from the table.
QString CatalogEntry::filename() const { return url.mid(url.lastIndexOf(QLatin1Char('/')) + 1); }

qint64 CatalogEntry::expectedMinBytes() const {
    // A pinned size is exact and is used as it is. The table's sizes are mostly rounded, so the
    // fallback allows 10% less: 1.19 gives 1.071 GiB, or 1149977494 bytes.
    if (fileBytes > 0) return fileBytes;
    return qint64(std::llround(fileSizeGb * 0.9 * 1024.0 * 1024.0 * 1024.0));
}

// Returns a reference into the shared state. A later call that rebuilds the list, or a newly
// injected list, invalidates it along with references to its entries, so copy whatever must last
// longer.
const std::vector<CatalogEntry> &LlmModelCatalog::entries() {
    CatalogState &s = state();
    // Returned before the deployment configuration is read, so an injected list does not depend on
    // it.
    if (s.injected) return *s.injected;
    // The download host and pins are deployment values: rebuilt when they change.
    const DeploymentConfig &config = DeploymentConfig::current();
    // The pins are compared as a whole map, so a changed pin under an unchanged file name also
    // triggers a rebuild.
    if (!s.built || s.cachedHost != config.modelsHost || s.cachedPins != config.localLlmModels) {
        s.cached = builtIn(config.modelsHost, config.localLlmModels);
        // Recorded after the build: if that throws, the old inputs stay in place and the next call
        // tries again.
        s.cachedHost = config.modelsHost;
        s.cachedPins = config.localLlmModels;
        s.built = true;
    }
    return s.cached;
}

// Returns copies, which stay valid across a rebuild. Models without a pin are included, so being
// listed here does not mean that a verified file exists.
std::vector<CatalogEntry> LlmModelCatalog::desktopModels() {
    std::vector<CatalogEntry> out;
    for (const CatalogEntry &e : entries())
        if (!e.archived) out.push_back(e);
    return out;
}

std::vector<CatalogEntry> LlmModelCatalog::archivedEntries() {
    std::vector<CatalogEntry> out;
    for (const CatalogEntry &e : entries())
        if (e.archived) out.push_back(e);
    return out;
}

// Needs the exact display name, including case; "Qwen 3.5 9B" does not find "Qwen 3.5 9B HQ".
// Archived entries are searched as well, and with duplicate names the first one wins.
std::optional<CatalogEntry> LlmModelCatalog::findByName(const QString &name) {
    for (const CatalogEntry &e : entries())
        if (e.model.name == name) return e;
    return std::nullopt;
}

// Passing nullopt ends the injection. Clearing built makes the next entries() call build afresh
// even if the deployment values are unchanged.
void LlmModelCatalog::setEntriesForTesting(std::optional<std::vector<CatalogEntry>> entries) {
    state().injected = std::move(entries);
    state().built = false;
}

namespace local_llm_download_texts {

// The localisation is fetched on each call here and in the functions below, not kept, so a text
// follows the language in force when it is requested.
QString noVerifiedDownload() { return LocalizationManager::currentOrEnglish().localLlmDownloadNoVerifiedFile(); }

// Takes both amounts as finished text; rounding and number format are the caller's choice.
QString notEnoughSpace(const QString &neededGb, const QString &freeGb) {
    return LocalizationManager::currentOrEnglish().localLlmDownloadNotEnoughSpace(neededGb, freeGb);
}

QString downloading(const QString &name) { return LocalizationManager::currentOrEnglish().localLlmDownloadTitle(name); }

QString failed() { return LocalizationManager::currentOrEnglish().localLlmDownloadFailed(); }

QString size(qint64 bytes) {
    constexpr double kMiB = 1024.0 * 1024.0;
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // The switch to GB is at exactly 1073741824 bytes, which shows as "1.00". One byte less stays
    // in MB and rounds to "1024.0".
    if (bytes >= qint64(1024 * kMiB)) return t.localLlmDownloadSizeGb(QString::number(double(bytes) / (1024 * kMiB), 'f', 2));
    return t.localLlmDownloadSizeMb(QString::number(double(bytes) / kMiB, 'f', 1));
}

// Each amount picks its own unit: 524288000 of 2147483648 bytes pairs "500.0" in MB with "2.00" in
// GB.
QString received(qint64 receivedBytes, qint64 totalBytes) {
    return LocalizationManager::currentOrEnglish().localLlmDownloadReceived(size(receivedBytes), size(totalBytes));
}

// Switches units at 1048576 bytes per second: 1572864 gives "1.5" in MB, 524288 gives "512" in KB.
// KB rates have no decimals, so a trickle of 100 bytes per second shows as "0".
QString rate(double bytesPerSecond) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (bytesPerSecond >= 1024.0 * 1024.0) return t.localLlmDownloadRateMb(QString::number(bytesPerSecond / (1024.0 * 1024.0), 'f', 1));
    return t.localLlmDownloadRateKb(QString::number(bytesPerSecond / 1024.0, 'f', 0));
}

}  // namespace local_llm_download_texts
