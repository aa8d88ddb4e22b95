/*
 * Supplies a WhisperEngine that runs by itself with what it needs: assets come from the Qt
 * resources, files go to the application data folder, flags come from Settings and log records go
 * to the crash report client. The other answers here are fixed: English as the language, no stored
 * configuration, no prompts, no digest and no model provider.
 */
#include "features/speech/engines/whisper_engine.h"

#include "core/config/settings.h"
#include "crash_reports/crash_report_client.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <stdexcept>

// The Whisper engine alone: what it finds around itself without the App's composition.

namespace {

// "rozi_models" under the application data folder, owner-only.
QString defaultWorkingDirectory() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rozi_models");
    QDir().mkpath(dir);
    // Set on every call, so a folder that existed before with wider permissions is narrowed too.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

}  // namespace

WhisperEngine::DefaultSurroundings::DefaultSurroundings() : workingDirectory_(defaultWorkingDirectory()) {}

std::optional<QByteArray> WhisperEngine::DefaultSurroundings::loadAsset(const QString &assetPath) {
    // "assets/models/x.bin" is thus read from the resource ":/Rozi/assets/models/x.bin".
    QFile f(QStringLiteral(":/Rozi/") + assetPath);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

void WhisperEngine::DefaultSurroundings::writeFile(const QString &path, const QByteArray &bytes) {
    // QSaveFile writes to a temporary file and puts it in place of path on commit, so a failure
    // before that leaves an earlier file at path as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw WhisperFileError(errno, f.errorString());
    if (f.write(bytes) != bytes.size() || !f.commit()) throw WhisperFileError(errno, f.errorString());
}

QString WhisperEngine::DefaultSurroundings::modelsDirectory() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rozi_models");
    QDir().mkpath(dir);
    return dir;
}

QCoro::Task<std::optional<QString>> WhisperEngine::DefaultSurroundings::storedWhisperConfig() { co_return std::nullopt; }
QCoro::Task<QString> WhisperEngine::DefaultSurroundings::meetingLanguage() { co_return QStringLiteral("en"); }
bool WhisperEngine::DefaultSurroundings::useRealtimeTranscript() { return Settings::instance().useRealtimeTranscript(); }
bool WhisperEngine::DefaultSurroundings::isIntelMac() { return Settings::instance().isIntelMac(); }

void WhisperEngine::DefaultSurroundings::structuredLog(const QString &message, const LogAttributes &attributes) {
    std::map<QString, CrashLogAttribute> out;
    for (const auto &[k, v] : attributes) {
        // The two variant types differ, so the value is unpacked and stored anew.
        if (std::holds_alternative<qint64>(v)) out[k] = std::get<qint64>(v);
        else out[k] = std::get<QString>(v);
    }
    CrashReportClient::instance().log(CrashLogLevel::Info, message, std::move(out));
}

QCoro::Task<QString> WhisperEngine::DefaultSurroundings::provideModel(QString fileName) {
    // Never asked: the engine alone copies the models from its assets.
    throw std::logic_error("no provider of " + fileName.toStdString());
    // Never reached, but it makes this function a coroutine: the exception is then kept in the
    // task and thrown at the caller's co_await instead of at the call.
    co_return QString();
}

std::optional<QString> WhisperEngine::DefaultSurroundings::expectedModelSha256(const QString &) { return std::nullopt; }
QString WhisperEngine::DefaultSurroundings::welcomePrompt(const QString &) { return QString(); }
std::optional<QString> WhisperEngine::DefaultSurroundings::vocabularyPrompt() { return std::nullopt; }
bool WhisperEngine::DefaultSurroundings::providesModels() const { return false; }
