/*
 * Builds a topic overview step by step from JSON text that arrives in chunks, and hands the caller
 * a full snapshot whenever a part of it is complete. feed passes each chunk to the reader, whose
 * events come back through onEvent; there field_ tells which top-level value is being read, and
 * the event is skipped, gathered into a small JSON tree or handled at once. Finished paragraphs,
 * sections, metadata and prep notes are stored, then emitUpdate calls the sink. The caller feeds
 * chunks in order and then calls finish, which throws if the outer object never closed. After an
 * error or the closing brace, further calls do nothing.
 */
#include "core/topic_overview/topic_overview_stream_decoder.h"

#include <cmath>

#include "runtime/json_variant.h"
#include "runtime/logger.h"

using Json = nlohmann::ordered_json;
using Event = StreamingJsonReader::Event;

namespace {

const QString kParseFailure = QStringLiteral("Failed to parse topic overview JSON: ");

// The value must already be known to be a string, because get throws the JSON library's own
// exception for another kind, which feed would not turn into a TopicOverviewParseError.
QString text(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

// Thrown inside this file when a JSON value has an unexpected kind. feed turns it into a
// TopicOverviewParseError, except within a prep note, where prepNoteOf catches it first.
struct WrongKind {
    QString what;
};

// A text read with a default for null; another kind is an error.
QString readText(const Json &map, const char *key, const QString &fallback = {}) {
    // A missing key and a null both give the fallback, but an empty string is returned as it is,
    // so an item with "type": "" does not become a "note".
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return fallback;
    if (!it->is_string()) throw WrongKind{QString::fromLatin1(key) + QStringLiteral(" is not a text")};
    return text(*it);
}

// Reads an optional text: missing, null and blank values all give none, so a present value has at
// least one visible character. Another kind throws, as in readText.
std::optional<QString> readNonEmpty(const Json &map, const char *key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw WrongKind{QString::fromLatin1(key) + QStringLiteral(" is not a text")};
    const QString value = text(*it).trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
}

// Converts one complete section object. Null items are dropped, while an item without text is kept
// with an empty one; a wrong kind anywhere throws and so ends the whole decoding.
TopicInsightSection sectionOf(const Json &map) {
    TopicInsightSection section;
    section.sectionId = readText(map, "sectionId");
    section.title = readText(map, "title");
    if (const auto items = map.find("items"); items != map.end() && !items->is_null()) {
        if (!items->is_array()) throw WrongKind{QStringLiteral("items is not a list")};
        for (const Json &entry : *items) {
            if (entry.is_null()) continue;
            if (!entry.is_object()) throw WrongKind{QStringLiteral("an item is not an object")};
            TopicInsightItem item;
            item.type = readText(entry, "type", QStringLiteral("note")).trimmed();
            item.text = readText(entry, "text").trimmed();
            item.owner = readNonEmpty(entry, "owner");
            item.dueDate = readNonEmpty(entry, "dueDate");
            item.additionalContext = readNonEmpty(entry, "additionalContext");
            section.items.push_back(std::move(item));
        }
    }
    return section;
}

// Starts from the struct's defaults and overwrites just the values that are present and not null,
// so an absent insightsEnabled stays true.
TopicOverviewMetadata metadataOf(const Json &map) {
    TopicOverviewMetadata metadata;
    if (const auto it = map.find("sessionCount"); it != map.end() && !it->is_null()) {
        if (!it->is_number()) throw WrongKind{QStringLiteral("sessionCount is not a number")};
        const double count = it->get<double>();
        // The fraction is cut off and the result clamped before the cast, since converting an
        // out-of-range double to int is undefined: 2.9 gives 2, 1e12 gives 2147483647, and a
        // non-finite number gives 0.
        metadata.sessionCount = std::isfinite(count) ? int(std::clamp(std::trunc(count), -2147483648.0, 2147483647.0)) : 0;
    }
    if (const auto it = map.find("insightsEnabled"); it != map.end() && !it->is_null()) {
        if (!it->is_boolean()) throw WrongKind{QStringLiteral("insightsEnabled is not a boolean")};
        metadata.insightsEnabled = it->get<bool>();
    }
    if (const auto it = map.find("generatedAt"); it != map.end() && !it->is_null()) {
        if (!it->is_string()) throw WrongKind{QStringLiteral("generatedAt is not a text")};
        metadata.generatedAt = parseTopicOverviewTime(text(*it));
    }
    return metadata;
}

// The prep note, or none when it has no content; a value of the wrong kind inside gives none too.
std::optional<TopicPrepNote> prepNoteOf(const Json &map) {
    try {
        TopicPrepNote note;
        note.title = readText(map, "title").trimmed();
        if (const auto bullets = map.find("bullets"); bullets != map.end() && !bullets->is_null()) {
            if (!bullets->is_array()) return std::nullopt;
            for (const Json &entry : *bullets) {
                if (!entry.is_string()) return std::nullopt;
                // Blank bullets are dropped here, so a note with no title and only blank bullets
                // counts as having no content below.
                if (const QString bullet = text(entry).trimmed(); !bullet.isEmpty()) note.bullets << bullet;
            }
        }
        if (!note.hasContent()) return std::nullopt;
        return note;
    } catch (const WrongKind &) {
        return std::nullopt;
    }
}

}  // namespace

// The reader's callback holds this, so the decoder has to stay at the same address for as long as
// it is fed.
TopicOverviewStreamDecoder::TopicOverviewStreamDecoder(std::optional<QString> sessionType, int sessionCount, UpdateSink onUpdate)
    : sessionType_(std::move(sessionType)),
      sessionCount_(sessionCount),
      onUpdate_(std::move(onUpdate)),
      reader_([this](Event event, const QString &key, const Json &value) { onEvent(event, key, value); }, JsonVariant::kMaxParseDepth) {}

TopicOverviewStreamDecoder::~TopicOverviewStreamDecoder() = default;

void TopicOverviewStreamDecoder::fail(const QString &what) const { throw TopicOverviewParseError((kParseFailure + what).toStdString()); }

// Events and sink calls happen synchronously inside this call, so the sink must not destroy the
// decoder. An exception the sink throws also ends up here: it marks the decoder as failed and
// travels on unchanged.
void TopicOverviewStreamDecoder::feed(const QString &chunk) {
    if (failed_ || done_) return;
    try {
        reader_.feed(chunk);
    } catch (const StreamingJsonReader::Error &error) {
        failed_ = true;
        fail(QString::fromUtf8(error.what()));
    } catch (const WrongKind &wrong) {
        failed_ = true;
        fail(wrong.what);
    } catch (...) {
        failed_ = true;
        throw;
    }
}

// Does nothing once the outer object has closed or an error was already reported. Otherwise the
// input was cut short; failed_ is set before throwing, so a second call stays silent.
void TopicOverviewStreamDecoder::finish() {
    if (failed_ || done_) return;
    failed_ = true;
    fail(QStringLiteral("unexpected end of input"));
}

// Routes one reader event. The order of the checks matters: skipped and half-built values come
// first, so that a nested key such as "title" is never taken for a top-level field.
void TopicOverviewStreamDecoder::onEvent(Event event, const QString &key, const Json &value) {
    const int depth = reader_.depth();  // after the event took effect
    if (skipDepth_ > 0) {
        // Counts the containers still open in the skipped value. For {"a":[1]} it goes from 1 to 2
        // at the inner bracket, back to 1 when that closes, and to 0 at the brace, which frees
        // field_ for the next key.
        if (event == Event::beginObject || event == Event::beginArray) ++skipDepth_;
        else if (event == Event::endObject || event == Event::endArray) --skipDepth_;
        if (skipDepth_ == 0) field_ = Field::none;
        return;
    }
    // A section starts building right here because its object opens inside the list; metadata and
    // prep notes are started by startTopLevelValue and continue here through the non-empty stack.
    if (!building_.empty() || (field_ == Field::sections && inFieldArray_ && event == Event::beginObject)) {
        if (buildEvent(event, key, value)) topLevelValueDone(built_);
        return;
    }
    if (field_ == Field::paragraphs && inFieldArray_) return paragraphEvent(event, value);
    if (field_ == Field::sections && inFieldArray_) {
        if (event == Event::endArray) {
            inFieldArray_ = false;
            // A null between sections is passed over without an update.
            field_ = Field::none;
        } else if (event == Event::value && value.is_null()) {
        } else {
            throw WrongKind{QStringLiteral("a section is not an object")};
        }
        return;
    }
    // The first event must open an object; an answer that starts with a list or a plain value is
    // refused.
    if (!opened_) {
        if (event == Event::beginObject) {
            opened_ = true;
            return;
        }
        throw WrongKind{QStringLiteral("the answer is not an object")};
    }
    // Depth is already lowered by this event, so 0 means that the outermost object has just
    // closed. done_ is set before the sink hears of it.
    if (event == Event::endObject && depth == 0) {
        done_ = true;
        TopicOverviewStreamUpdate last;
        last.done = true;
        emitUpdate(std::move(last));
        return;
    }
    if (event == Event::key && field_ == Field::none) {
        if (key == QLatin1String("topicName")) field_ = Field::topicName;
        else if (key == QLatin1String("sessionType")) field_ = Field::sessionType;
        else if (key == QLatin1String("overviewParagraphs")) field_ = Field::paragraphs;
        else if (key == QLatin1String("insightSections")) field_ = Field::sections;
        else if (key == QLatin1String("metadata")) field_ = Field::metadata;
        else if (key == QLatin1String("prepNote")) field_ = Field::prepNote;
        else {
            field_ = Field::unknown;
            // Only the length of the key is logged, not its text.
            logger().d(QStringLiteral("Ignoring unknown field in topic overview JSON (%1 chars)").arg(key.size()));
        }
        return;
    }
    if (event == Event::value) return topLevelPrimitive(value);
    if (event == Event::beginObject || event == Event::beginArray) return startTopLevelValue(event, value);
    throw WrongKind{QStringLiteral("unexpected structure")};
}

// Handles a plain value directly under a top-level key. field_ is cleared first, since onEvent
// accepts a new key only while it is none. Names are stored without an update and show up in the
// next snapshot.
void TopicOverviewStreamDecoder::topLevelPrimitive(const Json &value) {
    const Field field = field_;
    field_ = Field::none;
    if (value.is_null()) return;  // a null is skipped, whatever the key
    switch (field) {
    case Field::topicName:
    case Field::sessionType:
        if (!value.is_string()) throw WrongKind{(field == Field::topicName ? QStringLiteral("topicName") : QStringLiteral("sessionType")) +
                                                QStringLiteral(" is not a text")};
        (field == Field::topicName ? topicName_ : modelSessionType_) = text(value);
        return;
    case Field::paragraphs:
        throw WrongKind{QStringLiteral("overviewParagraphs is not a list")};
    case Field::sections:
        throw WrongKind{QStringLiteral("insightSections is not a list")};
    case Field::metadata:
        throw WrongKind{QStringLiteral("metadata is not an object")};
    case Field::prepNote:
        // A value such as "prepNote": "x" clears an earlier note and reports it, whereas a null
        // has already returned above and leaves the earlier note in place.
        prepNote_.reset();
        emitUpdate({});
        return;
    case Field::unknown:
    case Field::none:
        return;
    }
}

// Handles a container opening directly under a top-level key. Lists are then read entry by entry,
// objects are gathered whole by buildEvent, and unknown values are skipped. The result of
// buildEvent is ignored because an opening event never completes a value.
void TopicOverviewStreamDecoder::startTopLevelValue(Event event, const Json &value) {
    const bool object = event == Event::beginObject;
    switch (field_) {
    case Field::paragraphs:
    case Field::sections:
        if (object) throw WrongKind{QStringLiteral("a list was expected")};
        inFieldArray_ = true;
        return;
    case Field::metadata:
        if (!object) throw WrongKind{QStringLiteral("metadata is not an object")};
        buildEvent(event, {}, value);
        return;
    case Field::prepNote:
        if (object) {
            buildEvent(event, {}, value);
        } else {
            // A list where the note belongs: skipped, then read as no note.
            prepNote_.reset();
            skipDepth_ = 1;
            emitUpdate({});
        }
        return;
    case Field::topicName:
    case Field::sessionType:
        throw WrongKind{QStringLiteral("a text was expected")};
    case Field::unknown:
    case Field::none:
        skipDepth_ = 1;
        return;
    }
}

// A null paragraph is kept as an empty string and still reported, unlike a null section. A nested
// list or object is an error.
void TopicOverviewStreamDecoder::paragraphEvent(Event event, const Json &value) {
    if (event == Event::endArray) {
        inFieldArray_ = false;
        field_ = Field::none;
        return;
    }
    if (event != Event::value || !(value.is_string() || value.is_null())) throw WrongKind{QStringLiteral("a paragraph is not a text")};
    const QString paragraph = value.is_null() ? QString() : text(value);
    paragraphs_ << paragraph;
    TopicOverviewStreamUpdate update;
    update.newParagraph = paragraph;
    emitUpdate(std::move(update));
}

// Adds one event to the tree in built_ and returns true when the outermost value is complete.
// building_ holds pointers to the containers still open, innermost last. They stay valid because a
// parent gains no entries while its child is open, so its storage does not move.
bool TopicOverviewStreamDecoder::buildEvent(Event event, const QString &key, const Json &value) {
    auto add = [this](Json node) -> Json * {
        if (building_.empty()) {
            built_ = std::move(node);
            return &built_;
        }
        Json *parent = building_.back();
        // Assigning by key means that a repeated key keeps its last value. One pending key is
        // enough, as it is used up when its value begins, before any nested key arrives.
        if (parent->is_object()) {
            (*parent)[pendingKey_.toStdString()] = std::move(node);
            return &(*parent)[pendingKey_.toStdString()];
        }
        parent->push_back(std::move(node));
        return &parent->back();
    };
    switch (event) {
    case Event::beginObject:
        building_.push_back(add(Json::object()));
        return false;
    case Event::beginArray:
        building_.push_back(add(Json::array()));
        return false;
    case Event::key:
        pendingKey_ = key;
        return false;
    case Event::value:
        add(value);
        return building_.empty();
    case Event::endObject:
    case Event::endArray:
        building_.pop_back();
        return building_.empty();
    }
    return false;
}

// Converts the finished tree according to field_. Conversion runs before the stored state changes,
// so a wrong kind throws without leaving a partial section or partial metadata behind.
void TopicOverviewStreamDecoder::topLevelValueDone(const Json &value) {
    switch (field_) {
    case Field::sections: {
        TopicInsightSection section = sectionOf(value);
        sections_.push_back(section);
        TopicOverviewStreamUpdate update;
        update.newSection = std::move(section);
        emitUpdate(std::move(update));
        return;  // still inside the list
    }
    case Field::metadata: {
        field_ = Field::none;
        metadata_ = metadataOf(value);
        TopicOverviewStreamUpdate update;
        update.metadataUpdated = true;
        emitUpdate(std::move(update));
        return;
    }
    case Field::prepNote: {
        field_ = Field::none;
        // An empty or malformed note replaces an earlier one with none, and the update is sent all
        // the same.
        prepNote_ = prepNoteOf(value);
        TopicOverviewStreamUpdate update;
        update.newPrepNote = prepNote_;
        emitUpdate(std::move(update));
        return;
    }
    default:
        field_ = Field::none;
        return;
    }
}

// Copies everything gathered so far into a response. The caller's session type, when not empty,
// takes the place of the one in the JSON, and the caller's session count is applied whatever the
// metadata said.
TopicOverviewResponse TopicOverviewStreamDecoder::snapshot() const {
    TopicOverviewResponse response;
    response.topicName = topicName_;
    response.sessionType = modelSessionType_;
    response.overviewParagraphs = paragraphs_;
    response.insightSections = sections_;
    response.metadata = metadata_;
    response.prepNote = prepNote_;
    if (sessionType_ && !sessionType_->isEmpty()) response = response.withSessionType(*sessionType_);
    response = response.withSessionCount(sessionCount_);
    if (!sessionType_ || sessionType_->isEmpty()) response = response.withInsightsEnabled();
    return response;
}

// Fills in the snapshot last, so callers must store their new state before calling this; a
// response already set in the update is overwritten.
void TopicOverviewStreamDecoder::emitUpdate(TopicOverviewStreamUpdate update) {
    update.response = snapshot();
    if (onUpdate_) onUpdate_(update);
}
