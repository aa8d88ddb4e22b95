/*
 * Holds the state of one operation for QML to bind to: a fraction from 0 to 1, two texts and two
 * flags, each with its own change signal. QML can start, end and reset an operation, while update
 * is reachable from C++ alone because it is not invokable. The percentage is derived from the
 * fraction and shares its signal.
 */
#pragma once

// Observable progress of a blocking operation, shown by AsyncProgressDialog.

#include <QObject>
#include <QString>

#include <optional>

class AsyncProgressController : public QObject {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(int percent READ percent NOTIFY progressChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString etaText READ etaText NOTIFY etaTextChanged)
    Q_PROPERTY(bool indeterminate READ indeterminate NOTIFY indeterminateChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
public:
    using QObject::QObject;

    double progress() const { return progress_; }
    // progress × 100, clamped to 0–100 and rounded.
    int percent() const;
    QString statusText() const { return statusText_; }
    QString etaText() const { return etaText_; }
    bool indeterminate() const { return indeterminate_; }
    bool isRunning() const { return isRunning_; }
    // Updates since the last start or reset. It is no property and has no signal, so bindings
    // cannot follow it.
    int updateCount() const { return updateCount_; }

    Q_INVOKABLE void start(const QString &statusText, bool indeterminate = false);
    // Status replaced only by a non-empty text; ETA replaced by any given text (empty clears it).
    void update(double progress, std::optional<QString> statusText = std::nullopt,
                std::optional<QString> etaText = std::nullopt, std::optional<bool> indeterminate = std::nullopt);
    // An empty text keeps the status shown last; the same holds for fail.
    Q_INVOKABLE void complete(const QString &statusText = {});
    Q_INVOKABLE void fail(const QString &errorText = {});
    Q_INVOKABLE void reset();

signals:
    void progressChanged();
    void statusTextChanged();
    void etaTextChanged();
    void indeterminateChanged();
    void isRunningChanged();

private:
    void setProgress(double v);
    void setStatus(const QString &v);
    void setEta(const QString &v);
    void setIndeterminate(bool v);
    void setRunning(bool v);

    // The range is kept by the clamp in update; setProgress stores what it is given.
    double progress_ = 0.0;
    QString statusText_;
    QString etaText_;
    bool indeterminate_ = false;
    bool isRunning_ = false;
    int updateCount_ = 0;
};
