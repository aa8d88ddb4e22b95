#pragma once

#include "runtime/registered_service.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class Settings;
class DesktopSpeechDefaultService;
class DesktopSpeechDownloads;

enum class PromotedModel { NemotronMultilingual, WhisperLarge };
enum class ModelPromptResult { Download, Never };

QString promotedModelName(PromotedModel model);

// The shared "another download is still running" toast: true only for a busy download manager.
bool showSpeechDownloadBusyToast(const std::exception_ptr &error);

// After a meeting, offers a better on-device speech model for the meeting language, shows the offer
// and carries out the choice; also runs the repair download of a missing Nemotron model on request.
// It keeps no state: collaborators are looked up at each use, decisions live in the settings store.
class ModelUpgradePromptService : public QObject, public RegisteredService {
    Q_OBJECT
public:
    // What the service reads and does around it; the defaults see no engines and show the toasts,
    // and the App fills in its own engines and services.
    struct Environment {
        std::function<Settings *()> settings;
        std::function<QString()> selectedProviderId;
        std::function<void(const QString &id)> setSelectedProviderId;
        std::function<QCoro::Task<void>(QString id)> saveSelectedProvider;
        std::function<DesktopSpeechDefaultService *()> desktopSpeechDefault;
        std::function<DesktopSpeechDownloads *()> downloads;
        std::function<QCoro::Task<std::optional<QString>>()> meetingLanguage;
        std::function<bool()> nemotronPromotable;
        std::function<bool()> whisperLargePromotable;
        std::function<bool()> macOS;
        // The Whisper engine: registered, downloading, large model installed.
        std::function<bool()> whisperRegistered;
        std::function<bool()> whisperDownloading;
        std::function<QCoro::Task<bool>()> isWhisperLargeDownloaded;
        // The Nemotron engine of a tag ("nemotron", "nemotron_multilingual").
        std::function<bool(const QString &tag)> nemotronRegistered;
        std::function<bool(const QString &tag)> nemotronDownloading;
        std::function<QCoro::Task<bool>(QString tag)> isNemotronDownloaded;
        std::function<QCoro::Task<void>(QString tag)> nemotronIdle;
        // Shows the offer; none when it was closed without a choice.
        std::function<QCoro::Task<std::optional<ModelPromptResult>>(PromotedModel model)> presentPrompt;
        std::function<void()> openSpeechAndAiSettings;
        std::function<void(const QString &title, const QString &description)> successToast;
        std::function<void(const QString &title, const QString &description)> errorToast;
        std::function<void(const QVariantMap &data)> recordRepair;

        static Environment defaults();
    };

    explicit ModelUpgradePromptService(QObject *parent = nullptr);
    explicit ModelUpgradePromptService(Environment environment, QObject *parent = nullptr);

    QCoro::Task<std::optional<PromotedModel>> recommendedModel(bool sessionHadTranscript);
    QCoro::Task<std::optional<ModelPromptResult>> showPrompt(PromotedModel model);
    // Carries out a download answer; the download runs on after this returns.
    QCoro::Task<void> handleDownloadChoice(PromotedModel model);
    bool managedDownloadInFlight() const;
    QCoro::Task<void> repairNemotronModel(QString providerId);

    // The continuation started by the last choice (tests wait for it).
    QCoro::Task<void> pendingChoice();

signals:
    // The dialog asks QML to show the offer; QML answers through answerPrompt.
    void promptRequested(int model);

public:
    // Answer of the shown offer: 0 download, 1 never, -1 closed.
    Q_INVOKABLE void answerPrompt(int answer);

private:
    QCoro::Task<void> persistWhisperLargeSelection();
    QCoro::Task<void> selectWhisperLarge();
    QCoro::Task<void> selectNemotron(bool notifyDefault, bool markPromptSeen, QString providerId);
    bool spendIfUserMovedOn();
    QCoro::Task<void> downloadTarget(QString providerId);
    static QCoro::Task<void> downloadWhisperLargeAndConfirm(QPointer<ModelUpgradePromptService> self);
    static QCoro::Task<void> startDownloadAndAutoSelect(QPointer<ModelUpgradePromptService> self);
    QCoro::Task<std::optional<ModelPromptResult>> presentThroughQml(PromotedModel model);

    Environment env_;
    std::shared_ptr<struct PendingChoice> pending_;
    std::shared_ptr<struct PromptAnswer> answer_;
};
