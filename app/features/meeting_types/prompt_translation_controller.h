#pragma once

#include "core/models/meeting_type.h"
#include "core/models/prompt_translation.h"
#include "runtime/leading_edge_throttle.h"
#include "runtime/registered_service.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class PromptTranslationService;
class AsyncEvent;

// Keeps the built-in library translated into the interface language: the type list once per
// language, and the goals and quick prompts of the dashboard's current type. Results come from the
// shared cache when any client translated the same source texts before, else from the language
// model (then written to the cache). Screens never wait: they read the lookups, fall back to the
// English texts, and redraw when translationVersion changes. The translations are not per
// account; they stay for the life of the process.
class PromptTranslationController : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(int translationVersion READ translationVersion NOTIFY translationVersionChanged)
public:
    using Json = nlohmann::ordered_json;

    static constexpr const char *kIntent = "translation";
    static constexpr int kMaxOutputTokens = 8192;

    // One model request: a whole answer (no streaming) of at most `maxTokens`, from the messages
    // "system" then "user".
    struct ModelRequest {
        int maxTokens = kMaxOutputTokens;
        QString system;
        QString user;
    };

    // What the controller reads of the rest of the App; start-up makes it over the services it made.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The interface-language code as the user repository holds it ("en" until known).
        virtual QString currentLanguage() = 0;
        // Calls the handler with every new interface language (for as long as `receiver` lives).
        virtual void watchLanguage(QObject *receiver, std::function<void(QString)> handler) = 0;
        // The dashboard's current session type; and its changes.
        virtual MeetingType currentMeetingType() = 0;
        virtual void watchMeetingType(QObject *receiver, std::function<void(MeetingType)> handler) = 0;
        // A fresh copy of the built-in library map ({"meetingTypes": [...]}).
        virtual QCoro::Task<Json> library() = 0;
        // One whole answer of the language model for `intent` (gateway of the user's AI choice).
        virtual QCoro::Task<QString> translate(QString intent, ModelRequest request) = 0;
        // The English name of a language code ("Unknown" outside the table).
        virtual QString englishName(QString code) = 0;
    };

    // `service` must outlive the controller (both are registered for the life of the App); a null
    // `sources` is refused.
    PromptTranslationController(PromptTranslationService *service, std::shared_ptr<Sources> sources, QObject *parent = nullptr);

    // Makes sure the type list is translated into `language`.
    QCoro::Task<void> checkAndUpdateMeetingTypeTranslations(QString language);
    // Makes sure the goals and quick prompts of `meetingType` are translated into the current language.
    QCoro::Task<void> checkAndUpdateTranslations(MeetingType meetingType);

    std::optional<QList<MeetingTypeTranslation>> getTranslationsForLanguage(const QString &language) const;
    std::optional<QList<PromptTranslation>> getTranslationsForMeetingType(const QString &typeId, const QString &language) const;
    std::optional<QList<GoalTranslation>> getGoalTranslationsForMeetingType(const QString &typeId,
                                                                           const QString &language) const;

    int translationVersion() const { return translationVersion_; }

    // Registry hooks: the triggers and the first translation; the throttles' reset.
    void onInit() override;
    void onClose() override;

signals:
    void translationVersionChanged();

private:
    QCoro::Task<QString> translateV3(QString userMessage, QString systemMessage);
    QCoro::Task<void> updateMeetingTypeTranslations(QString language);
    QCoro::Task<void> runTypeUpdate(MeetingType meetingType, QString language, QString key);
    QCoro::Task<void> performLanguageTranslationUpdate(QString language);
    QCoro::Task<void> performMeetingTypeTranslationUpdate(MeetingType meetingType);
    QCoro::Task<void> translateAtStart();
    void onLanguageChanged(const QString &language);
    void onMeetingTypeChanged(const MeetingType &meetingType);
    void storeType(const QString &language, const QString &typeId, const TypeTranslation &result);
    void bumpVersion();

    QPointer<PromptTranslationService> service_;
    std::shared_ptr<Sources> sources_;
    QHash<QString, QList<MeetingTypeTranslation>> meetingTypeTranslations_;
    QHash<QString, QHash<QString, QList<PromptTranslation>>> promptTranslations_;
    QHash<QString, QHash<QString, QList<GoalTranslation>>> goalTranslations_;
    int translationVersion_ = 0;
    LeadingEdgeThrottle<QString> languageThrottle_;
    LeadingEdgeThrottle<QString> meetingTypeThrottle_;
    LeadingEdgeThrottle<QString> listThrottle_;
    // Completion signals of the running list and type updates, by key.
    QHash<QString, std::shared_ptr<AsyncEvent>> listInFlight_;
    QHash<QString, std::shared_ptr<AsyncEvent>> typeInFlight_;
};
