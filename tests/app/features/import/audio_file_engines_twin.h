/*
 * Turns a struct of callables into the engine interface that the file transcriber works with. A
 * test fills the script, and where engines are expected it converts into a shared object holding
 * its own copy; each call is then forwarded to the matching callable. The preparation step checks
 * the on-device callables together, so decoding and reading samples rely on it having succeeded
 * first. Refusals are thrown inside coroutines and reach the caller when it awaits the task.
 */
#pragma once

// A file import's speech engines, scripted with the old member names: each answer a test sets; an
// unset one answers as a missing engine did (no cloud provider; a transcription with no engine
// fails; nothing to put back). The script converts to the transcriber's engines.
#include "features/import/audio_file_transcriber.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct AudioFileEnginesTwin final : AudioFileTranscriber::Engines {
    struct Script {
        struct Whisper {
            std::function<QCoro::Task<void>()> prepare;
            std::function<QCoro::Task<QString>(QByteArray pcm, std::function<void(WhisperTimedResult)> onTimed)> decode;
            std::function<QByteArray(QString path)> readPcm;
            std::function<QCoro::Task<void>()> release;
        };
        std::function<bool()> usesCloud;
        std::function<QCoro::Task<QStringList>(QString inputPath, QString workDirectory, std::function<void(double)> onProgress)>
            cloudTranscribe;
        Whisper whisper;
        // The callables are copied here, so replacing one in the script afterwards does not reach
        // engines already made. State that a callable captures by pointer or reference stays
        // shared with the test.
        operator std::shared_ptr<AudioFileTranscriber::Engines>() const { return std::make_shared<AudioFileEnginesTwin>(*this); }
    };
    explicit AudioFileEnginesTwin(Script script) : s(std::move(script)) {}

    // An empty std::function throws when called, so it is tested first and an unset answer means
    // no cloud.
    bool usesCloud() const override { return s.usesCloud && s.usesCloud(); }
    QCoro::Task<QStringList> cloudTranscribe(QString inputPath, QString workDirectory, std::function<void(double)> onProgress) override {
        if (!s.cloudTranscribe) return refuseTexts("No cloud transcription");
        return s.cloudTranscribe(std::move(inputPath), std::move(workDirectory), std::move(onProgress));
    }
    QCoro::Task<void> prepareWhisper() override {
        if (!s.whisper.prepare || !s.whisper.decode || !s.whisper.readPcm) return refuseStep("No on-device speech engine");
        return s.whisper.prepare();
    }
    QCoro::Task<QString> decode(QByteArray pcm, std::function<void(WhisperTimedResult)> onTimed) override {
        return s.whisper.decode(std::move(pcm), std::move(onTimed));
    }
    QByteArray readPcm(const QString &path) override { return s.whisper.readPcm(path); }
    QCoro::Task<void> releaseWhisper() override {
        if (s.whisper.release) return s.whisper.release();
        // The lambda captures nothing, so the coroutine does not depend on the temporary lambda
        // object after this statement.
        return []() -> QCoro::Task<void> { co_return; }();
    }

    Script s;

private:
    static QCoro::Task<QStringList> refuseTexts(const char *why) {
        throw std::runtime_error(why);
        // Never reached, but its co_return makes the function a coroutine. Without it the throw
        // would leave the call itself instead of being kept in the task.
        co_return QStringList();
    }
    static QCoro::Task<void> refuseStep(const char *why) {
        throw std::runtime_error(why);
        co_return;
    }
};
