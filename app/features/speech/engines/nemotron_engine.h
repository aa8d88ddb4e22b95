#pragma once

// The Nemotron streaming engines of the host speech SDK: English ("nemotron", "en/1120") and
// multilingual ("nemotron_multilingual", "multilingual/1120"), both sending 1120 ms chunks.
#include "core/downloads/speech_model_download_control.h"
#include "features/speech/engines/host_streaming_engine.h"

#include <QVariantMap>

#include <memory>
#include <optional>

class NemotronEngine : public HostStreamingEngine {
    Q_OBJECT
public:
    explicit NemotronEngine(QObject *parent = nullptr)
        : NemotronEngine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), defaultSurroundings(), parent) {}
    NemotronEngine(QString engineId, bool isMultilingual, QString variant, std::shared_ptr<Surroundings> surroundings, QObject *parent = nullptr)
        : HostStreamingEngine({std::move(engineId), std::move(variant), true, isMultilingual, 35'840,
                               QStringLiteral("[NemotronEngine]")},
                              std::move(surroundings), parent) {}

    SpeechEngineKind kind() const override { return SpeechEngineKind::nemotron; }

    static std::unique_ptr<NemotronEngine> english(std::shared_ptr<Surroundings> surroundings = defaultSurroundings()) {
        return std::make_unique<NemotronEngine>(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), std::move(surroundings));
    }
    static std::unique_ptr<NemotronEngine> multilingual(std::shared_ptr<Surroundings> surroundings = defaultSurroundings()) {
        return std::make_unique<NemotronEngine>(QStringLiteral("nemotron_multilingual"), true,
                                                QStringLiteral("multilingual/1120"), std::move(surroundings));
    }

    // True only for "nemotron_multilingual" with "autoDetectLanguage" exactly true.
    static bool usesAutoLanguageDetection(const QVariantMap &config, const QString &providerId) {
        const QVariant v = config.value(QStringLiteral("autoDetectLanguage"));
        return providerId == QLatin1String("nemotron_multilingual") && v.typeId() == QMetaType::Bool && v.toBool();
    }

    // ---- model download under a control ----
    using HostStreamingEngine::downloadModel;
    // With a control: pause, resume and cancel through it, one attempt per request id, the install
    // checked after the host's success; fails with SpeechModelDownloadCancelled or
    // SpeechModelDownloadFailure. Without one: the plain download, which never fails.
    QCoro::Task<void> downloadModel(std::shared_ptr<SpeechModelDownloadControl> control, bool filesOnly = false);

    // ---- whole-file transcription by the host ----
    struct FileTranscript {
        std::optional<QString> detectedLanguage;  // as the host reported it
        QString transcript;
        TranscriptTurnList turns;                 // speakers renumbered by first appearance
    };
    // Transcribes a finished recording in one host request, passing its progress to `onProgress`.
    // A failing language resolution reaches the caller; every later failure gives none (logged).
    // One request per engine at a time.
    QCoro::Task<std::optional<FileTranscript>> transcribeFile(QString audioFilePath, ImportProgress onProgress,
                                                              std::optional<QString> languageOverride);
    // Asks the host to stop whatever whole-file request it runs; never fails (a failure is logged).
    QCoro::Task<void> cancelImport();
    // The import service passes its language only when the multilingual provider does not detect it.
    static bool shouldUseImportLanguageOverride(const QVariantMap &providerConfig);
    // The last request's memory summary; empty while a request runs.
    QVariantMap lastFullFileMemorySummary() const { return lastFullFileMemorySummary_; }

    // Engine-internal step, public for the tests that play the host: the host's answer to
    // "nemotronTranscribeFile" for a request sent with `sentLanguage`. None without turns; throws
    // std::runtime_error (or a TranscriptTurn error) for a malformed answer.
    std::optional<FileTranscript> readFileAnswer(const QVariant &answer, const std::optional<QString> &sentLanguage);

private:
    QCoro::Task<std::optional<QString>> resolveImportLanguageCode(std::optional<QString> languageOverride);

    QVariantMap lastFullFileMemorySummary_;
};
