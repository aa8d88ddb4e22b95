#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class EmbeddingService;
class EmbeddingSpeedTestService;

// The device view of the search model in Speech & AI: its size, whether it is on this device,
// download, cancel and retry, and the live-search line. Draws nothing without a catalogued model
// (no digest in this deployment) or a signed-in account.
class EmbeddingStatusModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(int sizeMb READ sizeMb NOTIFY changed)
    Q_PROPERTY(bool modelPresent READ modelPresent NOTIFY changed)
    Q_PROPERTY(bool showProgress READ showProgress NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool offerDownload READ offerDownload NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(bool paused READ paused NOTIFY changed)
    Q_PROPERTY(bool acquiring READ acquiring NOTIFY changed)
    // The status of the first matching row: "failed", "unavailable", "paused", "waiting", "downloading", "off" or "".
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool liveLine READ liveLine NOTIFY changed)
public:
    struct Environment {
        std::function<EmbeddingService *()> embeddings;
        std::function<EmbeddingSpeedTestService *()> qualification;
        std::function<QString()> currentUid;
    };
    static Environment registeredEnvironment();

    explicit EmbeddingStatusModel(QObject *parent = nullptr);
    EmbeddingStatusModel(Environment environment, QObject *parent = nullptr);

    bool available() const;
    int sizeMb() const;
    bool modelPresent() const;
    bool showProgress() const;
    double progress() const;
    bool offerDownload() const;
    bool failed() const;
    bool downloading() const;
    bool paused() const;
    bool acquiring() const;
    QString status() const;
    bool liveLine() const;

    Q_INVOKABLE void download();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void retry();

signals:
    void changed();

private:
    void bind();
    EmbeddingService *service() const;

    Environment env_;
    QPointer<EmbeddingService> bound_;
    bool downloadFailed_ = false;
};
