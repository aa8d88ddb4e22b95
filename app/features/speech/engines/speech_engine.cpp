#include "features/speech/engines/speech_engine_port.h"

QString speechEngineStateText(SpeechEngineState state) {
    switch (state) {
    case SpeechEngineState::idle:
        return QStringLiteral("SpeechEngineState.idle");
    case SpeechEngineState::running:
        return QStringLiteral("SpeechEngineState.running");
    case SpeechEngineState::shuttingDown:
        return QStringLiteral("SpeechEngineState.shuttingDown");
    }
    return {};
}

QString modelInstallStatusText(ModelInstallStatus status) {
    switch (status) {
    case ModelInstallStatus::absent:
        return QStringLiteral("ModelInstallStatus.absent");
    case ModelInstallStatus::upToDate:
        return QStringLiteral("ModelInstallStatus.upToDate");
    case ModelInstallStatus::updateAvailable:
        return QStringLiteral("ModelInstallStatus.updateAvailable");
    }
    return {};
}

void SpeechEngine::setTranscriptOutput(const QString &text) {
    if (transcriptOutput_ == text) return;
    transcriptOutput_ = text;
    emit transcriptOutputChanged();
}

void SpeechEngine::setTranscriptParts(const TranscriptParts &parts) {
    if (transcriptParts_ == parts) return;
    transcriptParts_ = parts;
    emit transcriptPartsChanged();
}

void SpeechEngine::setEngineState(SpeechEngineState state) {
    if (engineState_ == state) return;
    engineState_ = state;
    emit engineStateChanged();
}

void SpeechEngine::setErrorMessage(const QString &text) {
    if (errorMessage_ == text) return;
    errorMessage_ = text;
    emit errorMessageChanged();
}

void SpeechEngine::setIsDownloading(bool value) {
    if (isDownloading_ == value) return;
    isDownloading_ = value;
    emit isDownloadingChanged();
}

void SpeechEngine::setDownloadProgress(double value) {
    if (downloadProgress_ == value) return;
    downloadProgress_ = value;
    emit downloadProgressChanged();
}
