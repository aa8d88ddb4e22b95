#pragma once

// The find bar's state of one transcript view: open or closed, the query, the matches in the text
// the view shows, the current match and the status line ("3 of 7", "No matches").

#include "core/transcript/transcript_find.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class TranscriptFindState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int matchCount READ matchCount NOTIFY matchesChanged)
    Q_PROPERTY(int currentMatch READ currentMatch NOTIFY matchesChanged)
    Q_PROPERTY(bool canStep READ canStep NOTIFY matchesChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY matchesChanged)
public:
    explicit TranscriptFindState(QObject *parent = nullptr);

    bool isOpen() const { return open_; }
    QString query() const { return query_; }
    int matchCount() const { return int(matches_.size()); }
    int currentMatch() const { return current_; }
    bool canStep() const { return !matches_.isEmpty(); }
    // Empty for an empty query; "{n} of {total}" with matches; "No matches" otherwise.
    QString statusText() const;
    // Nothing while find is closed.
    const QList<TextMatch> &matches() const { return matches_; }

    // The text the view shows now (speaker labels and timestamps included); matches follow it and
    // the current match falls back to the first when it no longer points at one.
    void setSearchedText(const QString &text);

    Q_INVOKABLE void toggle();
    // Hides the bar, clears the query and goes back to the first match.
    Q_INVOKABLE void close();
    // Every change of the query goes to the first match.
    void setQuery(const QString &query);
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    // Enter in the query field: the next match, when there is one.
    Q_INVOKABLE void submit();

signals:
    void openChanged();
    void queryChanged();
    void matchesChanged();
    // The view brings the current match into view (emitted after every move to a match).
    void revealRequested(int start);
    // The query field takes focus (after opening).
    void focusRequested();

private:
    void recompute();
    void goToMatch(int index);

    bool open_ = false;
    QString query_;
    QString text_;
    QList<TextMatch> matches_;
    int current_ = 0;
};
