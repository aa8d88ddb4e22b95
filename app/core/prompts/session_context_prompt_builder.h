#pragma once

#include <QString>
#include <QStringList>

// Collects the context segments of one prompt and joins them. A tagged segment wraps its trimmed
// body in <tag>…</tag>, optionally after a heading line; a raw segment is taken as it is. Every
// tagged segment begins with two line breaks, so segments stand one blank line apart and the
// result can be appended to other text without a separator. Create one per prompt, fill it, build
// once.
class SessionContextPromptBuilder {
public:
    SessionContextPromptBuilder() = default;

    // Adds "\n\n" + [heading + "\n"] + "<tag>\n" + body + "\n</tag>". Body and heading are trimmed;
    // a blank body adds nothing, a blank heading writes no heading line. The tag is written as given.
    void addTaggedSegment(const QString &body, const QString &heading, const QString &tag);

    // Adds the text itself, untrimmed, unless it is blank.
    void addRawSegment(const QString &text);

    // The segments in the order they were added, with no separator; empty when none was added.
    QString build() const;

private:
    QStringList segments_;
};
