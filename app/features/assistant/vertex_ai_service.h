#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>

#include <qcoro/qcorotask.h>

#include "runtime/async_event.h"
#include "core/ai/llm_request.h"
#include "core/ai/llm_request.h"
#include "core/ai/llm_request_scope.h"

namespace firebase {
class FirebaseApp;
class VertexAiClient;
}  // namespace firebase

// One language-model request sent straight to a Vertex AI generative model: the chat request
// turned into the model's contents, transient failures retried with back-off (2, 4, 8, 10 s),
// scoped requests checked for expiry, and one audit line per attempt and per call.
class VertexAIService {
public:
    static constexpr int kMaxAttempts = 5;
    static constexpr int kMaxOutputTokens = 65'536;

    explicit VertexAIService(firebase::FirebaseApp *app);
    ~VertexAIService();

    // Throws std::logic_error (no cloud app) or std::invalid_argument (no model name, a location
    // outside ^[a-z0-9-]+$).
    QCoro::Task<void> initialize(QString location);
    static QString getLocationForRegion(bool isEu);
    const QString &location() const { return location_; }

    QCoro::Task<QString> sendRequestNoStream(Request request, std::shared_ptr<ReferenceRequestScope> scope);
    // Appends each text piece to the sink's buffer and calls its update; setting `invalidated`
    // closes the exchange.
    QCoro::Task<void> streamResponses(LlmStreamSink sink, Request request, std::shared_ptr<AsyncEvent> invalidated);

    // {"contents": […], "generationConfig": {"maxOutputTokens": …}}; throws std::invalid_argument
    // "Request must contain at least one non-system message".
    static nlohmann::ordered_json convertRequestToContent(const Request &request, bool categoryOnly = false);
    static bool shouldRetry(const std::exception_ptr &error);
    // The text of a response: the first candidate's text parts joined.
    static QString responseText(const nlohmann::json &response);

private:
    firebase::FirebaseApp *app_;
    std::unique_ptr<firebase::VertexAiClient> client_;
    QString model_;
    QString location_;
};
