#pragma once

#include <QObject>

#include <memory>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <firebase/value.h>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// The screen that opens a single-use share link: it asks the cloud what the link shares, lets the
// signed-in user accept or decline, and on acceptance has the cloud grant access and returns to
// the dashboard with fresh session and topic lists. Signed out, the link is parked for after
// sign-in and the welcome choice opens instead. Main thread only.
class ShareLinkRouteModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString linkId READ linkId WRITE setLinkId NOTIFY changed)
    // "validating", "accepting", "link", "error" or "" (nothing to show).
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool isSession READ isSession NOTIFY changed)
    Q_PROPERTY(QString targetTitle READ targetTitle NOTIFY changed)
    Q_PROPERTY(QString ownerName READ ownerName NOTIFY changed)
    Q_PROPERTY(bool alreadyHasAccess READ alreadyHasAccess NOTIFY changed)
public:
    // The longest link id the cloud is asked about (its ids are about 20 characters).
    static constexpr int kMaxLinkIdLength = 256;

    // What the screen reads and drives in the App (the shell's sharing wiring installs it once;
    // QML makes the screen). Before it is installed a link is treated as opened signed out.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual bool signedIn() const = 0;
        // Keeps the link to open once the user has signed in.
        virtual void parkLink(QString linkId) = 0;
        virtual QCoro::Task<firebase::Map> call(QString name, firebase::Map data) = 0;
        // The session list, then the topics, reloaded (each only when there is one).
        virtual QCoro::Task<void> reloadSessions() = 0;
        virtual QCoro::Task<void> reloadTopics() = 0;
        virtual void showWelcome() = 0;
        virtual void showDashboard() = 0;
        virtual void toastSuccess(QString title, QString description) = 0;
    };
    static void setSources(std::shared_ptr<Sources> sources);

    explicit ShareLinkRouteModel(QObject *parent = nullptr);
    ~ShareLinkRouteModel() override;

    QString linkId() const { return linkId_; }
    void setLinkId(const QString &id);
    QString view() const;
    QString errorMessage() const { return errorMessage_.value_or(QString()); }
    bool isSession() const { return type_ == QLatin1String("session"); }
    QString targetTitle() const { return targetTitle_; }
    QString ownerName() const { return ownerName_; }
    bool alreadyHasAccess() const { return alreadyHasAccess_; }

    // After the screen's first frame: validates the link.
    Q_INVOKABLE void start();
    Q_INVOKABLE void accept();
    Q_INVOKABLE void tryAgain();
    // "Decline", "View Shared Content", "Go to Dashboard": no cloud call.
    Q_INVOKABLE void goToDashboard();

    QCoro::Task<void> validate();
    QCoro::Task<void> acceptNow();

    // The texts of a cloud refusal by its code, and of any other failure by its text.
    static QString functionErrorText(const QString &code, const QString &message);
    static QString otherErrorText(const QString &text);

signals:
    void changed();

private:
    QString linkId_;
    bool validating_ = true;
    bool accepting_ = false;
    std::optional<QString> errorMessage_;
    bool hasInfo_ = false;
    QString type_;
    QString targetTitle_;
    QString ownerName_;
    bool alreadyHasAccess_ = false;
    QString targetId_;
    QString ownerEmail_;
    bool shown_ = true;
};
