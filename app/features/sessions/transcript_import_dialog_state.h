#pragma once

#include "core/models/custom_session_type.h"
#include "core/models/meeting_type.h"
#include "core/models/session_context_snapshot.h"
#include "features/import/ports.h"
#include "features/meeting_types/ports.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// What the transcript import dialog reads and changes of the App: the import service, the session
// types and meeting language, the saved contexts, the custom types, the session list, the toasts
// and the help article. The App's is made by the shell; tests script their own.
class TranscriptImportSources {
public:
    virtual ~TranscriptImportSources() = default;

    // ---- the imports
    // Another import runs or is being cancelled.
    virtual bool otherImportRunning() = 0;
    virtual MediaImports *imports() = 0;  // null: no import service

    // ---- session types and the meeting language
    virtual QList<MeetingType> meetingTypes() = 0;
    virtual MeetingType currentMeetingType() = 0;
    virtual QString currentMeetingLanguage() = 0;
    // Reloads the user's meeting language into the dashboard, not waited for.
    virtual void reloadMeetingLanguage() = 0;
    // Stores the signed-in user's meeting language and makes it the dashboard's.
    virtual QCoro::Task<void> storeMeetingLanguage(QString code) = 0;
    virtual QList<CustomSessionType> customTypes() = 0;
    // Whether the type picker offers making a custom type; only then is createCustomType asked.
    virtual bool offersCustomTypeCreation() = 0;
    virtual QCoro::Task<std::optional<CustomSessionType>> createCustomType() = 0;

    // ---- the saved contexts
    virtual std::vector<SelectorContext> contexts() = 0;
    virtual QString selectedContextId() = 0;
    virtual std::optional<SessionContextSnapshot> contextSnapshot(QString id) = 0;
    virtual void setActiveContext(QString id) = 0;
    virtual QCoro::Task<std::optional<QString>> createContext() = 0;  // none: nothing was made

    // ---- the outcome
    virtual QCoro::Task<void> reloadSessions() = 0;
    virtual void warningToast(QString title, QString text) = 0;
    virtual void errorToast(QString title, QString text) = 0;
    virtual void successToast(QString title, QString text) = 0;
    // Opens the help article on importing for the asking screen.
    virtual void openHelpArticle(QObject *context) = 0;
};

// Sources that answer as an App without any of these services (no import service, no types, no
// contexts, no toasts).
std::shared_ptr<TranscriptImportSources> noTranscriptImportSources();

// One opening of the transcript import dialog and the import it starts: the pasted text, the
// session type, language, topic and context chosen for it, the progress dialog while the import
// runs, and the closing toast. The text is handed over as pasted; only the check for an empty
// field trims it.
class TranscriptImportDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Whether the field holds a visible character (the import button's enabled state).
    Q_PROPERTY(bool hasText READ hasText NOTIFY hasTextChanged)
    Q_PROPERTY(bool progressShown READ progressShown NOTIFY progressChanged)
    // The import's status, or "Processing transcript..." before its first one.
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QObject *configuration READ configurationObject CONSTANT)
public:
    // The App's sources, installed by the shell at start-up (null: none).
    static void setAppSources(std::shared_ptr<TranscriptImportSources> sources);

    // A dialog made by QML takes the App's sources as installed (none: no services).
    explicit TranscriptImportDialogState(QObject *parent = nullptr);
    // `sources` must not be null (std::invalid_argument).
    explicit TranscriptImportDialogState(std::shared_ptr<TranscriptImportSources> sources, QObject *parent = nullptr);

    bool hasText() const { return hasText_; }
    bool progressShown() const { return progressShown_; }
    QString progressText() const;
    QObject *configurationObject() const;

    // Prepares a new opening; false (after the warning toast) while another import runs.
    Q_INVOKABLE bool open();
    // The field's text changed (a field without a document of its own).
    Q_INVOKABLE void setText(const QString &text);
    // The field's document: its changes are followed without copying its text, which is read once
    // when the import starts, so typing after a multi-megabyte paste stays cheap.
    Q_INVOKABLE void setDocument(QQuickTextDocument *document);
    void setTextDocument(QTextDocument *document);
    // The dialog closed with "Import Transcript": runs the import (not waited for).
    Q_INVOKABLE void confirm();
    // "Cancel" of the progress dialog: cancels the import and closes the progress at once.
    Q_INVOKABLE void cancelProgress();
    Q_INVOKABLE void openHelp() { sources_->openHelpArticle(this); }
    QCoro::Task<void> runImport();

    // Whether a text holds anything but white space, without copying it.
    static bool hasVisibleCharacter(const QString &text);
    static bool hasVisibleCharacter(const QTextDocument &document);

    QString selectedContextId() const { return contextId_; }
    QString selectedTopicKey() const { return topicKey_; }
    const MeetingType &selectedMeetingType() const { return type_; }
    const std::optional<CustomSessionType> &selectedCustomType() const { return customType_; }

signals:
    void hasTextChanged();
    void progressChanged();
    void changed();

private:
    // The configuration selector's owner (the dialog's own values) and its App neighbours.
    class ConfigurationOwner;
    class ConfigurationNeighbours;
    void buildConfiguration();
    void setProgressShown(bool shown);
    void setHasText(bool has);
    QString currentText() const;

    std::shared_ptr<TranscriptImportSources> sources_;  // never null
    QString text_;
    QPointer<QTextDocument> document_;
    QMetaObject::Connection documentWatch_;
    bool hasText_ = false;
    bool progressShown_ = false;
    MeetingType type_;
    std::optional<CustomSessionType> customType_;
    QString language_;
    QString contextId_;
    QString topicKey_;
    bool topicBusy_ = false;
    QPointer<MediaImports> watched_;
    SessionConfigurationSelection *configuration_ = nullptr;
};
