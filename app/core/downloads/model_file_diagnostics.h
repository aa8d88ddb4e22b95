#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <map>
#include <optional>
#include <stdexcept>

// The operations named in the diagnostics of model files.
enum class ModelFileOperation { download, promote, cleanup, verify };

// A failed HTTP exchange of a model download: the client's kind of error ("timeout",
// "cancelled", "badResponse", "connectionError", …) and, when known, the response status and
// the OS error code underneath.
struct ModelDownloadHttpError : std::runtime_error {
    ModelDownloadHttpError(QString kind, std::optional<int> status = std::nullopt, std::optional<int> osCode = std::nullopt,
                           std::map<QByteArray, QByteArray> headers = {})
        : std::runtime_error(kind.toStdString()),
          kind(std::move(kind)),
          status(status),
          osCode(osCode),
          headers(std::move(headers)) {}
    QString kind;
    std::optional<int> status;
    std::optional<int> osCode;
    std::map<QByteArray, QByteArray> headers;  // of the response, names lower-cased
};

// The one privacy-safe diagnostic line of a failed model-file operation: its operation, category,
// type and, when known, an OS error code and an HTTP status; never a message, path or URL.
QString modelOperationFailure(ModelFileOperation operation, const std::exception_ptr &error);
