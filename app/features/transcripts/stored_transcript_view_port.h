#pragma once

// What a host screen of another feature needs to show a saved session's stored transcript: what it
// lets the view do, what it shows, and the view's model that it builds and hands to
// StoredTranscriptView.qml (stored_transcript_view_model.h is the App's).
#include "core/files/file_delivery_service.h"
#include "core/models/session_speaker_map.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class AudioPlaybackOwner;
class SharedAudioPlayback;
class SpeakerTurnPlayback;

class StoredTranscriptView : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // What the host lets the view do; a missing function turns its feature off.
    struct Host {
        std::function<QCoro::Task<SessionSpeakerMap>(qint64 label, QString name, SpeakerLabelSet labels)> renameSpeaker;
        std::function<QCoro::Task<SessionSpeakerMap>(SpeakerMapUpdate update)> updateSpeakerMap;
        SharedAudioPlayback *playback = nullptr;
        std::function<std::shared_ptr<AudioPlaybackOwner>()> playbackOwner;
        QPointer<SpeakerTurnPlayback> speakerPlayback;
        // Empty: the system save dialog.
        SaveFunction save;
    };
    struct Inputs {
        Json session = Json::object();
        std::optional<QString> transcriptText;
        bool readOnly = false;
        bool transcriptSyncError = false;
        QString audioFilePath;
        // The signed-in user, for the labels note of a session without `user_id`.
        QString signedInUid;
    };

    using QObject::QObject;

    // The session shown and how; the view reads them again.
    virtual void setInputs(Inputs inputs) = 0;
};

namespace transcripts {

// The stored transcript view's model over `host`, owned by `parent`.
StoredTranscriptView *makeStoredTranscriptView(StoredTranscriptView::Host host, QObject *parent);

}  // namespace transcripts
