#pragma once

#include <QString>

#include <optional>
#include <vector>

// One JSON string decoded as its UTF-16 code units arrive: escapes, \u escapes and surrogate
// pairs may be split anywhere. A malformed string keeps the text decoded before the fault.
class IncrementalJsonString {
public:
    // True when `unit` is the string's closing quote.
    bool addCodeUnit(char16_t unit);
    const QString &value() const { return buffer_; }
    bool isValid() const { return valid_; }

private:
    enum class State { Normal, AfterEscapeSlash, UnicodeDigits, SurrogateSlash, SurrogateU, SurrogateDigits, Invalid };
    bool consumeNormal(char16_t unit);
    bool consumeEscape(char16_t unit);
    bool consumeUnicodeDigit(char16_t unit, bool second);
    bool consumeInvalid(char16_t unit);
    bool invalidateAndConsume(char16_t unit);
    void invalidateWithoutCodeUnit();

    QString buffer_;
    State state_ = State::Normal;
    int unicodeValue_ = 0;
    int unicodeDigitCount_ = 0;
    std::optional<char16_t> pendingEscapedHigh_;
    std::optional<char16_t> pendingRawHigh_;
    bool invalidEscape_ = false;
    bool valid_ = true;
};

// Decodes one named top-level string field of a JSON object while the object streams in, so its
// text can be shown long before the object is complete. Only the first top-level object is read;
// nested keys never match.
class IncrementalJsonStringFieldDecoder {
public:
    // Throws std::invalid_argument ("fieldName: must not be empty") for an empty name.
    explicit IncrementalJsonStringFieldDecoder(QString fieldName);

    // Feeds `chunk`; answers the whole decoded value so far.
    QString addChunk(const QString &chunk);
    QString value() const { return target_ ? target_->value() : QString(); }
    bool hasStarted() const { return hasStarted_; }
    void reset();
    const QString &fieldName() const { return fieldName_; }

private:
    enum class Role { None, TopLevelKey, TargetValue, Other };
    void consumeOutsideString(char16_t unit);
    void closeContainer(char16_t unit);
    void finishActiveString();
    bool atTopLevel() const { return containers_.size() == 1 && containers_[0] == u'{'; }

    QString fieldName_;
    std::vector<char16_t> containers_;
    Role activeRole_ = Role::None;
    std::optional<IncrementalJsonString> active_;
    std::optional<IncrementalJsonString> target_;
    bool activeIsTarget_ = false;
    std::optional<QString> lastKey_;
    bool expectingKey_ = false;
    bool awaitingColon_ = false;
    bool awaitingTargetValue_ = false;
    bool objectClosed_ = false;
    bool hasStarted_ = false;
    bool complete_ = false;
};
