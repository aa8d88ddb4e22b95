#pragma once

// The earlier sessions of a topic as topic chat context. A small topic gets its whole history as
// the topic context limiter renders it; a large one gets its newest sessions (at most 20,000
// characters) followed by excerpts of older sessions that the session notes index finds for the
// question, the whole cut to 50,000 characters.
#include "features/attachments/session_notes_index.h"

#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace topic_notes_context {

using SessionMap = nlohmann::ordered_json;

inline constexpr qsizetype kTwoPartThreshold = 35000;
inline constexpr qsizetype kNewestLimit = 20000;
inline constexpr qsizetype kFoundLimit = 25000;
inline constexpr qsizetype kTotalLimit = 50000;
inline constexpr int kHitLimit = 60;
inline constexpr std::chrono::milliseconds kSearchTimeLimit{3000};
extern const QString kExcerptsInstruction;

struct TopicRef {
    std::optional<qint64> localId;
    std::optional<QString> cloudId;
    std::optional<QString> orgId;
    bool isShared = false;
};

struct Inputs {
    // The topic's sessions (saved session maps); called at most once.
    std::function<QCoro::Task<std::vector<SessionMap>>()> loadSessions;
    bool speechBusy = false;
    bool uploadableOnly = false;
    QString question;
    TopicRef topic;
    QString overview;
};

using VectorSearch = std::function<QCoro::Task<std::vector<ScoredNotePassage>>(QString question, QSet<QString> excluded)>;

struct Services {
    QPointer<SessionNotesIndex> index;
    // Starts the cloud fill of the topic's cloud sessions without waiting for it.
    std::function<void(QString topicCloudId)> startCloudFill;
    // A large topic chat happened.
    std::function<void()> noteBigTopicChat;
    // The uploadable session keys among the entries; used in uploadable-only mode.
    std::function<QCoro::Task<QSet<QString>>(std::vector<SessionMap> entries)> uploadableKeys;
    // The vector search over the index; unset: the index's vector search with the question embedded
    // by `queryVector`, none when that is unset too.
    VectorSearch vectorSearch;
    // The question's embedding within the time allowed; none without a model.
    std::function<QCoro::Task<std::optional<QuantizedEmbedding>>(QString question, std::chrono::milliseconds allowance)> queryVector;
    bool captureTimeEmbedding = false;
};

QString sessionKey(const SessionMap &entry);
SessionMap sourceMap(const SessionNoteSource &source);
// The excerpts of the ranked passages within `budget` characters, grouped under their session's header.
QString foundSection(const std::vector<std::pair<QString, qint64>> &ranked, const QHash<QPair<QString, qint64>, NotePassage> &passages,
                     qsizetype budget);

QCoro::Task<QString> build(Inputs inputs, Services services);

// The vector search over `index` for the topic: the question embedded, then the topic's passages
// nearest to it among the allowed keys; nothing once the index's user is another than when made.
VectorSearch defaultVectorSearch(QPointer<SessionNotesIndex> index, TopicRef topic, Services services, std::optional<QSet<QString>> allowed);

}  // namespace topic_notes_context
