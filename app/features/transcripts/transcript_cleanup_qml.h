#pragma once

// QML face of the transcript clean-up: the named controller's dialog state and the running
// job's progress and preview, for the clean-up dialogs of the window and the status block of a
// transcript view (whether the running clean-up is its session's).
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class TranscriptCleanerController;
class TranscriptCleanerService;

// The clean-up controller and job a clean-up state follows; `sourcesChanged` when either comes or goes.
class TranscriptCleanupSources : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual TranscriptCleanerController *controller() const = 0;
    virtual TranscriptCleanerService *service() const = 0;

signals:
    void sourcesChanged();
};

class TranscriptCleanupState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isCleaning READ isCleaning NOTIFY changed)
    Q_PROPERTY(bool progressDialogOpen READ progressDialogOpen NOTIFY changed)
    Q_PROPERTY(bool cleanAgainQuestionOpen READ cleanAgainQuestionOpen NOTIFY changed)
    Q_PROPERTY(QString previewText READ previewText NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(int currentPart READ currentPart NOTIFY changed)
    Q_PROPERTY(int totalParts READ totalParts NOTIFY changed)
    // The disclaimer's translation choice: a language code, or "" to keep the transcript's own.
    Q_PROPERTY(QString translationLanguage READ translationLanguage WRITE setTranslationLanguage NOTIFY changed)
    // The disclaimer's entries: "Keep original language" (value ""), then the app languages in
    // table order as "native (English)": [{"value", "label"}].
    Q_PROPERTY(QVariantList translationChoices READ translationChoices NOTIFY changed)
    // The session a transcript view shows (its "id" and "firestore_id" are read).
    Q_PROPERTY(QVariantMap session READ session WRITE setSession NOTIFY changed)
    // A clean-up runs and its session is that one.
    Q_PROPERTY(bool cleaningSession READ cleaningSession NOTIFY changed)
public:
    // Follows the controller and service start-up named (none named: nothing shown); the
    // QML engine creates it so.
    explicit TranscriptCleanupState(QObject *parent = nullptr);
    // Follows `sources`, which outlives the state.
    explicit TranscriptCleanupState(TranscriptCleanupSources &sources, QObject *parent = nullptr);
    // The App's: the controller and service as start-up named them in the views' host.
    static TranscriptCleanupSources &namedSources();

    bool isCleaning() const;
    bool progressDialogOpen() const;
    bool cleanAgainQuestionOpen() const;
    QString previewText() const;
    double progress() const;
    int currentPart() const;
    int totalParts() const;
    QString translationLanguage() const;
    void setTranslationLanguage(const QString &code);
    QVariantList translationChoices() const;
    QVariantMap session() const { return session_; }
    void setSession(const QVariantMap &session);
    bool cleaningSession() const;

    Q_INVOKABLE void cancel();
    Q_INVOKABLE void runInBackground();
    Q_INVOKABLE void showProgress();
    Q_INVOKABLE void answerCleanAgain(bool cleanAgain);

signals:
    void changed();

private:
    void rebind();

    TranscriptCleanupSources &sources_;
    QPointer<TranscriptCleanerController> controller_;
    QPointer<TranscriptCleanerService> service_;
    QList<QMetaObject::Connection> bindings_;
    QVariantMap session_;
};
