#pragma once

// What the audio manager reaches outside capture: the live session's row, on which the recording's
// path is noted, and the live session's stop dialog, which the recovery-failed dialog's "End
// Session" opens. The App plugs its session store and session controller in behind them
// (shell/live_session_wiring.cpp); tests plug scripted twins in.
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

namespace capture {

class SessionRowAccess {
public:
    virtual ~SessionRowAccess() = default;
    // The current session row's "id", "is_active" and "audio_file_path"; empty without one.
    virtual QVariantMap currentSession() const = 0;
    // Writes `path` as that session's recording; a failure is thrown.
    virtual QCoro::Task<void> storeAudioPath(qint64 sessionId, QString path) = 0;
};

class StopDialogOpener {
public:
    virtual ~StopDialogOpener() = default;
    // Opens the live session's stop dialog; throws when there is no session to stop.
    virtual void openStopDialog() = 0;
};

}  // namespace capture
