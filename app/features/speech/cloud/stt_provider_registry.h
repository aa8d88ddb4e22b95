#pragma once

// Which speech-to-text providers exist on this machine: the factories of the cloud clients, the
// names of the on-device providers and the list the settings screens offer. Never throws.
#include "features/speech/cloud/stt_provider.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class STTProviderRegistry : public QObject {
    Q_OBJECT
public:
    explicit STTProviderRegistry(QObject *parent = nullptr) : QObject(parent) {}

    // Registers the three cloud factories, "deepgram", "openai", "xai", in that order; again
    // replaces them and changes nothing else.
    static void initializeProviders();
    static void registerProvider(const QString &id, STTProviderFactory factory);
    // A new, unconnected instance from the factory of `id`, reading a stored key from `storedKeys`
    // when its configuration names none; none for local ids and unknown ids.
    static std::unique_ptr<STTProvider> createProvider(const QString &id, SecureStorageService *storedKeys);
    static bool isLocalProvider(const QString &id);
    static std::vector<STTProviderInfo> getAvailableProviders();
    static bool isValidProvider(const QString &id);
    static std::optional<QString> getProviderDisplayName(const QString &id);

    // The two platform gates the list reads (tests replace them; none restores PlatformInit's).
    struct Gates {
        std::function<bool()> parakeetSupported;
        std::function<bool()> nemotronSupported;
    };
    static void setGates(std::optional<Gates> gates);
    // Forgets every factory (tests).
    static void clear();
};
