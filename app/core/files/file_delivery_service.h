#pragma once

// Saving an export's bytes where the user chooses, through the system save dialog, and the file
// names proposed there.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

enum class ExportErrorType { NoData, Cancelled, PermissionDenied, DiskFull, UnsupportedCharacters, Unknown };

struct ExportError {
    ExportErrorType type = ExportErrorType::Unknown;
    QString message;
};

// Success with the saved file's name and size, or a failure with its error.
struct ExportResult {
    bool success = false;
    QString fileName;
    qint64 size = 0;
    std::optional<ExportError> error;

    static ExportResult saved(const QString &fileName, qint64 size) { return {true, fileName, size, std::nullopt}; }
    static ExportResult failed(ExportErrorType type, const QString &message) {
        return {false, {}, 0, ExportError{type, message}};
    }
    bool cancelled() const { return error && error->type == ExportErrorType::Cancelled; }
};

// What one save is asked to do.
struct SaveRequest {
    QByteArray bytes;
    QString dialogTitle;
    QString extension;  // without the dot
    QString fileName;   // the suggested name
};

// A save that could not write: the platform's refusal, a full disk, anything else.
class SaveFailure : public std::runtime_error {
public:
    enum class Kind { PermissionDenied, DiskFull, Other };
    SaveFailure(Kind kind, const std::string &what) : std::runtime_error(what), kind_(kind) { }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// One save: the path written, or nothing when the dialog was closed without a choice; throws
// SaveFailure when it could not write.
using SaveFunction = std::function<QCoro::Task<std::optional<QString>>(SaveRequest)>;

class FileDeliveryService {
public:
    static constexpr int kSaveAttempts = 3;

    // `save` empty: the system save dialog, writing the file atomically.
    explicit FileDeliveryService(SaveFunction save = {});

    // A name safe on every file system: control characters and < > : " / \ | ? * become "_",
    // trailing dots and blanks go, reserved device names (con, prn, aux, nul, com1–9, lpt1–9, any
    // case, with or without extension) get a leading "_", and the name is cut at whole characters
    // to `maxUtf8Bytes` UTF-8 bytes; "untitled" when nothing is left.
    static QString sanitizeFilename(const QString &name, int maxUtf8Bytes = 180);

    // Saves the bytes through the save function. A closed dialog is `Cancelled`; a full disk is
    // `DiskFull` at once; other failures are tried 3 times in all, waiting 100 ms × the attempt's
    // number on the Clock before the next, and end as `PermissionDenied` or `Unknown`.
    QCoro::Task<ExportResult> saveBytes(QByteArray bytes, QString dialogTitle, QString extension,
                                        QString fileName) const;

    // The save through the system dialog (needs the widget application the host runs).
    static SaveFunction systemSaveDialog();

private:
    SaveFunction save_;
};
