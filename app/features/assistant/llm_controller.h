#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "runtime/clock.h"
#include "core/text/incremental_json_string_field_decoder.h"
#include "core/ai/llm_request.h"
#include "features/assistant/chat_answer_ports.h"

// Pulls the answer text out of a chat answer that streams as a JSON object {"answer", "followups"}
// (plain text is accepted too), and collects the suggested follow-up questions at the end.
class ChatAnswerDecoder {
public:
    // The answer text to show for the whole buffer text so far, or nullopt (nothing new).
    std::optional<QString> update(const QString &fullText);
    // The final answer text, or nullopt.
    std::optional<QString> finish(const QString &fullText);
    const QStringList &followUps() const { return followUps_; }
    // How many leading units of the answer published before the last one the last one repeats
    // unchanged: its whole length while one answer string streams (it only grows), else 0.
    qsizetype unchangedPrefix() const { return unchangedPrefix_; }

    // The body after an optional opening code fence; nullopt while a fence may still be opening.
    static std::optional<QString> body(const QString &text);
    // At most the first three non-empty trimmed texts.
    static QStringList sanitizeFollowUps(const nlohmann::ordered_json &value);

private:
    std::optional<QString> publish(const QString &s, bool grows = false);

    IncrementalJsonStringFieldDecoder fieldDecoder_{QStringLiteral("answer")};
    qsizetype lastSize_ = 0;  // the length of the text last seen
    qsizetype fed_ = 0;       // how much of it the field decoder has read
    bool streaming_ = false;  // the text is an answer object being decoded
    QString lastAnswer_;
    bool lastFromStream_ = false;  // lastAnswer_ is a value of the string that streams now
    qsizetype unchangedPrefix_ = 0;
    QStringList followUps_;
};

// The session chat's door to the language model: checks the network, limits the answer's time by
// provider (the limit withdraws the request: the exchange closes, a local generation is
// cancelled), shows the growing answer and turns every failure into one short user text.
class LLMController : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kCloudTimeout{300};
    static constexpr std::chrono::seconds kLocalTimeout{900};

    explicit LLMController(QObject *parent = nullptr);

    QCoro::Task<void> sendRequest(std::vector<Message> messages, ChatCallbacks callbacks);
    void onInit();

    static Clock::Duration requestTimeoutForProvider(const QString &provider);
    static QString errorMessage(const std::exception_ptr &error, bool isPartial);

    // Whether the machine has a network connection; replaceable in tests.
    void setConnectivityProbe(std::function<bool()> probe) { connectivity_ = std::move(probe); }
    static bool systemHasConnection();

private:
    std::function<bool()> connectivity_;
};
