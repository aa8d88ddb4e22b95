#include "features/speech/cloud/providers/deepgram_response_parser.h"

#include "runtime/json_variant.h"

#include <cmath>
#include <stdexcept>

namespace {

using json = nlohmann::json;

double secondsToMs(const json &value) {
    if (!value.is_number()) throw std::invalid_argument("expected a number");
    const double ms = std::round(value.get<double>() * 1000.0);
    if (!std::isfinite(ms)) throw std::invalid_argument("number out of range");
    return ms;
}

}  // namespace

std::optional<std::vector<Word>> parseDeepgramWords(const json &value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<Word> words;
    words.reserve(value.size());
    for (const auto &element : value) {
        if (!element.is_object()) throw std::invalid_argument("word is not an object");
        Word w;
        if (element.contains("word")) {
            if (!element.at("word").is_string()) throw std::invalid_argument("word text is not text");
            w.text = QString::fromStdString(element.at("word").get<std::string>());
        }
        w.start = element.contains("start") ? secondsToMs(element.at("start")) / 1000.0 : 0;
        w.end = element.contains("end") ? secondsToMs(element.at("end")) / 1000.0 : 0;
        if (element.contains("confidence") && !element.at("confidence").is_null()) {
            if (!element.at("confidence").is_number()) throw std::invalid_argument("confidence is not a number");
            w.confidence = element.at("confidence").get<double>();
        }
        words.push_back(std::move(w));
    }
    return words;
}

std::optional<std::chrono::milliseconds> parseDeepgramDuration(const json &message) {
    if (!message.is_object() || !message.contains("duration")) return std::nullopt;
    const double ms = secondsToMs(message.at("duration"));
    if (std::abs(ms) > 1e15) throw std::invalid_argument("duration out of range");
    return std::chrono::milliseconds(static_cast<qint64>(ms));
}

DeepgramMessage parseDeepgramMessage(const QByteArray &utf8) {
    const json message = JsonVariant::parseTextOrThrow<json>(utf8);
    if (!message.is_object()) throw std::invalid_argument("message is not an object");
    DeepgramMessage out;
    const json type = message.value("type", json());
    if (!type.is_string()) return out;
    const auto &kind = type.get_ref<const std::string &>();
    if (kind == "Results") {
        out.kind = DeepgramMessage::Kind::results;
        if (!message.contains("channel") || message.at("channel").is_null()) return out;
        const json &channel = message.at("channel");
        if (!channel.is_object()) throw std::invalid_argument("channel is not an object");
        if (!channel.contains("alternatives") || channel.at("alternatives").is_null()) return out;
        const json &alternatives = channel.at("alternatives");
        if (!alternatives.is_array()) throw std::invalid_argument("alternatives is not a list");
        if (alternatives.empty()) return out;
        const json &first = alternatives.at(0);
        if (!first.is_object()) throw std::invalid_argument("alternative is not an object");
        QString transcript;
        if (first.contains("transcript") && !first.at("transcript").is_null()) {
            if (!first.at("transcript").is_string()) throw std::invalid_argument("transcript is not text");
            transcript = QString::fromStdString(first.at("transcript").get<std::string>());
        }
        const bool isFinal = message.contains("is_final") && message.at("is_final") == json(true);
        if (first.contains("confidence") && !first.at("confidence").is_null() && !first.at("confidence").is_number())
            throw std::invalid_argument("confidence is not a number");
        if (first.contains("words")) parseDeepgramWords(first.at("words"));
        parseDeepgramDuration(message);
        if (transcript.isEmpty() && !isFinal) return out;
        out.result = TranscriptionResult{transcript, isFinal};
        return out;
    }
    if (kind == "Metadata") {
        out.kind = DeepgramMessage::Kind::metadata;
        out.metadata = JsonVariant::parseTextOrThrow(utf8);
        return out;
    }
    if (kind == "Error") {
        out.kind = DeepgramMessage::Kind::error;
        auto text = [&](const char *key) -> std::optional<QString> {
            if (!message.contains(key) || message.at(key).is_null()) return std::nullopt;
            const json &v = message.at(key);
            return QString::fromStdString(v.is_string() ? v.get<std::string>() : v.dump());
        };
        out.errCode = text("err_code").value_or(QStringLiteral("UNKNOWN"));
        out.errMsg = text("err_msg").value_or(QStringLiteral("Unknown error"));
        return out;
    }
    return out;
}

QString extractDeepgramBatchTranscript(const json &response, const std::function<void(const QString &)> &onError) {
    try {
        if (!response.is_object()) throw std::invalid_argument("response is not an object");
        auto member = [](const json &object, const char *key) -> const json * {
            if (!object.contains(key) || object.at(key).is_null()) return nullptr;
            return &object.at(key);
        };
        auto text = [&](const json &object, const char *key) -> QString {
            const json *v = member(object, key);
            if (!v) return QString();
            if (!v->is_string()) throw std::invalid_argument(std::string(key) + " is not text");
            return QString::fromStdString(v->get<std::string>());
        };
        const json *results = member(response, "results");
        if (!results) return QString();
        if (!results->is_object()) throw std::invalid_argument("results is not an object");
        const json *channels = member(*results, "channels");
        if (!channels) return QString();
        if (!channels->is_array()) throw std::invalid_argument("channels is not a list");
        if (channels->empty()) return QString();
        const json &channel = channels->at(0);
        if (!channel.is_object()) throw std::invalid_argument("channel is not an object");
        const json *alternatives = member(channel, "alternatives");
        if (!alternatives) return QString();
        if (!alternatives->is_array()) throw std::invalid_argument("alternatives is not a list");
        if (alternatives->empty()) return QString();
        const json &alternative = alternatives->at(0);
        if (!alternative.is_object()) throw std::invalid_argument("alternative is not an object");
        if (const json *paragraphs = member(alternative, "paragraphs")) {
            if (!paragraphs->is_object()) throw std::invalid_argument("paragraphs is not an object");
            const QString whole = text(*paragraphs, "transcript");
            if (!whole.isEmpty()) return whole.trimmed();
            if (const json *list = member(*paragraphs, "paragraphs")) {
                if (!list->is_array()) throw std::invalid_argument("paragraphs list is not a list");
                if (!list->empty()) {
                    QStringList texts;
                    for (const json &paragraph : *list) {
                        if (!paragraph.is_object()) throw std::invalid_argument("paragraph is not an object");
                        const QString t = text(paragraph, "transcript");
                        if (!t.isEmpty()) texts << t;
                    }
                    return texts.join(QLatin1Char(' ')).trimmed();
                }
            }
        }
        return text(alternative, "transcript").trimmed();
    } catch (const std::exception &e) {
        if (onError) onError(QString::fromUtf8(e.what()));
        return QString();
    }
}
