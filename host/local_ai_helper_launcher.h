#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class EventSink;
class QSocketNotifier;

// The native side of the local AI helper's channels: "com.rozi.local_ai_helper/control" starts
// RoziLocalAiHelper on one end of a socketpair, writes frames to it (a model file named by
// "modelPath" travels as an opened descriptor on the same socket message), reaps it through a
// pidfd and ends exactly that process on request; "com.rozi.local_ai_helper/events" carries what
// the helper writes, as byte chunks. One helper process is current at a time.
class LocalAiHelperLauncher : public QObject {
    Q_OBJECT
public:
    explicit LocalAiHelperLauncher(QString executable, QObject *parent = nullptr);
    ~LocalAiHelperLauncher() override;

    // The helper program beside the running executable.
    static QString defaultExecutable();

    // Installs the handlers of both channels (replacing earlier ones).
    void registerChannels();
    void unregisterChannels();

    QCoro::Task<QVariant> handle(QString method, QVariant argument);

private:
    struct Child;
    QVariant start(const QVariant &argument);
    QCoro::Task<QVariant> wait(std::shared_ptr<Child> child);
    QVariant send(const QVariant &argument);
    QVariant close();
    QCoro::Task<QVariant> terminateExact(std::shared_ptr<Child> child);
    void readAvailable(const std::shared_ptr<Child> &child);
    void reap(const std::shared_ptr<Child> &child);
    void closeSocket(Child &child);

    QString executable_;
    std::shared_ptr<Child> current_;
    std::vector<std::shared_ptr<Child>> children_;  // started and not yet reaped
    std::vector<std::shared_ptr<EventSink>> sinks_;
};
