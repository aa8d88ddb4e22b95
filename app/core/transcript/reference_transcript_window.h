#pragma once

// The last 90 seconds of a live transcript: the timed turns of that span of session time when the
// engine gives them, else the text that appeared in the flat transcript within 90 seconds of wall
// time. Revisions of the flat text are followed without losing or double-counting text.
#include "core/models/transcript_turn.h"

#include <QList>
#include <QString>

#include <optional>

class ReferenceTranscriptWindow {
public:
    static constexpr qint64 kWindowMs = 90'000;

    struct Observation {
        std::optional<QString> engineId;
        std::optional<QString> sessionId;
        std::optional<double> sessionSeconds;
        QString temporaryText;
        std::optional<TranscriptTurnList> turns;
    };

    // One look at the live transcript: `text` is the engine's whole flat text (permanent and
    // temporary parts together).
    void observe(const QString &text, bool paused, const Observation &observation = {});
    // The recent text; "" while paused.
    QString text() const;
    // Forgets everything, as for a new window.
    void clear();

private:
    struct Arrival {
        qint64 atMs;
        QString piece;
    };

    void resetView();
    void recordArrivals(const QString &text, qint64 nowMs);
    void dropExpired(qint64 nowMs) const;
    QString arrivedText() const;
    QString recentTemporaryText() const;

    mutable QList<Arrival> arrivals_;
    TranscriptTurnList turns_;
    std::optional<double> turnsSessionSeconds_;
    qint64 turnsObservedAtMs_ = 0;
    QString temporaryText_;
    QString lastText_;
    std::optional<double> floorSeconds_;
    bool observed_ = false;
    std::optional<QString> sessionId_;
    std::optional<QString> engineId_;
    bool paused_ = false;
};
