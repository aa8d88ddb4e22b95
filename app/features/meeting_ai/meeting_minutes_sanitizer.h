#pragma once

#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

// The minutes answer held nothing usable.
class MinutesFormatError : public std::runtime_error {
public:
    explicit MinutesFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The cleaning of a detailed-notes answer: outer fence, LaTeX symbols and anything before the H1
// title removed, doubled list markers repaired, template headings in the user's language.
class MeetingMinutesSanitizer {
public:
    // Lowercased "## heading" → the heading text in one language.
    using HeadingMap = QMap<QString, QString>;
    // The template headings of a language, or none when no message catalogue exists for it.
    using HeadingCatalogue = std::function<std::optional<HeadingMap>(const QString &languageCode)>;

    // Throws MinutesFormatError ("Meeting minutes response was empty." for a blank answer, "Meeting
    // minutes response was empty after sanitization." when cleaning leaves nothing). The headings
    // come from the shipped message catalogues.
    static QString sanitize(const QString &text, const QString &languageCode);
    static QString sanitize(const QString &text, const QString &languageCode, const HeadingCatalogue &catalogue);

    // Replaces H2 lines whose lowercased, trimmed key (one trailing ":" dropped) the map holds;
    // lines inside code fences stay. Line breaks ("\n", "\r\n") are kept as they were.
    static QString rewriteTemplateHeadings(const QString &markdown, const HeadingMap &headingMap);

    // The detailed-notes headings of one catalogue, keyed "## agenda", "## discussion points", ….
    static std::optional<HeadingMap> catalogueHeadings(const QString &languageCode);
    static HeadingMap headingMap(const QString &agenda, const QString &discussionPoints, const QString &actionItems,
                                 const QString &decisionsMade, const QString &nextSteps, const QString &peopleAndContext);
};
