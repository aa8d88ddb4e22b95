/*
 * Gives the recent part of a growing transcript as text. observe() takes each new full text with
 * optional timed turns and keeps two views: pieces stamped with their arrival time, and turns that
 * began in the last 90 seconds of the session. text() uses the turns when the last observation had
 * usable timing, else the pieces. A pause, a resume or a change of engine or session empties both
 * views.
 */
#include "core/transcript/reference_transcript_window.h"

#include "runtime/clock.h"
#include "core/transcript/transcript_text_util.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

using transcript_text::trimmed;

namespace {
qint64 nowMs() { return Clock::instance().now().toMSecsSinceEpoch(); }
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The last n code units of the text, and the first half of a surrogate pair they would cut.
QStringView tailOnCodePoint(QStringView text, qsizetype n) {
    qsizetype start = text.size() - std::min(n, text.size());
    if (start > 0 && start < text.size() && text[start].isLowSurrogate() && text[start - 1].isHighSurrogate()) --start;
    return text.sliced(start);
}
}  // namespace

void ReferenceTranscriptWindow::resetView() {
    arrivals_.clear();
    turns_.clear();
    turnsSessionSeconds_.reset();
    turnsObservedAtMs_ = 0;
    temporaryText_.clear();
}

void ReferenceTranscriptWindow::clear() {
    resetView();
    lastText_.clear();
    floorSeconds_.reset();
    sessionId_.reset();
    engineId_.reset();
    observed_ = false;
    paused_ = false;
}

void ReferenceTranscriptWindow::observe(const QString &text, bool paused, const Observation &o) {
    const qint64 now = nowMs();
    const bool first = !observed_;
    const bool sessionChanged = observed_ && o.sessionId != sessionId_;
    const bool engineChanged = observed_ && !sessionChanged && o.engineId != engineId_;
    const bool resumed = paused_ && !paused;
    const bool secondsKnown = o.sessionSeconds && std::isfinite(*o.sessionSeconds) && *o.sessionSeconds >= 0;

    if (sessionChanged) {
        resetView();
        lastText_.clear();
        floorSeconds_.reset();
    }
    if (engineChanged || paused || resumed) {
        resetView();
        // The whole text counts as already seen, and the floor later shuts out turns that began
        // before this moment. Infinity stands for an unknown session time until a usable
        // observation replaces it.
        lastText_ = text;
        floorSeconds_ = secondsKnown ? *o.sessionSeconds : kInfinity;
    }
    observed_ = true;
    sessionId_ = o.sessionId;
    engineId_ = o.engineId;
    paused_ = paused;
    if (paused || engineChanged || resumed) return;

    bool usable = o.turns && !o.turns->isEmpty() && secondsKnown;
    if (usable) {
        // One bad turn rules out the whole list. A start after the session time is refused as
        // well, since ages are measured from that time.
        for (const auto &t : *o.turns) {
            if (t.isTimingGap || !std::isfinite(t.startTime) || !std::isfinite(t.endTime) || !(t.startTime >= 0) ||
                !(t.startTime < t.endTime) || !(t.startTime <= *o.sessionSeconds)) {
                usable = false;
                break;
            }
        }
    }
    if (usable && floorSeconds_ && std::isinf(*floorSeconds_)) floorSeconds_ = *o.sessionSeconds;

    if (first || sessionChanged) {
        // Sets the baseline for a first text: all but the temporary tail is old. For "a b c" with
        // "c" temporary it is "a b ", and recordArrivals() then books "c" as new.
        if (usable && text.endsWith(o.temporaryText)) lastText_ = text.first(text.size() - o.temporaryText.size());
        else lastText_ = text;
    }
    recordArrivals(text, now);

    double cutoff = (o.sessionSeconds ? *o.sessionSeconds : 0.0) - 90.0;
    // At 200 seconds the cutoff is 110, but with a floor of 150 it is 150.
    if (floorSeconds_ && *floorSeconds_ > cutoff) cutoff = *floorSeconds_;

    if (usable) {
        // A turn across the cutoff, such as 100 to 120 at cutoff 110, has one text for both sides
        // and cannot be cut by time, so the arrival pieces are used instead.
        bool straddles = false;
        for (const auto &t : *o.turns)
            if (t.startTime < cutoff && t.endTime > cutoff) straddles = true;
        if (!straddles) {
            turns_.clear();
            for (const auto &t : *o.turns)
                if (t.startTime >= cutoff) turns_.push_back(t);
            turnsSessionSeconds_ = *o.sessionSeconds;
            turnsObservedAtMs_ = now;
            temporaryText_ = o.temporaryText;
            lastText_ = text;
            return;
        }
    }
    turns_.clear();
    turnsSessionSeconds_.reset();
    temporaryText_.clear();
    lastText_ = text;
}

void ReferenceTranscriptWindow::dropExpired(qint64 now) const {
    arrivals_.removeIf([now](const Arrival &a) { return now - a.atMs >= kWindowMs; });
}

QString ReferenceTranscriptWindow::arrivedText() const {
    QString joined;
    for (const auto &a : arrivals_) joined.append(a.piece);
    return joined;
}

void ReferenceTranscriptWindow::recordArrivals(const QString &text, qint64 now) {
    dropExpired(now);
    if (text.startsWith(lastText_)) {
        if (text.size() > lastText_.size()) arrivals_.push_back({now, text.sliced(lastText_.size())});
        return;
    }
    qsizetype i = 0;
    const qsizetype limit = std::min(lastText_.size(), text.size());
    while (i < limit && lastText_[i] == text[i]) ++i;
    // The first differing unit may be the second half of a surrogate pair; stepping back keeps the
    // pair whole.
    if (i > 0 && i < lastText_.size() && lastText_[i - 1].isHighSurrogate()) --i;
    const QString arrived = arrivedText();
    const qsizetype recentStart = lastText_.size() - arrived.size();
    // The change lies before the recent pieces. They keep their times if the new text still ends
    // with them, and are dropped otherwise.
    if (i < recentStart) {
        if (!text.endsWith(arrived)) arrivals_.clear();
        return;
    }
    QList<Arrival> kept;
    qsizetype pos = recentStart;
    // Pieces up to the change keep their time. With "one two tree" made of old "one " and the
    // pieces "two " and "tree", the text "one two three" gives i = 9: "two " and "t" stay, and
    // "hree" is added as new.
    for (const auto &a : arrivals_) {
        const qsizetype end = pos + a.piece.size();
        if (end <= i) kept.push_back(a);
        else if (pos < i) kept.push_back({a.atMs, a.piece.first(i - pos)});
        else break;
        pos = end;
    }
    arrivals_ = std::move(kept);
    if (text.size() > i) arrivals_.push_back({now, text.sliced(i)});
}

QString ReferenceTranscriptWindow::recentTemporaryText() const {
    if (temporaryText_.isEmpty() || !lastText_.endsWith(temporaryText_)) return {};
    qsizetype n = 0;
    // The pieces and the temporary text both end where lastText_ ends, so its last n units are
    // what arrived within the window: of 40 units with 15 arrived, the last 15.
    for (const auto &a : arrivals_) n += a.piece.size();
    return trimmed(tailOnCodePoint(temporaryText_, n));
}

QString ReferenceTranscriptWindow::text() const {
    if (paused_) return {};
    const qint64 now = nowMs();
    dropExpired(now);
    if (!turnsSessionSeconds_) {
        // The arrivals are the tail of the last text; an expired piece may have held the first half
        // of the first character.
        const QString arrived = arrivedText();
        if (!lastText_.endsWith(arrived)) return trimmed(arrived);
        return trimmed(tailOnCodePoint(lastText_, arrived.size()));
    }
    // The clock carries the session time on, so turns age out without a new observation: 200
    // seconds observed 30 seconds ago give a cutoff of 140.
    const double cutoff = *turnsSessionSeconds_ + double(now - turnsObservedAtMs_) / 1000.0 - 90.0;
    QStringList parts;
    for (const auto &t : turns_) {
        if (t.startTime < cutoff) continue;
        QString part = trimmed(t.text);
        if (!part.isEmpty()) parts.push_back(std::move(part));
    }
    QString temp = recentTemporaryText();
    if (!temp.isEmpty()) parts.push_back(std::move(temp));
    return parts.join(u' ');
}
