#pragma once

#include "features/speech/engines/whisper_assets.h"
#include "features/speech/engines/whisper_engine_errors.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// Whisper's voice detection outside the host: the detection model copied from the bundled assets
// into the working folder (once, shared by concurrent callers, replaced when an older build's copy
// differs), and the stored setting read from the Whisper configuration.
class WhisperVadModel : public QObject {
    Q_OBJECT
public:
    // The voice-detection model shipped with this build (a Silero model in ONNX form).
    static constexpr const char *kVadModel = "silero_vad.onnx";


    // `assets` is not owned and must outlive this object; it must not be null.
    WhisperVadModel(WhisperAssets *assets, QString workingDirectory, QObject *parent = nullptr);
    ~WhisperVadModel() override;

    // The model's path in the working folder, copied there first when needed; throws when the
    // asset is missing or cannot be written.
    QCoro::Task<QString> ensurePath();
    // Whether a copy was made or checked (it may have gone since; ensurePath makes it again).
    bool hasPath() const { return path_.has_value(); }
    // The switch and threshold of a stored Whisper configuration (JSON text), over the defaults;
    // throws on text that is not JSON.
    static WhisperVadState readStoredSetting(const QString &stored);

private:
    struct Preparation;

    WhisperAssets *assets_;
    QString workingDirectory_;
    std::optional<QString> path_;
    std::shared_ptr<Preparation> preparation_;
};
