#pragma once

#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

// The App's end of the host's channel "com.rozi.app/app_links": the arguments the application was
// started with and those that later launches handed over to it (deep links, files). Only one
// receiver listens at a time. Main thread only.
class AppLinkReceiver : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "com.rozi.app/app_links";

    explicit AppLinkReceiver(QObject *parent = nullptr);
    // Stops listening.
    ~AppLinkReceiver() override;

    // This launch's own arguments. Throws MissingPluginException where no host serves the channel.
    QCoro::Task<QStringList> launchArguments();
    // Starts receiving later launches' arguments (argumentsReceived), those the host kept first.
    // Throws MissingPluginException where no host serves the channel (then nothing is received).
    QCoro::Task<void> listen();

signals:
    void argumentsReceived(const QStringList &arguments);

private:
    bool listening_ = false;
};
