#pragma once

// The byte accounting of a live session's cloud transcript writes: per user and session it adds up
// what the transcript and the turn list hold, and trips (once reported, then every write refused)
// when a field or the two together would pass the document's limits.
#include <QString>

#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

class TranscriptWriteCircuit {
public:
    using Json = nlohmann::ordered_json;

    static constexpr qint64 kFieldLimitBytes = 1'048'487;
    static constexpr qint64 kCombinedLimitBytes = 983'040;

    // A fresh account for a session that starts.
    void reset(const QString &uid, const QString &sessionId);
    void clear();

    // The array elements written for the session, so an equal chunk can be sent as a new one.
    std::set<QString> &writtenElements(const QString &uid, const QString &sessionId);

    // Each guard counts the write and answers whether it may go out.
    bool guardAppend(const QString &uid, const QString &sessionId, const QString &chunk);
    bool guardReplacement(const QString &uid, const QString &sessionId, const QString &text);
    bool guardSegments(const QString &uid, const QString &sessionId, const Json &segments);
    bool guardFinalFields(const QString &sessionId, const QString &prefix, const std::optional<QString> &transcript,
                          const std::optional<Json> &segments, const QString &uid);

    bool isTripped(const QString &sessionId, const QString &uid) const;
    // The engine named in the trip report; a kind it does not know is "unknown".
    void setEngineId(const QString &uid, const QString &sessionId, const QString &engineKind);
    // Drops the account of a session whose full result went up, unless it tripped.
    void clearSuccessful(const QString &uid, const QString &sessionId);

private:
    struct State {
        qint64 transcriptBytes = 0;
        qint64 appendCount = 0;
        qint64 segmentsBytes = 0;
        bool tripped = false;
        bool reported = false;
        QString engineId = QStringLiteral("unknown");
        std::set<QString> writtenElements;
    };

    static QString key(const QString &uid, const QString &sessionId);
    State &account(const QString &uid, const QString &sessionId);
    void trip(qint64 count, const QString &sessionId, const QString &shape, qint64 size, const QString &uid);

    std::map<QString, State> states_;
};
