#pragma once

#include <QByteArray>
#include <QString>

// Turns the byte chunks of one local generation into text, holding back a character whose bytes
// are split across chunks until the rest arrives. Malformed bytes become U+FFFD.
class StreamingTokenDecoder {
public:
    // The text these bytes complete (possibly empty).
    QString add(const QByteArray &bytes);
    // The end of the generation: what is still held back (an incomplete character as U+FFFD).
    QString flush();

private:
    QByteArray held_;
    bool closed_ = false;
};
