#pragma once

// The desktop's notification server (org.freedesktop.Notifications) on a test's private bus: it
// keeps every request and every close and answers the way a desktop does.
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Request {
        uint id;
        QString summary, body;
        QStringList actions;
        int timeout;
    };
    std::vector<Request> requests;
    std::vector<uint> closed;

    // The first request with that summary, or null.
    const Request *find(const QString &summary) const {
        for (const Request &r : requests)
            if (r.summary == summary) return &r;
        return nullptr;
    }

public slots:
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int timeout) {
        const uint id = replacesId != 0 ? replacesId : ++lastId_;
        requests.push_back({id, summary, body, actions, timeout});
        return id;
    }
    void CloseNotification(uint id) { closed.push_back(id); }
    QStringList GetCapabilities() { return {"actions", "body"}; }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion) {
        vendor = "Rozi tests";
        version = "1";
        specVersion = "1.2";
        return "rozi-test-notifications";
    }

private:
    uint lastId_ = 100;
};
