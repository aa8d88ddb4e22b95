/*
 * Lets a test replace single operations of the engine's surroundings while the others keep their
 * default behaviour. A test fills fields of a plain struct and hands it to the factory at the end,
 * which returns an owner of the interface type. An override typically checks its own field on each
 * call, then forwards its arguments there or calls the base class by its qualified name. The
 * struct is moved into the object, so the set of replaced operations is fixed once it is built.
 */
#pragma once

// The Whisper engine's surroundings as a test scripts them: each operation a test sets runs its
// function; one left unset answers as the engine alone would (its default surroundings).
#include "features/speech/engines/whisper_engine.h"

#include <functional>
#include <memory>
#include <optional>

namespace rozi::test {

struct WhisperScript {
    using LogAttributes = WhisperEngine::Surroundings::LogAttributes;
    std::function<std::optional<QByteArray>(const QString &assetPath)> loadAsset;
    std::function<void(const QString &path, const QByteArray &bytes)> writeFile;
    std::function<QString()> modelsDirectory;
    // An empty optional from a set function is itself the answer; the default is asked only when
    // the function is unset.
    std::function<std::optional<QString>(const QString &fileName)> expectedModelSha256;
    std::function<QCoro::Task<std::optional<QString>>()> storedWhisperConfig;
    std::function<QCoro::Task<QString>()> meetingLanguage;
    std::function<QString(const QString &language)> welcomePrompt;
    std::function<std::optional<QString>()> vocabularyPrompt;
    // The handle is type-erased, so a script can return a shared_ptr with its own deleter and see
    // when the last holder lets go.
    std::function<std::shared_ptr<void>(const QString &who, const QString &why)> keepAwake;
    std::function<bool()> appInForeground;
    std::function<bool()> useRealtimeTranscript;
    std::function<bool()> isIntelMac;
    std::function<void(const QString &message, const LogAttributes &attributes)> structuredLog;
    // Set: the platform provides the base and small models through it.
    std::function<QCoro::Task<QString>(QString fileName)> provideModel;
    std::optional<QString> workingDirectory;
};

class ScriptedWhisperSurroundings final : public WhisperEngine::DefaultSurroundings {
public:
    explicit ScriptedWhisperSurroundings(WhisperScript script) : s_(std::move(script)) {}

    std::optional<QByteArray> loadAsset(const QString &assetPath) override {
        return s_.loadAsset ? s_.loadAsset(assetPath) : DefaultSurroundings::loadAsset(assetPath);
    }
    void writeFile(const QString &path, const QByteArray &bytes) override {
        if (s_.writeFile) s_.writeFile(path, bytes);
        else DefaultSurroundings::writeFile(path, bytes);
    }
    QString modelsDirectory() override { return s_.modelsDirectory ? s_.modelsDirectory() : DefaultSurroundings::modelsDirectory(); }
    std::optional<QString> expectedModelSha256(const QString &fileName) override {
        return s_.expectedModelSha256 ? s_.expectedModelSha256(fileName) : DefaultSurroundings::expectedModelSha256(fileName);
    }
    // Not a coroutine itself: it hands on the task it gets. If the scripted function is a
    // coroutine lambda, its captures live in the closure inside s_, so this object has to outlive
    // the task.
    QCoro::Task<std::optional<QString>> storedWhisperConfig() override {
        return s_.storedWhisperConfig ? s_.storedWhisperConfig() : DefaultSurroundings::storedWhisperConfig();
    }
    QCoro::Task<QString> meetingLanguage() override {
        return s_.meetingLanguage ? s_.meetingLanguage() : DefaultSurroundings::meetingLanguage();
    }
    QString welcomePrompt(const QString &language) override {
        return s_.welcomePrompt ? s_.welcomePrompt(language) : DefaultSurroundings::welcomePrompt(language);
    }
    std::optional<QString> vocabularyPrompt() override {
        return s_.vocabularyPrompt ? s_.vocabularyPrompt() : DefaultSurroundings::vocabularyPrompt();
    }
    std::shared_ptr<void> keepAwake(const QString &who, const QString &why) override {
        return s_.keepAwake ? s_.keepAwake(who, why) : DefaultSurroundings::keepAwake(who, why);
    }
    bool appInForeground() override { return s_.appInForeground ? s_.appInForeground() : DefaultSurroundings::appInForeground(); }
    bool useRealtimeTranscript() override {
        return s_.useRealtimeTranscript ? s_.useRealtimeTranscript() : DefaultSurroundings::useRealtimeTranscript();
    }
    bool isIntelMac() override { return s_.isIntelMac ? s_.isIntelMac() : DefaultSurroundings::isIntelMac(); }
    void structuredLog(const QString &message, const LogAttributes &attributes) override {
        if (s_.structuredLog) s_.structuredLog(message, attributes);
        else DefaultSurroundings::structuredLog(message, attributes);
    }
    // Follows the field alone without asking the base class, so this answer and the branch taken
    // in provideModel change together.
    bool providesModels() const override { return bool(s_.provideModel); }
    // The name comes by value so that a scripted coroutine keeps its own copy across a suspension.
    QCoro::Task<QString> provideModel(QString fileName) override {
        return s_.provideModel ? s_.provideModel(std::move(fileName)) : DefaultSurroundings::provideModel(std::move(fileName));
    }
    // value_or evaluates its argument first, so the default is called even when the script sets a
    // directory.
    QString workingDirectory() const override { return s_.workingDirectory.value_or(DefaultSurroundings::workingDirectory()); }

private:
    WhisperScript s_;
};

// Anything the script's functions capture by reference must outlive the returned object.
inline std::unique_ptr<WhisperEngine::Surroundings> scriptedWhisper(WhisperScript script) {
    return std::make_unique<ScriptedWhisperSurroundings>(std::move(script));
}

}  // namespace rozi::test
