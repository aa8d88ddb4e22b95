/*
 * Answers the media import's questions from three layers: the test's function, then the `base`
 * neighbours, then a fixed default. The layers are tried anew on each call and the first one
 * present decides alone, with no merging of answers. A test can therefore replace a single step,
 * such as the transcription, and leave the others to real neighbours. Steps without a usable
 * default fail through their task instead of returning a made-up result.
 */
#pragma once

// The media import's neighbours, scripted with the old member names: each answer a test sets; an
// unset one goes to `base` when given (the App's own), else answers as a missing neighbour did (no
// user, no id, no topic, the AI route ready, nothing stored or transcribed, the system's temporary
// folder). The script converts to the service's neighbours.
#include "features/import/audio_import_service.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct AudioImportNeighboursTwin final : AudioImportService::Neighbours {
    using Json = nlohmann::ordered_json;
    using ImportTopic = AudioImportService::ImportTopic;
    struct Script {
        std::function<QString()> currentUid;
        std::function<QCoro::Task<void>(QObject *context)> requireAiReady;
        std::function<QString(QString uid)> newCloudId;
        std::function<bool()> isCloudSyncEnabled;
        std::function<std::optional<QString>()> deviceId;
        std::function<std::optional<ImportTopic>(QString key)> resolveTopic;
        // The row is an ordered_json, so a test sees its keys in the order they were inserted.
        std::function<QCoro::Task<qint64>(Json row)> insertSessionRow;
        std::function<QCoro::Task<void>(qint64 localId, QString firestoreId)> uploadCloudDocument;
        std::function<QCoro::Task<void>(ImportFinalization finalization)> finalize;
        std::function<QCoro::Task<AudioFileTranscript>(AudioFileTranscriptionJob job)> transcribeFile;
        std::function<QCoro::Task<void>(qint64 localId, bool unavailable)> noteWhisperLabelAvailability;
        std::function<QString()> workRoot;
        // Shared ownership keeps these neighbours alive as long as a twin refers to them. Any
        // implementation will do, including another twin, which then applies its own layers.
        std::shared_ptr<AudioImportService::Neighbours> base;
        // The new twin holds a copy of the script, so functions replaced afterwards have no effect
        // on it, though `base` is still the same shared object.
        operator std::shared_ptr<AudioImportService::Neighbours>() const { return std::make_shared<AudioImportNeighboursTwin>(*this); }
    };
    explicit AudioImportNeighboursTwin(Script script) : s(std::move(script)) {}

    QString currentUid() const override {
        if (s.currentUid) return s.currentUid();
        return s.base ? s.base->currentUid() : QString();
    }
    QCoro::Task<void> requireAiReady(QObject *context) override {
        // The task is passed through without a wrapping coroutine. A scripted function that throws
        // before making its task therefore throws at the call, not at the await.
        if (s.requireAiReady) return s.requireAiReady(context);
        if (s.base) return s.base->requireAiReady(context);
        return ready();
    }
    QString newCloudId(const QString &uid) override {
        if (s.newCloudId) return s.newCloudId(uid);
        return s.base ? s.base->newCloudId(uid) : QString();
    }
    bool isCloudSyncEnabled() const override {
        // Being set is what counts, not the value: a function returning false ends the lookup
        // here, even when `base` would say true.
        if (s.isCloudSyncEnabled) return s.isCloudSyncEnabled();
        return s.base && s.base->isCloudSyncEnabled();
    }
    std::optional<QString> deviceId() const override {
        if (s.deviceId) return s.deviceId();
        // An empty optional from a set function is likewise final and does not lead on to `base`.
        return s.base ? s.base->deviceId() : std::nullopt;
    }
    std::optional<ImportTopic> resolveTopic(const QString &key) const override {
        if (s.resolveTopic) return s.resolveTopic(key);
        return s.base ? s.base->resolveTopic(key) : std::nullopt;
    }
    QCoro::Task<qint64> insertSessionRow(Json row) override {
        // Each branch returns, so the row is moved from once at most and `base` receives it intact
        // when no function is set.
        if (s.insertSessionRow) return s.insertSessionRow(std::move(row));
        if (s.base) return s.base->insertSessionRow(std::move(row));
        // Zero could be mistaken for a real row id, so with nobody to store the row the import
        // sees an exception.
        return refuse<qint64>("No session store");
    }
    QCoro::Task<void> uploadCloudDocument(qint64 localId, QString firestoreId) override {
        if (s.uploadCloudDocument) return s.uploadCloudDocument(localId, std::move(firestoreId));
        if (s.base) return s.base->uploadCloudDocument(localId, std::move(firestoreId));
        return ready();
    }
    QCoro::Task<void> finalize(ImportFinalization finalization) override {
        if (s.finalize) return s.finalize(std::move(finalization));
        if (s.base) return s.base->finalize(std::move(finalization));
        return ready();
    }
    QCoro::Task<AudioFileTranscript> transcribeFile(AudioFileTranscriptionJob job) override {
        if (s.transcribeFile) return s.transcribeFile(std::move(job));
        if (s.base) return s.base->transcribeFile(std::move(job));
        return refuse<AudioFileTranscript>("No transcriber");
    }
    QCoro::Task<void> noteWhisperLabelAvailability(qint64 localId, bool unavailable) override {
        if (s.noteWhisperLabelAvailability) return s.noteWhisperLabelAvailability(localId, unavailable);
        if (s.base) return s.base->noteWhisperLabelAvailability(localId, unavailable);
        return ready();
    }
    QString workRoot() const override {
        if (s.workRoot) return s.workRoot();
        return s.base ? s.base->workRoot() : QString();
    }

    Script s;

private:
    // Gives the void steps a task that has already finished, so awaiting it goes straight on.
    static QCoro::Task<void> ready() { co_return; }
    template <class T>
    static QCoro::Task<T> refuse(const char *why) {
        // The co_return below is never reached, but it makes this function a coroutine. The
        // exception is thus kept in the task and rethrown at the caller's await, as a real failure
        // during the work would be. T must be default constructible for that line to compile.
        throw std::runtime_error(why);
        co_return T{};
    }
};
