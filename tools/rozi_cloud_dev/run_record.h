#pragma once

// A record of a development cloud run (--record-proxy, --record-writes): one JSON line per event,
// made afresh at start and readable by the user alone. It names an ordinary file (a link could send
// the lines into a file elsewhere) and stops at its size bound with a last line {"full":true}, so a
// long development run cannot fill the disk and a reader cannot take a cut record for a whole one.
#include <QByteArray>
#include <QFile>
#include <QString>

class RunRecord {
public:
    static constexpr qint64 kMaxBytes = 256LL * 1024 * 1024;

    explicit RunRecord(qint64 maxBytes = kMaxBytes) : maxBytes_(maxBytes) {}

    // Creates or empties `path`; false for a link, a folder or a file that cannot be written.
    bool open(const QString &path);
    // Appends `line` and a line break; false when it was not written (the record is full, or the
    // write failed). The line that would pass the bound makes the record full instead.
    bool append(const QByteArray &line);
    bool full() const { return full_; }

private:
    qint64 maxBytes_;
    QFile file_;
    bool full_ = false;
};
