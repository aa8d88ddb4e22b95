#pragma once

// The one entry point for cleaning a stored session transcript with the language model: resolves
// the session, asks before cleaning a transcript that was cleaned before, runs one job at a time,
// shows the progress dialog (which may go to the background), abandons the run when the user
// cancels or the signed-in user changes, saves the result through the session history store and
// tells the outcome with a toast.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "runtime/registered_service.h"
#include "runtime/async_event.h"
#include "features/transcripts/cleanup_session_ports.h"
#include "features/transcripts/transcript_cleaner_service.h"
#include "ui/theme/toast_service.h"

// The static checks the screens make before offering a clean-up.
namespace TranscriptCleanupGuard {
using Json = nlohmann::ordered_json;
// Not null, and its text trimmed is neither empty nor "null" in any case.
bool hasValue(const Json &value);
std::optional<qint64> parseLocalId(const Json &value);
std::optional<QString> firestoreIdOrNull(const Json &value);
bool hasExistingCleanedTranscript(const Json &session);
bool canClean(const Json &session, bool sharedNotOwned);
}  // namespace TranscriptCleanupGuard

// The session of a run and the id it is saved under: the local id, or the cloud id when the
// session has no usable local id.
struct CleanupSessionContext {
    nlohmann::ordered_json session;
    QVariant id;  // qint64 or QString
};

class TranscriptCleanerController : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(bool isCleaning READ isCleaning NOTIFY isCleaningChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    Q_PROPERTY(QString translationLanguage READ translationLanguageText WRITE setTranslationLanguageText NOTIFY translationLanguageChanged)
    Q_PROPERTY(QString lastPreviewText READ lastPreviewText NOTIFY lastPreviewTextChanged)
    Q_PROPERTY(bool progressDialogOpen READ progressDialogOpen NOTIFY progressDialogOpenChanged)
    Q_PROPERTY(bool cleanAgainQuestionOpen READ cleanAgainQuestionOpen NOTIFY cleanAgainQuestionOpenChanged)
public:
    using SessionMap = nlohmann::ordered_json;
    using OnCleaned = std::function<void(const QString &cleanedTranscript, const std::optional<QString> &cleanedSegmentsJson)>;

    // The rest of what a run talks to; the shell implements it over the App's account, its model
    // gateway's local generation and its toasts.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        virtual std::optional<QString> signedInUid() const = 0;
        // Calls the listener on every change of the signed-in user; returns the unsubscribe.
        virtual std::function<void()> watchAuth(std::function<void()> listener) = 0;
        virtual void cancelLocalGeneration() = 0;
        virtual void toast(ToastType type, const QString &title, const QString &description) = 0;
    };

    // Reads and saves through `sessions` and runs each clean-up on `cleaner`; `neighbours` must not
    // be null.
    TranscriptCleanerController(std::shared_ptr<transcripts::CleanupSessionStore> sessions, TranscriptCleanerService &cleaner,
                                std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);
    ~TranscriptCleanerController() override;

    bool isCleaning() const { return isCleaning_; }
    bool isStarting() const { return isStarting_; }
    const std::optional<QString> &translationLanguage() const { return translationLanguage_; }
    void setTranslationLanguage(std::optional<QString> code);
    QString translationLanguageText() const { return translationLanguage_.value_or(QString()); }
    void setTranslationLanguageText(const QString &code);
    const QString &lastPreviewText() const { return lastPreviewText_; }
    bool progressDialogOpen() const { return progressDialogOpen_; }
    bool cleanAgainQuestionOpen() const { return bool(cleanAgain_); }
    const std::optional<SessionMap> &sessionBeingCleaned() const { return sessionBeingCleaned_; }
    quint64 runGeneration() const { return runGeneration_; }

    // Cleans the session's transcript; `onCleaned` is called once after a successful save.
    QCoro::Task<void> cleanTranscript(qint64 localId, std::optional<QString> firestoreId, OnCleaned onCleaned = {});
    QCoro::Task<CleanupSessionContext> resolveSessionForCleanup(qint64 localId, std::optional<QString> firestoreId);
    bool isCleaningSession(const SessionMap &session) const;

    // Screen actions: a start (an empty cloud id means none; -1 for no local id).
    Q_INVOKABLE void startCleanup(qint64 localId, const QString &firestoreId);
    Q_INVOKABLE void showProgress();
    Q_INVOKABLE void cancelCleanup();
    Q_INVOKABLE void runInBackground();
    // The answer to "Transcript Already Cleaned"; one without an open question is ignored.
    Q_INVOKABLE void answerCleanAgain(bool cleanAgain);

    void onClose() override;

signals:
    void isCleaningChanged();
    void isStartingChanged();
    void translationLanguageChanged();
    void lastPreviewTextChanged();
    void progressDialogOpenChanged();
    void cleanAgainQuestionOpenChanged();

private:
    struct Question {
        AsyncEvent answered;
        bool cleanAgain = false;
    };
    QCoro::Task<bool> askCleanAgain();
    void settleCleanAgain(bool cleanAgain);
    void closeDialog();
    void setCleaning(bool value);
    void setStarting(bool value);
    void setLastPreviewText(const QString &text);
    void withdrawRun();
    QString errorDescription(const std::exception_ptr &error) const;

    std::shared_ptr<transcripts::CleanupSessionStore> sessions_;
    QPointer<TranscriptCleanerService> cleaner_;
    std::shared_ptr<Neighbours> neighbours_;
    bool isCleaning_ = false;
    bool isStarting_ = false;
    std::optional<QString> translationLanguage_;
    quint64 runGeneration_ = 0;
    std::optional<SessionMap> sessionBeingCleaned_;
    bool progressDialogOpen_ = false;
    QString lastPreviewText_;
    std::shared_ptr<Question> cleanAgain_;
    std::shared_ptr<AsyncEvent> withdrawn_;
};
