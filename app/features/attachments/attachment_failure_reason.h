#pragma once

#include <QString>

#include <optional>

// Why an attachment could not be made searchable. The order is part of the wire: the extraction
// worker sends a reason as its index.
enum class AttachmentFailureReason : int {
    unsupportedFormat = 0,
    decodeFailed,
    ocrFailed,
    ocrTimeout,
    ocrUnavailable,
    originalMissing,
    passwordProtected,
    extractFailed,
    iworkNoPreview,
    webStorageFull,
};

inline constexpr int kAttachmentFailureReasonCount = 10;

// The reason at `index`, or none outside the declaration order.
inline std::optional<AttachmentFailureReason> attachmentFailureReasonAt(qint64 index) {
    if (index < 0 || index >= kAttachmentFailureReasonCount) return std::nullopt;
    return static_cast<AttachmentFailureReason>(index);
}

inline int attachmentFailureReasonIndex(AttachmentFailureReason reason) { return static_cast<int>(reason); }

// The enum value's name ("decodeFailed").
QString attachmentFailureReasonName(AttachmentFailureReason reason);
