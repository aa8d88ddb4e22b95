#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class SessionShareCounts;

// The share counts the Sessions screen's tiles follow: a count is followed while at least one tile
// holds it, keeps its last answer (-1 before the first), and starts again from nothing for another
// account. `changed` tells that a followed count changed; `revision` counts those changes.
class SessionShareCountFollower : public QObject {
    Q_OBJECT
public:
    // `counts` none: nothing is followed and every count reads -1.
    explicit SessionShareCountFollower(std::shared_ptr<SessionShareCounts> counts, QObject *parent = nullptr);
    ~SessionShareCountFollower() override;

    void follow(const QString &identifier);
    void unfollow(const QString &identifier);
    int countOf(const QString &identifier) const;
    int revision() const { return revision_; }
    // Another account: each followed count is forgotten and followed again.
    void restart();

signals:
    void changed();

private:
    void start(const QString &identifier);

    // How many tiles follow a count, its last count (-1 for none yet) and the token that keeps its
    // listener.
    struct Watch {
        int holders = 0;
        int count = -1;
        QPointer<QObject> token;
    };
    std::shared_ptr<SessionShareCounts> counts_;
    QHash<QString, Watch> watches_;
    int revision_ = 0;
};
