#pragma once

#include "runtime/registered_service.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <memory>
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
// It keeps no state: its surroundings answer at each use, decisions live in the settings store.
class ModelUpgradePromptService : public QObject, public RegisteredService {
    Q_OBJECT
public:
    // What the service reads and does around it.
    class Surroundings {
    public:
        virtual ~Surroundings() = default;
        // ---- the choice and what decides it
        virtual Settings *settings() const = 0;
        virtual QString selectedProviderId() const = 0;
        virtual void setSelectedProviderId(const QString &id) = 0;
        virtual QCoro::Task<void> saveSelectedProvider(QString id) = 0;
        // Each none when the App has not made it.
        virtual DesktopSpeechDefaultService *desktopSpeechDefault() const = 0;
        virtual DesktopSpeechDownloads *downloads() const = 0;
        virtual QCoro::Task<std::optional<QString>> meetingLanguage() = 0;
        virtual bool nemotronPromotable() const = 0;
        virtual bool whisperLargePromotable() const = 0;
        virtual bool macOS() const = 0;
        // ---- the engines
        // The Whisper engine: registered, downloading, large model installed.
        virtual bool whisperRegistered() const = 0;
        virtual bool whisperDownloading() const = 0;
        virtual QCoro::Task<bool> isWhisperLargeDownloaded() = 0;
        // The Nemotron engine of a tag ("nemotron", "nemotron_multilingual").
        virtual bool nemotronRegistered(const QString &tag) const = 0;
        virtual bool nemotronDownloading(const QString &tag) const = 0;
        virtual QCoro::Task<bool> isNemotronDownloaded(QString tag) = 0;
        virtual QCoro::Task<void> nemotronIdle(QString tag) = 0;
        // ---- in front of the user
        // Shows the offer; none when it was closed without a choice.
        virtual QCoro::Task<std::optional<ModelPromptResult>> presentPrompt(PromotedModel model) = 0;
        virtual void openSpeechAndAiSettings() = 0;
        virtual void successToast(const QString &title, const QString &description) = 0;
        virtual void errorToast(const QString &title, const QString &description) = 0;
        virtual void recordRepair(const QVariantMap &data) = 0;
    };
    // The service alone: the App's settings, keychain and platform, no engines and no managed
    // default, the toasts shown and repairs logged. The App's surroundings build on it; the offer's
    // presentation is left to the derived class.
    class DefaultSurroundings : public Surroundings {
    public:
        Settings *settings() const override;
        QString selectedProviderId() const override { return QStringLiteral("whisper"); }
        void setSelectedProviderId(const QString &) override {}
        QCoro::Task<void> saveSelectedProvider(QString id) override;
        DesktopSpeechDefaultService *desktopSpeechDefault() const override { return nullptr; }
        DesktopSpeechDownloads *downloads() const override { return nullptr; }
        QCoro::Task<std::optional<QString>> meetingLanguage() override;
        bool nemotronPromotable() const override;
        bool whisperLargePromotable() const override;
        bool macOS() const override;
        bool whisperRegistered() const override { return false; }
        bool whisperDownloading() const override { return false; }
        QCoro::Task<bool> isWhisperLargeDownloaded() override;
        bool nemotronRegistered(const QString &) const override { return false; }
        bool nemotronDownloading(const QString &) const override { return false; }
        QCoro::Task<bool> isNemotronDownloaded(QString tag) override;
        QCoro::Task<void> nemotronIdle(QString tag) override;
        void openSpeechAndAiSettings() override {}
        void successToast(const QString &title, const QString &description) override;
        void errorToast(const QString &title, const QString &description) override;
        void recordRepair(const QVariantMap &data) override;
    };

    // The service alone, showing its offer through QML (promptRequested / answerPrompt).
    explicit ModelUpgradePromptService(QObject *parent = nullptr);
    // `surroundings` must not be null.
    explicit ModelUpgradePromptService(std::unique_ptr<Surroundings> surroundings, QObject *parent = nullptr);
    ~ModelUpgradePromptService() override;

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
    struct QmlPresentation;

    std::unique_ptr<Surroundings> env_;
    std::shared_ptr<struct PendingChoice> pending_;
    std::shared_ptr<struct PromptAnswer> answer_;
};
