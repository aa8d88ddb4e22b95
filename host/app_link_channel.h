#pragma once

#include <QObject>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

class EventSink;
class SingleInstance;

// The native side of the App's deep-link receiver: channel "rozi/app_links" answers
// "getInitialLink" with the first link among this launch's arguments (text, or null), and the
// event channel "rozi/app_links/events" sends every link a later launch hands over. Only absolute
// URIs with the scheme "davezuv" or "https" pass; other arguments (files, options) are not links.
// Links that arrive while nobody listens are kept, at most kMaxPending (the oldest dropped). Links
// are never logged, only counted. Main thread only.
class AppLinkChannel : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "rozi/app_links";
    static constexpr const char *kEventChannel = "rozi/app_links/events";
    static constexpr size_t kMaxPending = 16;

    explicit AppLinkChannel(const QStringList &launchArguments, QObject *parent = nullptr);
    ~AppLinkChannel() override;

    void registerChannels();
    void follow(SingleInstance *instance);
    // One later launch's arguments.
    void deliver(const QStringList &arguments);

    // The links among `arguments`, in order.
    static QStringList linksOf(const QStringList &arguments);
    const std::optional<QString> &initialLink() const { return initial_; }

private:
    std::optional<QString> initial_;
    std::shared_ptr<EventSink> sink_;
    std::deque<QString> pending_;
};
