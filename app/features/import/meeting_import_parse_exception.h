#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>

// A meeting tool's answer that cannot be used, with a short snake_case code
// ("krisp_invalid_batch", "granola_list_malformed", …). The import run does not retry it.
class MeetingImportParseException : public std::runtime_error {
public:
    explicit MeetingImportParseException(QString code)
        : std::runtime_error("MeetingImportParseException: " + code.toStdString()), code(std::move(code)) {}
    QString code;
};

// A meeting time as the tools send it (ISO 8601 forms, hyphens and colons optional), as a UTC
// instant. Out-of-range fields roll over by calendar arithmetic (February 30 is a March day);
// without a zone designator the wall-clock time is read as UTC. Anything else: none.
std::optional<QDateTime> parseMeetingImportDateUtc(const std::optional<QString> &text);

// A tool's summary, notes or key points cleaned before they are stored: markdown images (inline and
// reference style), HTML comments and the tags of media, embedding, scripting and styling elements
// go; other markdown and HTML stay. Trimmed.
QString sanitizeMeetingImportMarkdown(const QString &text);

namespace meeting_import_text {
// The index of the `close` that ends the `open` standing at `index`, or none.
std::optional<qsizetype> closingDelimiter(const QString &text, qsizetype index, QChar open, QChar close);
QString stripImages(const QString &text);
}  // namespace meeting_import_text
