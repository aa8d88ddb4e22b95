/*
 * Turns each accepted piece of text into one finished string in segments_, so that build() is a
 * plain join that changes nothing and gives the same result when called again.
 */
#include "core/prompts/session_context_prompt_builder.h"

#include "core/text/text_whitespace.h"

void SessionContextPromptBuilder::addTaggedSegment(const QString &body, const QString &heading, const QString &tag) {
    const QString trimmedBody = trimWhitespace(body);
    if (trimmedBody.isEmpty()) return;
    QString segment = QStringLiteral("\n\n");
    const QString trimmedHeading = trimWhitespace(heading);
    if (!trimmedHeading.isEmpty()) segment += trimmedHeading + QLatin1Char('\n');
    segment += QLatin1Char('<') + tag + QStringLiteral(">\n") + trimmedBody + QStringLiteral("\n</") + tag + QLatin1Char('>');
    segments_.push_back(std::move(segment));
}

void SessionContextPromptBuilder::addRawSegment(const QString &text) {
    // Trimming serves the blank test alone; the text stored below keeps its own leading and
    // trailing whitespace.
    if (trimWhitespace(text).isEmpty()) return;
    segments_.push_back(text);
}

QString SessionContextPromptBuilder::build() const { return segments_.join(QString()); }
