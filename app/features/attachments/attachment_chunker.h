#pragma once

#include <QList>
#include <QString>

// Cuts attachment text into chunks that fit the embedding budget. Weights count UTF-16 code
// units, every ASCII digit twice.
class AttachmentChunker {
public:
    static constexpr qint64 kMaxWeight = 1440;

    struct Chunk {
        qint64 index = 0;
        QString text;
        QString locator;
        bool operator==(const Chunk &) const = default;
    };

    // Length in code units plus the number of ASCII digits.
    static qint64 weight(const QString &text);
    static qint64 weight(QStringView text);
    // The ceiling of weight / 3.
    static qint64 estimateTokens(const QString &text);
    // Words ("\S+\s*") packed into chunks of at most kMaxWeight; a chunk of more than 5 words is
    // followed by one that starts again 5 words before its end.
    static QList<Chunk> chunk(const QString &text, const QString &locator = QString());
};
