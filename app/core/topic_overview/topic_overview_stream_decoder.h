#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/topic_overview/streaming_json_reader.h"
#include "core/topic_overview/topic_overview_response.h"

// One step of a streamed overview: everything read so far plus what this step adds.
struct TopicOverviewStreamUpdate {
    TopicOverviewResponse response;
    std::optional<QString> newParagraph;
    std::optional<TopicInsightSection> newSection;
    std::optional<TopicPrepNote> newPrepNote;
    bool metadataUpdated = false;
    bool done = false;
};

// A streamed answer that cannot be read as an overview: "Failed to parse topic overview JSON: …".
class TopicOverviewParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Turns the text chunks of a streamed overview answer into updates as soon as each paragraph,
// section, metadata object and prep note is complete. The caller's session type and count replace
// the model's; without a session type insights are off. The last update (`done`) comes when the
// top-level object closes; text after it is ignored.
class TopicOverviewStreamDecoder {
public:
    using UpdateSink = std::function<void(const TopicOverviewStreamUpdate &update)>;

    TopicOverviewStreamDecoder(std::optional<QString> sessionType, int sessionCount, UpdateSink onUpdate);
    ~TopicOverviewStreamDecoder();

    // Throws TopicOverviewParseError for malformed or ill-typed text (nothing more is read then).
    void feed(const QString &chunk);
    // The input ended: throws TopicOverviewParseError when the top-level object never closed.
    void finish();
    bool isDone() const { return done_; }

private:
    enum class Field { none, topicName, sessionType, paragraphs, sections, metadata, prepNote, unknown };
    using Json = nlohmann::ordered_json;

    void onEvent(StreamingJsonReader::Event event, const QString &text, const Json &value);
    void startTopLevelValue(StreamingJsonReader::Event event, const Json &value);
    void topLevelPrimitive(const Json &value);
    void topLevelValueDone(const Json &value);
    void paragraphEvent(StreamingJsonReader::Event event, const Json &value);
    // Builds a nested value; true when it is complete.
    bool buildEvent(StreamingJsonReader::Event event, const QString &text, const Json &value);
    void emitUpdate(TopicOverviewStreamUpdate update);
    TopicOverviewResponse snapshot() const;
    [[noreturn]] void fail(const QString &what) const;

    std::optional<QString> sessionType_;
    int sessionCount_;
    UpdateSink onUpdate_;
    StreamingJsonReader reader_;
    bool failed_ = false;
    bool done_ = false;
    bool opened_ = false;

    QString topicName_;
    QString modelSessionType_;
    QStringList paragraphs_;
    std::vector<TopicInsightSection> sections_;
    TopicOverviewMetadata metadata_;
    std::optional<TopicPrepNote> prepNote_;

    // Where the reader stands: depth 1 is inside the top-level object.
    Field field_ = Field::none;
    bool inFieldArray_ = false;  // inside the paragraphs' or sections' array
    // A nested value being built (a section, the metadata or prep note object), or skipped.
    std::vector<Json *> building_;
    Json built_;
    QString pendingKey_;
    int skipDepth_ = 0;
};
