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
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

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
    struct Environment {
        // Another import runs or is being cancelled.
        std::function<bool()> otherImportRunning;
        std::function<MediaImports *()> imports;
        std::function<QList<MeetingType>()> meetingTypes;
        std::function<MeetingType()> currentMeetingType;
        std::function<QString()> currentMeetingLanguage;
        // Reloads the user's meeting language into the dashboard, not waited for.
        std::function<void()> reloadMeetingLanguage;
        // Stores the signed-in user's meeting language and makes it the dashboard's.
        std::function<QCoro::Task<void>(QString code)> storeMeetingLanguage;
        // The saved contexts; the four context functions are empty while no controller is registered.
        std::function<std::vector<SelectorContext>()> contexts;
        std::function<QString()> selectedContextId;
        std::function<std::optional<SessionContextSnapshot>(QString id)> contextSnapshot;
        std::function<void(QString id)> setActiveContext;
        std::function<QCoro::Task<std::optional<QString>>()> createContext;
        std::function<QList<CustomSessionType>()> customTypes;
        std::function<QCoro::Task<std::optional<CustomSessionType>>()> createCustomType;
        std::function<QCoro::Task<void>()> reloadSessions;
        std::function<void(QString title, QString text)> warningToast;
        std::function<void(QString title, QString text)> errorToast;
        std::function<void(QString title, QString text)> successToast;
        // Opens the help article on importing transcripts for the asking screen.
        std::function<void(QObject *context)> openHelpArticle;
    };
    // The App's environment, installed by the shell at start-up.
    static void setAppEnvironment(Environment environment);

    explicit TranscriptImportDialogState(QObject *parent = nullptr);
    explicit TranscriptImportDialogState(Environment environment, QObject *parent = nullptr);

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
    Q_INVOKABLE void openHelp() {
        if (env_.openHelpArticle) env_.openHelpArticle(this);
    }
    QCoro::Task<void> runImport();

    // Whether a text holds anything but white space, without copying it.
    static bool hasVisibleCharacter(const QString &text);
    static bool hasVisibleCharacter(const QTextDocument &document);

    QString selectedContextId() const { return contextId_; }
    QString selectedTopicKey() const { return topicKey_; }
    const MeetingType &selectedMeetingType() const { return type_; }
    const std::optional<CustomSessionType> &selectedCustomType() const { return customType_; }
    const Environment &environment() const { return env_; }

signals:
    void hasTextChanged();
    void progressChanged();
    void changed();

private:
    void buildConfiguration();
    void setProgressShown(bool shown);
    void setHasText(bool has);
    QString currentText() const;

    Environment env_;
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
