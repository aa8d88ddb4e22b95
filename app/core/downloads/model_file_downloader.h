#pragma once

#include "core/downloads/speech_model_download_control.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// One model file fetched over HTTP into a target path: a primary and an optional fallback URL,
// resumption of an interrupted transfer proven to belong to the same remote file, rollback of an
// append cut short, validation before the file counts, and no side files left behind.
struct ModelFileDownloadRequest {
    std::shared_ptr<DownloadCancelToken> cancelToken;  // the caller's
    QString targetPath;
    QNetworkAccessManager *network = nullptr;
    std::function<void(qint64 received, qint64 total)> onProgress;  // (0, 1): back to zero
    QString primaryUrl;
    std::shared_ptr<SpeechModelDownloadControl> control;
    QString fallbackUrl;
    bool resume = false;
    std::function<QCoro::Task<bool>(QString path)> validate;
    std::function<QCoro::Task<bool>(QString path)> validateReplacement;
    // Told why the last attempt failed, in words a user can read ("The server answered HTTP 404").
    std::function<void(QString why)> onFailure;
};

// The URL that delivered the file, or nothing. Without a control it never throws for a failed
// transfer; with one it throws SpeechModelDownloadCancelled or SpeechModelDownloadFailure.
QCoro::Task<std::optional<QString>> downloadModelFileWithFailover(ModelFileDownloadRequest request);

namespace ModelFileDownload {
inline constexpr int kConnectTimeoutSeconds = 30;
inline constexpr int kReceiveTimeoutSeconds = 60;
// The partial file of `key` (the url under a control, what the bytes must become for a verified
// download): target + "." + sha256(key) + ".partial".
QString partialPathFor(const QString &targetPath, const QString &key);
}  // namespace ModelFileDownload
