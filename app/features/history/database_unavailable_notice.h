#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The full-screen notice shown while the sessions database cannot be opened: a title, a message
// and a retry. The store raises it; the root screen shows it above whatever is on screen.
class DatabaseUnavailableNotice : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool retrying READ retrying NOTIFY changed)
public:
    using Retry = std::function<void()>;

    static DatabaseUnavailableNotice &instance();

    bool shown() const { return shown_; }
    bool retrying() const { return retrying_; }
    int timesShown() const { return timesShown_; }
    QString title() const;
    QString message() const;
    QString retryLabel() const;

    void show(Retry retry);
    void close();
    void setRetrying(bool retrying);
    // The retry button; does nothing while a retry runs or when the notice is closed.
    Q_INVOKABLE void retry();

signals:
    void changed();

private:
    bool shown_ = false;
    bool retrying_ = false;
    int timesShown_ = 0;
    Retry retry_;
};
