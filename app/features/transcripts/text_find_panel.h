#pragma once

// The find panel of the full-screen editors (transcript flat text, notes, summary): a search runs on
// Find or Enter; the same query again moves to the next match; the current match is the range the
// text field selects, so typing replaces it. The transcript edit screen does not recompute matches
// while the text is edited; the notes and summary editors do (refreshAfterEdit).

#include "core/transcript/transcript_find.h"

#include <QObject>
#include <QString>

#include <optional>

class TextFindPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int matchCount READ matchCount NOTIFY changed)
    Q_PROPERTY(int currentMatch READ currentMatch NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool canStep READ canStep NOTIFY changed)
public:
    explicit TextFindPanel(QObject *parent = nullptr);

    int matchCount() const { return int(matches_.size()); }
    // -1 for none.
    int currentMatch() const { return current_; }
    bool canStep() const { return !matches_.isEmpty(); }
    // "No matches" (also before the first search), "{n} matches" without a current one, else
    // "{i} of {n}".
    QString statusText() const;
    const QList<TextMatch> &matches() const { return matches_; }
    // The range to select, or none.
    std::optional<TextMatch> current() const;

    // Find (or Enter) over `text`.
    void find(const QString &text, const QString &query);
    void next();
    void previous();
    // The text was edited: the last query's matches in the new text, the current one the last match
    // that starts before `caret` (none when none does); the selection is left alone. Nothing after
    // a clear or close, or when the text is the one searched.
    void refreshAfterEdit(const QString &text, int caret);
    // The clear button: no matches, no current one; the last query is kept.
    void clear();
    // Closing the panel (the toggle or Done): as clear, and the last query forgotten.
    void close();

signals:
    void changed();
    // The field selects `current()` (or collapses its selection when there is none).
    void selectionRequested();

private:
    void select(int index);

    QList<TextMatch> matches_;
    int current_ = -1;
    QString lastQuery_;
    std::optional<QString> searchedText_;
};
