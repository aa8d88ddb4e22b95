#pragma once

#include "core/models/custom_session_type_interpretation.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// Turns the user's own description of a recurring kind of conversation into settings for a custom
// session type with one language-model request ("session_type_setup", streamed, 1024 tokens). The
// description and notes request are stored as the user wrote them; only name, icon, base type,
// outline and quick prompts come from the model.
class CustomSessionTypeInterpreter {
public:
    struct Message {
        QString role;
        QString content;
        bool operator==(const Message &) const = default;
    };
    struct Request {
        int maxTokens = 0;
        bool stream = false;
        std::vector<Message> messages;
    };
    // The language-model call: the request under an intent, completing with the whole answer.
    using LlmCall = std::function<QCoro::Task<QString>(Request request, QString intent)>;
    // One built-in type as the prompt's catalogue lists it.
    struct CatalogueEntry {
        QString id;
        QString name;
        QString description;
    };
    // The built-in types the prompt lists and the answer may name.
    struct BuiltInTypes {
        std::vector<CatalogueEntry> catalogue;
        QStringList knownIds;
    };

    static constexpr int kMaxTokens = 1024;
    static constexpr std::chrono::seconds kTimeLimit{30};
    static constexpr int kDescriptionLimit = 1000;
    static constexpr int kNotesRequestLimit = 1000;
    static constexpr int kLanguageCodeLimit = 16;

    CustomSessionTypeInterpreter(LlmCall call, std::chrono::milliseconds timeLimit, BuiltInTypes builtIn);

    // Never fails: a time-out, a provider error or a rejected answer give none, with a warning that
    // names only the answer's length or the error's type.
    QCoro::Task<std::optional<CustomSessionTypeInterpretation>> interpret(QString conversationDescription, QString notesRequest,
                                                                          QString languageCode) const;
    // The one user message of the request.
    std::vector<Message> buildMessages(const QString &conversationDescription, const QString &notesRequest,
                                       const QString &languageCode) const;
    Request buildRequest(const QString &conversationDescription, const QString &notesRequest, const QString &languageCode) const;

    // The built-in English types, in their list order.
    static BuiltInTypes defaultBuiltInTypes();

private:
    LlmCall call_;
    std::chrono::milliseconds timeLimit_;
    BuiltInTypes builtIn_;
};
