#pragma once

// The QML face of a session's audio (SessionAudio): the attach flow's picker, busy cover and length
// question, and the answers a screen needs about a recording (playable, copied to iCloud).

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AsyncEvent;
class QQmlEngine;
class QJSEngine;

class SessionAudioQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SessionAudio)
    QML_SINGLETON
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool picking READ picking NOTIFY changed)
    Q_PROPERTY(bool attaching READ attaching NOTIFY changed)
    // Texts of the length dialog while it is asked ("title", "body", "attachAnyway", "chooseAnother"); empty otherwise.
    Q_PROPERTY(QVariantMap lengthQuestion READ lengthQuestion NOTIFY changed)
public:
    // Stores a picked file on a session; the App's stores it through the App's session audio store.
    using Attach = std::function<QCoro::Task<std::optional<QString>>(qint64 sessionId, QString path)>;

    explicit SessionAudioQml(QObject *parent = nullptr);
    ~SessionAudioQml() override;
    static SessionAudioQml *create(QQmlEngine *, QJSEngine *);

    bool busy() const { return busy_; }
    bool picking() const { return picking_; }
    bool attaching() const { return attaching_; }
    QVariantMap lengthQuestion() const { return lengthQuestion_; }

    void setAttach(Attach attach) { attach_ = std::move(attach); }

    Q_INVOKABLE void attachView();
    Q_INVOKABLE void detachView();
    // Starts the flow for a finished session without its recording; a second call while one runs is ignored.
    Q_INVOKABLE void attachAudio(qint64 sessionId, int sessionMinutes);
    Q_INVOKABLE void filePicked(const QUrl &file);
    Q_INVOKABLE void pickCancelled();
    // "attachAnyway", "chooseAnother"; anything else cancels.
    Q_INVOKABLE void answerLength(const QString &choice);

    Q_INVOKABLE bool isPlayableFile(const QString &path) const;
    Q_INVOKABLE bool isSyncedToICloud(const QVariantMap &session) const;
    // A recording's size as the iCloud bar shows it ("5.5 MB", "2 KB"); sizes arrive from QML as numbers.
    Q_INVOKABLE QString formattedSize(double bytes) const;

    // The flow itself (the invokable starts it without waiting).
    QCoro::Task<std::optional<QString>> runAttach(qint64 sessionId, int sessionMinutes);

signals:
    void changed();
    void audioAttached(qint64 sessionId, const QString &path);

private:
    void setBusy(bool busy);
    void settlePick(std::optional<QString> path);
    void settleLength(QString choice);

    bool viewAttached_ = false;
    bool busy_ = false;
    bool picking_ = false;
    bool attaching_ = false;
    QVariantMap lengthQuestion_;
    std::shared_ptr<AsyncEvent> pickDone_;
    std::shared_ptr<std::optional<QString>> pickResult_;
    std::shared_ptr<AsyncEvent> lengthDone_;
    std::shared_ptr<QString> lengthChoice_;
    Attach attach_;
};
