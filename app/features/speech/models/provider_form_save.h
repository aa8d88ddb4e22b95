#pragma once

#include "features/speech/cloud/stt_types.h"
#include "features/speech/models/speech_settings_toasts.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class ClockTimer;
class SecureStorageService;
class STTProviderManager;

// The provider form's key and session-limit fields and the saving of the whole form: a debounced
// save after each edit, the saved mark, the masking of a saved key, and the connection test, which
// saves first. The form itself, and which provider it shows, stay with the page, which says in each
// request whether it still shows the form being saved.
class ProviderFormSave : public QObject {
    Q_OBJECT
public:
    static constexpr int kSaveDebounceMs = 1200;
    static constexpr int kDurationClampDelayMs = 500;
    static constexpr int kSavedShownMs = 3000;
    static constexpr int kDefaultMaxDuration = 120;
    static constexpr int kMaxDurationLimit = 1440;

    // One save of the whole form, as the page asks for it.
    struct SaveRequest {
        QString providerId;
        ProviderConfig values;  // the form's own fields, without the key and the limit
        QPointer<STTProviderManager> manager;
        QPointer<SecureStorageService> storage;
        // Whether the page still shows this form; asked after each step.
        std::function<bool()> owns;
        // Completes once a key that is not empty is stored: a provider waiting for its key becomes
        // the selected one.
        std::function<QCoro::Task<void>()> keyEntered;
    };

    // `toasts` must not be null; a connection test still running when the page goes keeps them.
    explicit ProviderFormSave(std::shared_ptr<SpeechSettingsToasts> toasts, QObject *parent = nullptr);

    QString apiKeyText() const { return apiKeyText_; }
    bool showApiKey() const { return showApiKey_ && revealAllowed_; }
    bool apiKeyRevealAllowed() const { return revealAllowed_; }
    QString maxDurationText() const { return maxDurationText_; }
    bool saving() const { return saving_; }
    bool saved() const { return saved_; }
    bool testingConnection() const { return testingConnection_; }

    // Typed by the user; false when nothing changed.
    bool setApiKeyText(const QString &text);
    void setShowApiKey(bool show);
    bool setMaxDurationText(const QString &text);
    // The key of a newly shown provider: a stored key is never shown in clear; only text typed into
    // an empty field may be revealed.
    void loadApiKey(const QString &key);
    void restoreMaxDuration(int minutes);

    // Asks for the form's save a moment after the last edit (`saveDue`), unless it is Whisper's.
    void schedule(const QString &providerId, int token);
    void stop();
    // No save is pending and no mark is shown.
    void reset();
    // The page is closing: nothing is shown any more.
    void dispose();
    QCoro::Task<bool> save(SaveRequest request);
    // Saves first; tries the provider only while it is the selected one.
    QCoro::Task<void> testConnection(SaveRequest request);

signals:
    void apiKeyChanged();
    void maxDurationChanged();
    void stateChanged();
    void saveDue(const QString &providerId, int token);
    // The key of a provider was stored, or cleared.
    void keyStored(const QString &providerId, bool hasKey);

private:
    void setState(bool saving, bool saved);
    bool mounted() const { return !disposed_; }

    std::shared_ptr<SpeechSettingsToasts> toasts_;
    bool disposed_ = false;
    QString apiKeyText_;
    bool showApiKey_ = false;
    bool revealAllowed_ = true;
    QString maxDurationText_;
    bool saving_ = false;
    bool saved_ = false;
    bool testingConnection_ = false;
    ClockTimer *timer_ = nullptr;
};
