#pragma once

// The session cloud upload section of a session's details: it offers to upload a session that
// exists only on this device (recorded while cloud sync was off) and shows itself only while cloud
// sync is on, the session has not been allowed to go up yet and the earlier sessions upload finds
// it eligible. Every eligibility request, upload, change of session and switch-off starts a new
// request generation; an eligibility answer counts only under the generation it was asked under.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class SessionCloudUploadSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The session: its local id (an integer, or undefined), its cloud id and whether its stored
    // decision already lets it go up. With `followsSelectedSession` the store's selected session
    // sets them.
    Q_PROPERTY(QVariant localId READ localId WRITE setLocalId NOTIFY sessionChanged)
    Q_PROPERTY(QString firestoreId READ firestoreId WRITE setFirestoreId NOTIFY sessionChanged)
    Q_PROPERTY(bool uploadAllowed READ uploadAllowed WRITE setUploadAllowed NOTIFY sessionChanged)
    Q_PROPERTY(bool followsSelectedSession READ followsSelectedSession WRITE setFollowsSelectedSession NOTIFY sessionChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY stateChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)

public:
    // What the section uses of the earlier sessions upload.
    class Uploader {
    public:
        virtual ~Uploader() = default;
        virtual QCoro::Task<bool> isEligible(qint64 localId, QString firestoreId) = 0;
        virtual QCoro::Task<void> upload(qint64 localId, QString firestoreId) = 0;
    };
    // What the section uses of the cloud-sync switch and the rest of the App.
    class Sources {
    public:
        virtual ~Sources() = default;
        // Whether the switch is registered, and its value.
        virtual bool switchKnown() const = 0;
        virtual bool isCloudSyncEnabled() const = 0;
        // Calls `changed` on every change of the switch's value, in `context`.
        virtual QMetaObject::Connection watchCloudSync(QObject *context, std::function<void()> changed) = 0;
        // Made on first use, over the switch's value; null when there is none.
        virtual std::shared_ptr<Uploader> makeUploader() = 0;
        virtual void successToast(QString title) = 0;
        // The store's selected session as {localId, firestoreId, uploadAllowed}, and its changes.
        struct Selected {
            QVariant localId;
            QString firestoreId;
            bool uploadAllowed = false;
        };
        virtual std::optional<Selected> selectedSession() const = 0;
        virtual QMetaObject::Connection watchSelectedSession(QObject *context, std::function<void()> changed) = 0;
    };
    // The sources of the models QML makes; start-up installs the App's. Null (or none installed):
    // no switch, no uploader, no selected session, no toast.
    static void setAppSources(std::shared_ptr<Sources> sources);

    // Over the installed sources (the screen's QML makes the model).
    explicit SessionCloudUploadSectionModel(QObject *parent = nullptr);
    // `sources` must not be null.
    explicit SessionCloudUploadSectionModel(std::shared_ptr<Sources> sources, QObject *parent = nullptr);
    ~SessionCloudUploadSectionModel() override;

    QVariant localId() const { return localId_ ? QVariant(*localId_) : QVariant(); }
    void setLocalId(const QVariant &id);
    QString firestoreId() const { return firestoreId_; }
    void setFirestoreId(const QString &id);
    bool uploadAllowed() const { return uploadAllowed_; }
    void setUploadAllowed(bool allowed);
    bool followsSelectedSession() const { return followsSelected_; }
    void setFollowsSelectedSession(bool follows);

    bool shown() const;
    bool uploading() const { return uploading_; }
    bool failed() const { return failed_; }

    // The button; does nothing while uploading or when the section is not offered.
    Q_INVOKABLE void upload();
    // The awaitable forms (the property changes and `upload` start these).
    QCoro::Task<void> refresh();
    QCoro::Task<void> runUpload();

signals:
    void sessionChanged();
    void stateChanged();

private:
    void sessionMoved(std::optional<qint64> localId, QString firestoreId);
    void bind();
    void unbind();
    void applySelected();
    bool syncOn() const;
    std::shared_ptr<Uploader> uploader();

    std::shared_ptr<Sources> sources_;
    std::optional<qint64> localId_;
    QString firestoreId_;
    bool uploadAllowed_ = false;
    bool followsSelected_ = false;
    bool switchKnown_ = false;
    std::shared_ptr<Uploader> uploader_;
    QMetaObject::Connection syncObserver_;
    QMetaObject::Connection selectedObserver_;
    bool eligible_ = false;
    bool uploading_ = false;
    bool failed_ = false;
    quint64 generation_ = 0;
};
