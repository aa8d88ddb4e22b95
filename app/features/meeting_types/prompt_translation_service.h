#pragma once

#include "core/models/meeting_type.h"
#include "core/models/prompt_translation.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "crash_reports/crash_report_types.h"

namespace firebase {
class Firestore;
class Map;
}  // namespace firebase

// The pieces of translating the built-in prompt library through the language model and the
// shared cloud cache `shared_translations_v3`: the request texts, the strict reading of the
// model's answers, the content hashes that key the cache, and the cache reads and writes. Keeps
// no state; the controller decides when to translate and holds the results.
//
// The cache is written by any client and shown to every user, so a cached document is trusted
// only after it passes the same structure rules as a fresh answer (every id once, the counts of
// the source, indices in range, non-empty texts); one that does not is a miss.
class PromptTranslationService : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr const char *kCollection = "shared_translations_v3";
    static constexpr const char *kBreadcrumbCategory = "translation_v3";
    // Longest answer text read; 8192 output tokens stay far below it.
    static constexpr qsizetype kMaxAnswerBytes = 192 * 1024;
    static constexpr double kMaxUnchangedRatio = 0.6;

    // Where the cached translations live and where their breadcrumbs go.
    class Cloud {
    public:
        virtual ~Cloud() = default;
        // The project's default cloud database, the same for every user whatever the region;
        // null when the cloud is not set up.
        virtual firebase::Firestore *database() = 0;
        // Adds one breadcrumb to the crash-report trail.
        virtual void breadcrumb(CrashBreadcrumb b) = 0;
    };
    // The default cloud database and the crash-report client.
    static std::shared_ptr<Cloud> defaultCloud();

    explicit PromptTranslationService(QObject *parent = nullptr);
    // Refuses a null cloud.
    explicit PromptTranslationService(std::shared_ptr<Cloud> cloud, QObject *parent = nullptr);

    // Called once at start-up, right after registration.
    QCoro::Task<void> init();

    // Language codes: "pt_br" → "pt-BR", " EN " → "en", three parts keep the first two.
    static QString normalizeLanguage(const QString &language);
    // The part before the first "-" or "_", lower case.
    static QString baseLanguage(const QString &language);
    // Lower case, every character outside a-z, 0-9, "_" and "-" replaced by "_".
    static QString sanitizeMeetingType(const QString &typeId);

    static QString translationSystemPrompt(const QString &languageName, const QString &languageCode,
                                           TranslationRequestKind kind);
    // The user messages: compact JSON texts. `library` is the built-in types map (its
    // `meetingTypes` list of {meetingType, meetingTypeName, meetingTypeDescription}).
    static QString buildListTranslationRequest(const Json &library, const QString &languageName);
    static QString buildTypeTranslationRequest(const MeetingType &meetingType, const QString &languageName);

    // The model's answers, read strictly: a defect throws TranslationError, never a part result.
    static QList<MeetingTypeTranslation> parseListTranslationResponse(const QString &language, const QString &answer,
                                                                      const Json &library);
    static TypeTranslation parseTypeTranslationResponse(const QString &language, const QString &answer,
                                                        const MeetingType &meetingType);

    // The content of a cached document (its fields as JSON), checked as an answer is but without
    // the unchanged-ratio rule; throws TranslationError for one that does not pass.
    static QList<MeetingTypeTranslation> readCachedList(const Json &document, const Json &library);
    static TypeTranslation readCachedType(const Json &document, const MeetingType &meetingType);

    // SHA-256 (64 lower-case hex digits) over compact JSON of the source texts.
    static QString calculateListHash(const Json &library);
    static QString calculateTypeHash(const MeetingType &meetingType);
    static QString buildListDocId(const QString &language, const QString &hash);
    static QString buildTypeDocId(const QString &typeId, const QString &language, const QString &hash);

    // Cache reads: nothing on a miss, a foreign or stale document, a malformed one (with a
    // warning), a refused read or an unreachable service; other failures propagate.
    QCoro::Task<std::optional<QList<MeetingTypeTranslation>>> getListFromCache(QString language, QString hash, Json library);
    QCoro::Task<std::optional<TypeTranslation>> getTypeFromCache(QString language, MeetingType meetingType, QString hash);
    // Cache writes: complete normally also when the write is refused (then probe why).
    QCoro::Task<void> saveListToCache(QString language, QString hash, QList<MeetingTypeTranslation> translations);
    QCoro::Task<void> saveTypeToCache(QList<GoalTranslation> goals, QString language, QString typeId,
                                      QList<PromptTranslation> prompts, QString hash);

private:
    firebase::Firestore &database() const;
    void breadcrumb(const QString &event, Json data) const;
    QCoro::Task<std::optional<firebase::Map>> readCacheDocument(QString docId, QString kind,
                                                                std::function<QString(const QString &code)> accessWarning);
    // Writes one cache document of `kind` ("list", "type"); a refused write is probed, not thrown.
    QCoro::Task<void> writeCacheDocument(QString kind, QString docId, const firebase::Map &document);
    QCoro::Task<void> probeDenial(QString kind, QString docId, QString code);

    std::shared_ptr<Cloud> cloud_;
};
