/*
 * Holds the cloud client factories in one static list and derives instances, display names and the
 * list of selectable providers from it. Registration fills that list; creation and listing read
 * it, so cloud ids are unknown until initializeProviders() or registerProvider() has run.
 * On-device models have no factory: their names are fixed here, and apart from Whisper they are
 * listed only when a platform gate allows.
 */
#include "features/speech/cloud/stt_provider_registry.h"

#include "features/speech/cloud/providers/deepgram_provider.h"
#include "features/speech/cloud/providers/openai_provider.h"
#include "features/speech/cloud/providers/xai_provider.h"
#include "features/speech/cloud/stt_provider_catalog.h"
#include "core/config/platform_init.h"

namespace {

struct Entry {
    QString id;
    STTProviderFactory factory;
};

// Created on first call, so it is ready whenever the first registration happens. Its order is the
// order of the cloud entries in getAvailableProviders().
std::vector<Entry> &entries() {
    static std::vector<Entry> list;
    return list;
}

std::optional<STTProviderRegistry::Gates> &gateOverride() {
    static std::optional<STTProviderRegistry::Gates> gates;
    return gates;
}

// The override works per gate: if only nemotronSupported is set, the empty function here tests
// false and PlatformInit still answers.
bool parakeetSupported() {
    auto &g = gateOverride();
    return g && g->parakeetSupported ? g->parakeetSupported() : PlatformInit::isParakeetSupported();
}

bool nemotronSupported() {
    auto &g = gateOverride();
    return g && g->nemotronSupported ? g->nemotronSupported() : PlatformInit::isNemotronSupported();
}

// The result points into the vector, so a later registration or clear() can leave it dangling; use
// it at once and don't store it.
const STTProviderFactory *factoryOf(const QString &id) {
    for (const auto &e : entries())
        if (e.id == id) return &e.factory;
    return nullptr;
}

// Any id that matches none of the three gets the multilingual name, so callers must first make
// sure the id is local.
QString localDisplayName(const QString &id) {
    if (id == stt_catalog::kWhisper) return QStringLiteral("Local Speech Recognition (Whisper)");
    if (id == stt_catalog::kParakeet) return QStringLiteral("Local Speech Recognition (Parakeet)");
    if (id == stt_catalog::kNemotron) return QStringLiteral("Local Speech Recognition (Nemotron English Only)");
    return QStringLiteral("Local Speech Recognition (Nemotron Multilingual)");
}

}  // namespace

void STTProviderRegistry::initializeProviders() {
    registerProvider(stt_catalog::kDeepgram, [](SecureStorageService *keys) { return std::make_unique<DeepgramProvider>(keys); });
    registerProvider(stt_catalog::kOpenAi, [](SecureStorageService *keys) { return std::make_unique<OpenAIProvider>(keys); });
    registerProvider(stt_catalog::kXai, [](SecureStorageService *keys) { return std::make_unique<XAIProvider>(keys); });
}

void STTProviderRegistry::registerProvider(const QString &id, STTProviderFactory factory) {
    // Replacing in place keeps ids unique and positions stable: registering the second of three
    // again leaves it second.
    for (auto &e : entries()) {
        if (e.id == id) {
            e.factory = std::move(factory);
            return;
        }
    }
    entries().push_back({id, std::move(factory)});
}

std::unique_ptr<STTProvider> STTProviderRegistry::createProvider(const QString &id, SecureStorageService *storedKeys) {
    const auto *factory = factoryOf(id);
    // Covers both an unknown id and an id registered with an empty function, which would throw if
    // called.
    if (!factory || !*factory) return nullptr;
    return (*factory)(storedKeys);
}

bool STTProviderRegistry::isLocalProvider(const QString &id) { return stt_catalog::isLocalId(id); }

std::vector<STTProviderInfo> STTProviderRegistry::getAvailableProviders() {
    std::vector<STTProviderInfo> list;
    const QString whisperDescription = QStringLiteral("Private, offline transcription on your device");
    list.push_back({stt_catalog::kWhisper, localDisplayName(stt_catalog::kWhisper), whisperDescription,
                    STTProviderType::local, false});
    if (parakeetSupported()) {
        list.push_back({stt_catalog::kParakeet, localDisplayName(stt_catalog::kParakeet),
                        QStringLiteral("Archived: no longer offered to new users. Switching to another model is "
                                       "permanent — Parakeet cannot be re-selected."),
                        STTProviderType::local, true});
    }
    if (nemotronSupported()) {
        list.push_back({stt_catalog::kNemotron, localDisplayName(stt_catalog::kNemotron),
                        QStringLiteral("Experimental on-device English streaming using Nemotron"),
                        STTProviderType::local, false});
        list.push_back({stt_catalog::kNemotronMultilingual, localDisplayName(stt_catalog::kNemotronMultilingual),
                        QStringLiteral("Experimental on-device multilingual streaming using Nemotron"),
                        STTProviderType::local, false});
    }
    for (const auto &e : entries()) {
        if (!e.factory) continue;
        // Every listing builds and drops one client per factory, so factories must accept a null
        // key store. The listed id is the provider's own and must equal the registered one, or
        // createProvider() won't find it.
        auto provider = e.factory(nullptr);  // read for its names only
        if (!provider) continue;
        list.push_back({provider->id(), provider->displayName(), provider->description(), provider->type(), false});
    }
    return list;
}

// Follows the gates, unlike getProviderDisplayName(), which still names a local model whose gate
// is closed.
bool STTProviderRegistry::isValidProvider(const QString &id) {
    for (const auto &info : getAvailableProviders())
        if (info.id == id) return true;
    return false;
}

std::optional<QString> STTProviderRegistry::getProviderDisplayName(const QString &id) {
    if (isLocalProvider(id)) return localDisplayName(id);
    auto provider = createProvider(id, nullptr);  // read for its name only
    if (!provider) return std::nullopt;
    return provider->displayName();
}

void STTProviderRegistry::setGates(std::optional<Gates> gates) { gateOverride() = std::move(gates); }

// Leaves the gate override in place, and on-device entries are still listed.
void STTProviderRegistry::clear() { entries().clear(); }
