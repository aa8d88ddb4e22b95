#pragma once

// Reading Deepgram's answers (streaming messages and batch responses). Every reader throws
// std::exception on a value of the wrong type; callers drop the message.
#include "features/speech/cloud/stt_types.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// One Word per list element; none unless `value` is a list.
std::optional<std::vector<Word>> parseDeepgramWords(const nlohmann::json &value);
// The message's `duration` in whole milliseconds; none when absent.
std::optional<std::chrono::milliseconds> parseDeepgramDuration(const nlohmann::json &message);

// One streaming message, decoded.
struct DeepgramMessage {
    enum class Kind { results, metadata, error, ignored };
    Kind kind = Kind::ignored;
    // results: none when the message carries no alternatives (nothing to emit)
    std::optional<TranscriptionResult> result;
    // metadata: the whole decoded object
    nlohmann::ordered_json metadata;
    // error
    QString errCode;
    QString errMsg;
};

// Throws std::exception for non-JSON text, a non-object, or members of the wrong type.
DeepgramMessage parseDeepgramMessage(const QByteArray &utf8);

// The transcript of a decoded batch response (empty text when there is none). A member of an
// unexpected type calls `onError` with its description and gives empty text.
QString extractDeepgramBatchTranscript(const nlohmann::json &response, const std::function<void(const QString &)> &onError);

// The display label of a Deepgram language option.
QString deepgramLanguageLabel(const QString &code);
