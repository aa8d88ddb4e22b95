#pragma once

// Small helpers shared by the transcript tests: readable QString output and turn builders.
#include "core/models/transcript_turn.h"

#include <QString>

#include <gtest/gtest.h>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

inline void PrintTo(const TranscriptTurn &t, std::ostream *os) {
    *os << "{" << t.speakerId << ", \"" << t.speakerName.toStdString() << "\", \"" << t.text.toStdString() << "\", "
        << t.startTime << ", " << t.endTime << (t.isTimingGap ? ", gap" : "") << "}";
}

inline TranscriptTurn turn(qint64 id, QString text, double start = 0, double end = 0, QString name = {}) {
    TranscriptTurn t;
    t.speakerId = id;
    t.speakerName = name.isNull() && id >= 0 ? QStringLiteral("Speaker ") + QString::number(id + 1) : name;
    t.text = std::move(text);
    t.startTime = start;
    t.endTime = end;
    return t;
}

inline TranscriptTurn gapTurn(QString text) {
    TranscriptTurn t;
    t.text = std::move(text);
    t.isTimingGap = true;
    return t;
}

inline std::string caseName(const char *name) { return std::string(name); }
