#pragma once

#include "features/attachments/clipboard_image_reader.h"
#include "features/attachments/session_attachment_sources.h"
#include "features/attachments/session_photo_adding.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class AttachmentService;
class AttachmentStaging;

// The add-photo button's model: one add at a time of photos (and in files mode documents) to one
// session, picked with the system file picker or pasted from the clipboard, through the
// add-to-session flow and as one tracked photo intake. Showing another session or owner makes a
// running add stale; it then ends without toasts, and a pasted image is released whatever happens.
class AddPhotoButtonModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString sessionId READ sessionId WRITE setSessionId NOTIFY sessionIdChanged)
    Q_PROPERTY(QString ownerUid READ ownerUid WRITE setOwnerUid NOTIFY ownerUidChanged)
    Q_PROPERTY(bool allowed READ allowed WRITE setAllowed NOTIFY allowedChanged)
    Q_PROPERTY(bool filesMode READ filesMode WRITE setFilesMode NOTIFY filesModeChanged)
    // The add goes on when the button leaves the screen.
    Q_PROPERTY(bool keepWhenUnmounted READ keepWhenUnmounted WRITE setKeepWhenUnmounted NOTIFY keepWhenUnmountedChanged)
    // The host can show the session's files: the add's summary offers "View" (`viewFilesRequested`).
    Q_PROPERTY(bool offersView READ offersView WRITE setOffersView NOTIFY offersViewChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // Allowed, a session, and not busy.
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY filesModeChanged)
    // The file picker's filters for the mode.
    Q_PROPERTY(QStringList nameFilters READ nameFilters NOTIFY filesModeChanged)
public:
    // The App's sources when first used, or the ones a test set (null: the App's again).
    static void setSourcesForTesting(std::shared_ptr<SessionAttachmentSources> sources);

    explicit AddPhotoButtonModel(QObject *parent = nullptr);
    ~AddPhotoButtonModel() override;

    QString sessionId() const { return sessionId_; }
    void setSessionId(const QString &id);
    QString ownerUid() const { return ownerUid_; }
    void setOwnerUid(const QString &uid);
    bool allowed() const { return allowed_; }
    void setAllowed(bool allowed);
    bool filesMode() const { return filesMode_; }
    void setFilesMode(bool filesMode);
    bool keepWhenUnmounted() const { return keepWhenUnmounted_; }
    void setKeepWhenUnmounted(bool keep);
    bool offersView() const { return offersView_; }
    void setOffersView(bool offers);
    bool busy() const { return busy_; }
    bool active() const { return allowed_ && !sessionId_.isEmpty() && !busy_; }
    QString tooltip() const;
    QStringList nameFilters() const;
    // The extensions the picker offers: images, and in files mode the documents and the legacy
    // Office types (which the file intake refuses with its message).
    static QStringList pickerExtensions(bool filesMode);

    // A tap: the source here is the file picker (`pickRequested`).
    Q_INVOKABLE void add();
    // The paste shortcut: true when the clipboard holds an image and an add of it started, so no
    // text is pasted; false when busy, inactive or without an image (the text is pasted then).
    Q_INVOKABLE bool pasteImage();
    // The picker's answer: the chosen files, or none when it was cancelled.
    Q_INVOKABLE void picked(const QList<QUrl> &urls);
    Q_INVOKABLE void pickCancelled() { picked({}); }

signals:
    void sessionIdChanged();
    void ownerUidChanged();
    void allowedChanged();
    void filesModeChanged();
    void keepWhenUnmountedChanged();
    void offersViewChanged();
    // The summary's "View" was chosen while the add was still this button's.
    void viewFilesRequested();
    void busyChanged();
    void activeChanged();
    // The host opens the file picker and answers with `picked` or `pickCancelled`.
    void pickRequested();
    void addStarted();
    // One item of the running add was added, under this name.
    void itemAdded(const QString &name);
    void admissionAnswered(int admission);
    void outcomeAnswered(int outcome);

private:
    enum class Source { file, paste };
    struct PendingPick;
    class ButtonAdd;
    void start(Source source);
    void setBusy(bool busy);
    void rebuilt();
    static QCoro::Task<void> addTask(QPointer<AddPhotoButtonModel> self, std::shared_ptr<SessionAttachmentSources> sources, Source source,
                                     quint64 generation, QString sessionId, QString ownerUid, bool filesMode, bool keep);
    static QCoro::Task<void> body(QPointer<AddPhotoButtonModel> self, std::shared_ptr<SessionAttachmentSources> sources, Source source,
                                  quint64 generation, QString sessionId, QString ownerUid, bool filesMode, bool keep,
                                  std::shared_ptr<ClipboardImageReader> reader, std::shared_ptr<std::optional<QString>> staged,
                                  std::function<bool()> intakeCurrent);
    static QCoro::Task<std::optional<QList<PickedItem>>> pick(QPointer<AddPhotoButtonModel> self, std::shared_ptr<SessionAttachmentSources> sources,
                                                              Source source, bool filesMode, std::shared_ptr<ClipboardImageReader> reader,
                                                              std::shared_ptr<std::optional<QString>> staged,
                                                              std::function<bool()> current);
    SessionAttachmentSources &sources();

    QString sessionId_;
    QString ownerUid_;
    bool allowed_ = true;
    bool filesMode_ = false;
    bool keepWhenUnmounted_ = false;
    bool offersView_ = false;
    bool busy_ = false;
    quint64 generation_ = 0;
    std::shared_ptr<PendingPick> pendingPick_;
    std::shared_ptr<SessionAttachmentSources> sources_;
};
