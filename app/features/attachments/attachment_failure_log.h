#pragma once

#include <QString>

#include <exception>

// The attachment failure log: the file-context failure event and a warning "[Attachments]
// <operation> failed (<error type>)". Never throws; failures of attachment work are never shown to
// the user.
void logAttachmentFailure(const QString &operation, const std::exception_ptr &error);
void logAttachmentFailure(const QString &operation, const std::exception &error);
// The type name of the error in flight (or of `error`).
QString attachmentErrorType(const std::exception_ptr &error);
QString attachmentErrorTypeOf(const std::exception &error);
