#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// An answer being retried: which attempt, of how many, and whether the failed one had produced text.
struct RetryState {
    int retryAttempt = 0;
    int maxRetries = 5;
    bool isPartial = false;
    bool operator==(const RetryState &) const = default;
};

// How an answer ended without success.
enum class ChatAnswerFailureState {
    cancelled,        // the user stopped the answer
    terminalError,    // the answer failed and its text became the error text
    terminalPartial,  // the answer failed after producing text, which stays
};

// One chat exchange (a question and its answer) or one system message, as every chat view, prompt
// builder, store and copier uses it.
struct QuestionAnswerModel {
    QuestionAnswerModel() = default;
    QuestionAnswerModel(std::optional<QString> question, QString answer) : question(std::move(question)), answer(std::move(answer)) { }

    std::optional<QString> question;  // none for system messages and answers without a question
    QString answer;                   // grows while an answer streams in
    std::optional<bool> isLoading;
    std::optional<QString> smartCompose;
    std::optional<QString> requestId;  // one UUID v4 per exchange, shared by its question and answer
    std::optional<RetryState> retryState;
    std::optional<ChatAnswerFailureState> failureState;
    QStringList followUps;
    std::optional<QString> shortMessage;
    std::optional<qint64> timestamp;  // milliseconds since the epoch
    std::optional<qint64> order;
    bool isWelcomeMessage = false;
    bool isSystemMessage = false;
    bool isStreaming = false;
    std::optional<QString> deviceId;
    std::optional<QString> revealedText;  // the part of a system message shown so far
    // Set only on a residue: a piece of legacy chat text that could not be parsed, kept byte for
    // byte (the answer holds the same text; the question is absent and the system flag set).
    std::optional<QString> rawResidue;

    bool loading() const { return isLoading.value_or(false); }
    bool operator==(const QuestionAnswerModel &) const = default;
};
