#pragma once

#include <QObject>
#include <QString>

class ClockTimer;

// The transcript of one OpenAI turn as its deltas arrive: deltas gathered for 200 ms, then the
// turn's text so far told as tentative; the final text closes the turn.
class OpenAIDeltaAssembly : public QObject {
    Q_OBJECT
public:
    explicit OpenAIDeltaAssembly(QObject *parent = nullptr) : QObject(parent) {}

    void buffer(const QString &delta);
    // Tells what was gathered; a final flush tells the turn's text as final, then starts afresh.
    void flush(bool isFinal = false);
    void reset();
    // No flush is due any more; what was gathered stays.
    void stop();
    void flushAndReset();
    // The server's own final text of the turn replaces what was gathered.
    void replaceWithFinal(const QString &text);

signals:
    void transcript(const QString &text, bool isFinal);

private:
    QString pending_;
    QString accumulated_;
    ClockTimer *timer_ = nullptr;
};
