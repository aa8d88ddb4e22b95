#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// A new topic drafted by the language model from one session: a short name and an ongoing
// context brief, which the topic dialog shows for review. The request is made at most once per
// draft and never throws; every failure gives none (the dialog then opens with the fallback).
struct SessionTopicDraft {
    static constexpr int kMaxContextLength = 20000;
    QString name;
    QString context;
    // No model draft stands behind the values (the fallback).
    bool draftUnavailable = true;
};

namespace session_topic_draft {

using Json = nlohmann::ordered_json;

inline constexpr int kMaxTokens = 4096;
inline constexpr int kMinContentLength = 40;
inline constexpr int kMaxContentLength = 35000;
inline constexpr char kIntent[] = "session_topic_draft";

// The AI routes that may draft: "portkey", "vertex", "pcc" and "local".
bool canDraft(const QString &route);
// A live session's transcript, else its cleaned transcript; a stored one's detailed notes, recap,
// cleaned transcript, then transcript: the first text with a non-blank character, unchanged.
QString sessionContent(const Json &session);
// "Speaker <n>: <name>" for each active speaker the user named, in label order, one per line.
QString userNamedSpeakers(const Json &session);
// The interface language as sent: "en-GB"/"en_GB" become "en"; a code outside `known` is none.
std::optional<QString> draftLanguage(const QString &userLanguage, const QStringList &known);

QString systemPrompt();
// The plain type name of a failure for the log ("TimeoutError").
QString errorTypeName(const std::exception &error);
// The compact JSON text of {language, correctedSpeakerNames, customVocabulary, sessionContent}.
QString userMessage(const std::optional<QString> &language, const QString &speakers, const QString &vocabulary, const QString &content);
// The model's answer read as {"name", "context"} (one code fence around it is allowed); none for
// anything else or a blank member. The context is cut to its first 20 000 characters.
std::optional<SessionTopicDraft> parseAnswer(const QString &answer);

// What a draft reads and asks of the App.
class Sources {
public:
    virtual ~Sources() = default;
    // The active AI route (Settings.llmAPI).
    virtual QString route() const = 0;
    virtual QCoro::Task<QString> userLanguage() = 0;
    virtual QStringList knownLanguages() const = 0;
    virtual QString vocabulary() const = 0;
    // Sends the two messages (system, user) with intent "session_topic_draft" and 4 096 tokens,
    // cut off after 30 seconds; throws on any failure.
    virtual QCoro::Task<QString> send(QString system, QString user) = 0;
};
// The draft of this session (its map with the fetched data laid over), or none.
// None as well without `sources`.
QCoro::Task<std::optional<SessionTopicDraft>> draft(Json session, std::shared_ptr<Sources> sources);

}  // namespace session_topic_draft
