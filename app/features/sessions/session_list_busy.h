#pragma once

#include <QObject>
#include <QPointer>

// How many of the session list's flows run now; `changed` when the first starts or the last ends.
class SessionListBusy : public QObject {
    Q_OBJECT
public:
    // Counts a running flow while it lives; a counter gone meanwhile is left alone.
    class Scope {
    public:
        explicit Scope(SessionListBusy *counter) : counter_(counter) {
            if (++counter_->count_ == 1) emit counter_->changed();
        }
        ~Scope() {
            if (counter_ && --counter_->count_ == 0) emit counter_->changed();
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        QPointer<SessionListBusy> counter_;
    };

    explicit SessionListBusy(QObject *parent = nullptr) : QObject(parent) {}
    bool busy() const { return count_ > 0; }

signals:
    void changed();

private:
    int count_ = 0;
};
