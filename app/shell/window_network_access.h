#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QStringList>

#include <memory>

class QQmlEngine;

// The network access of the window's QML engine. Its managers read qrc: resources and files inside
// the App's own folders, and refuse every other request (http, https, ftp, data:, any other scheme,
// a file elsewhere or on another host, any write) with an error reply, without opening a
// connection; each refused origin is logged once. So text from outside that the window draws (an
// <img> in rich or styled text, a Markdown image, an image source) can never make it fetch.
//
// Qt Quick reads local files and image:// providers itself; what reaches a manager is everything
// else: remote images and fonts, remote QML and XMLHttpRequest.
class WindowNetworkAccessFactory final : public QQmlNetworkAccessManagerFactory {
public:
    // `localRoots`: the folders whose files the managers may read.
    explicit WindowNetworkAccessFactory(const QStringList &localRoots);
    ~WindowNetworkAccessFactory() override;

    // Called by the engine, also from its loader and image threads.
    QNetworkAccessManager *create(QObject *parent) override;

    struct Policy;

private:
    std::shared_ptr<Policy> policy_;
};

// The App's own folders: its data and cache folders and the program's own folder.
QStringList windowLocalRoots();

// Gives `engine` a WindowNetworkAccessFactory over windowLocalRoots(). Call it before the engine
// loads anything; the factory stays until the engine is gone.
void installWindowNetworkAccess(QQmlEngine &engine);
