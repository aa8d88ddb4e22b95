#pragma once

// The transcription of an imported audio or video file: through the selected cloud provider's
// whole-file request, or on the device by Whisper over 60-second chunks of one canonical 16 kHz
// mono WAV, whose speakers are then separated over the assembled text. Speaker separation never
// fails the import: without it the text stays unlabelled. Main event loop only.
#include "features/import/audio_import_service.h"
#include "features/speech/ports.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class AudioFileTranscriber {
public:
    // The speech engines an import transcribes with: the selected cloud provider and the on-device
    // Whisper engine (the shell's import wiring, or a test's twin).
    class Engines {
    public:
        virtual ~Engines() = default;
        // Whether the selected speech-to-text provider is a cloud one.
        virtual bool usesCloud() const = 0;
        // That provider's whole-file transcription (its instance made first): the texts it answers.
        virtual QCoro::Task<QStringList> cloudTranscribe(QString inputPath, QString workDirectory, std::function<void(double)> onProgress) = 0;
        // Makes the Whisper engine ready for an import (models loaded, voice detection off); throws
        // when it cannot.
        virtual QCoro::Task<void> prepareWhisper() = 0;
        // Decodes 16 kHz mono 16-bit PCM; with `onTimed`, by the timed decode, which reports its result.
        virtual QCoro::Task<QString> decode(QByteArray pcm, std::function<void(WhisperTimedResult)> onTimed) = 0;
        // A chunk file's PCM; throws when it is not a 16 kHz mono 16-bit WAV.
        virtual QByteArray readPcm(const QString &path) = 0;
        // Puts the Whisper engine back as it was before the import; never fails.
        virtual QCoro::Task<void> releaseWhisper() = 0;
    };

    // Answers the file's text, and on the device road whether its speakers stayed unlabelled; the
    // device road separates the speakers with `separations` (the App's: Whisper's over the offline
    // separation models), which outlives the call. Throws ImportCancelledError when the job is no
    // longer wanted, and AudioFileImportError when the file cannot be converted.
    // `engines` is required (std::invalid_argument otherwise).
    static QCoro::Task<AudioFileTranscript> transcribe(std::shared_ptr<Engines> engines, speech::ImportSpeakerSeparations &separations,
                                                       AudioFileTranscriptionJob job);

private:
    static QCoro::Task<AudioFileTranscript> transcribeOnDevice(std::shared_ptr<Engines> engines, speech::ImportSpeakerSeparations &separations,
                                                               AudioFileTranscriptionJob job);
};
