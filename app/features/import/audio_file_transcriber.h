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

#include <qcoro/qcorotask.h>

class AudioFileTranscriber {
public:
    // The on-device Whisper engine as the import uses it.
    struct Whisper {
        // Makes the engine ready for an import (models loaded, voice detection off); throws when it
        // cannot.
        std::function<QCoro::Task<void>()> prepare;
        // Decodes 16 kHz mono 16-bit PCM; with `onTimed`, by the timed decode, which reports its result.
        std::function<QCoro::Task<QString>(QByteArray pcm, std::function<void(WhisperTimedResult)> onTimed)> decode;
        // A chunk file's PCM; throws when it is not a 16 kHz mono 16-bit WAV.
        std::function<QByteArray(QString path)> readPcm;
        // Puts the engine back as it was before the import; never fails.
        std::function<QCoro::Task<void>()> release;
    };
    struct Environment {
        // Whether the selected speech-to-text provider is a cloud one.
        std::function<bool()> usesCloud;
        // That provider's whole-file transcription (its instance made first): the texts it answers.
        std::function<QCoro::Task<QStringList>(QString inputPath, QString workDirectory, std::function<void(double)> onProgress)>
            cloudTranscribe;
        Whisper whisper;
    };

    // Answers the file's text, and on the device road whether its speakers stayed unlabelled; the
    // device road separates the speakers with `separations` (the App's: Whisper's over the offline
    // separation models), which outlives the call. Throws ImportCancelledError when the job is no
    // longer wanted, and AudioFileImportError when the file cannot be converted.
    static QCoro::Task<AudioFileTranscript> transcribe(Environment env, speech::ImportSpeakerSeparations &separations,
                                                       AudioFileTranscriptionJob job);

private:
    static QCoro::Task<AudioFileTranscript> transcribeOnDevice(Environment env, speech::ImportSpeakerSeparations &separations,
                                                               AudioFileTranscriptionJob job);
};
