#include "core/text/incremental_json_string_field_decoder.h"

#include "runtime/whitespace_sets.h"

#include <stdexcept>

namespace {

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

int hexDigit(char16_t u) {
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

}  // namespace

// ---- one string

bool IncrementalJsonString::addCodeUnit(char16_t unit) {
    switch (state_) {
    case State::Normal: return consumeNormal(unit);
    case State::AfterEscapeSlash: return consumeEscape(unit);
    case State::UnicodeDigits: return consumeUnicodeDigit(unit, false);
    case State::SurrogateDigits: return consumeUnicodeDigit(unit, true);
    case State::SurrogateSlash:
        if (unit == u'\\') {
            state_ = State::SurrogateU;
            return false;
        }
        return invalidateAndConsume(unit);
    case State::SurrogateU:
        if (unit == u'u') {
            unicodeValue_ = 0;
            unicodeDigitCount_ = 0;
            state_ = State::SurrogateDigits;
            return false;
        }
        return invalidateAndConsume(unit);
    case State::Invalid: return consumeInvalid(unit);
    }
    return false;
}

bool IncrementalJsonString::consumeNormal(char16_t unit) {
    if (pendingRawHigh_) {
        const char16_t high = *pendingRawHigh_;
        pendingRawHigh_.reset();
        if (isLow(unit)) {
            buffer_.append(QChar(high));
            buffer_.append(QChar(unit));
            return false;
        }
        return invalidateAndConsume(unit);
    }
    if (unit == u'"') return true;
    if (unit == u'\\') {
        state_ = State::AfterEscapeSlash;
        return false;
    }
    if (isHigh(unit)) {
        pendingRawHigh_ = unit;
        return false;
    }
    if (isLow(unit)) return invalidateAndConsume(unit);
    buffer_.append(QChar(unit));
    return false;
}

bool IncrementalJsonString::consumeEscape(char16_t unit) {
    char16_t out = 0;
    switch (unit) {
    case u'"': case u'/': case u'\\': out = unit; break;
    case u'b': out = 0x08; break;
    case u'f': out = 0x0C; break;
    case u'n': out = 0x0A; break;
    case u'r': out = 0x0D; break;
    case u't': out = 0x09; break;
    case u'u':
        unicodeValue_ = 0;
        unicodeDigitCount_ = 0;
        state_ = State::UnicodeDigits;
        return false;
    default: return invalidateAndConsume(unit);
    }
    buffer_.append(QChar(out));
    state_ = State::Normal;
    return false;
}

bool IncrementalJsonString::consumeUnicodeDigit(char16_t unit, bool second) {
    const int digit = hexDigit(unit);
    if (digit < 0) return invalidateAndConsume(unit);
    unicodeValue_ = unicodeValue_ * 16 + digit;
    if (++unicodeDigitCount_ < 4) return false;
    const char16_t v = char16_t(unicodeValue_);
    unicodeValue_ = 0;
    unicodeDigitCount_ = 0;
    if (!second) {
        if (isHigh(v)) {
            pendingEscapedHigh_ = v;
            state_ = State::SurrogateSlash;
        } else if (isLow(v)) {
            invalidateWithoutCodeUnit();
        } else {
            buffer_.append(QChar(v));
            state_ = State::Normal;
        }
        return false;
    }
    const std::optional<char16_t> high = pendingEscapedHigh_;
    pendingEscapedHigh_.reset();
    if (high && isLow(v)) {
        buffer_.append(QChar(*high));
        buffer_.append(QChar(v));
        state_ = State::Normal;
    } else {
        invalidateWithoutCodeUnit();
    }
    return false;
}

bool IncrementalJsonString::consumeInvalid(char16_t unit) {
    if (invalidEscape_) {
        invalidEscape_ = false;
        return false;
    }
    if (unit == u'\\') {
        invalidEscape_ = true;
        return false;
    }
    return unit == u'"';
}

bool IncrementalJsonString::invalidateAndConsume(char16_t unit) {
    invalidateWithoutCodeUnit();
    return consumeInvalid(unit);
}

void IncrementalJsonString::invalidateWithoutCodeUnit() {
    valid_ = false;
    state_ = State::Invalid;
    pendingEscapedHigh_.reset();
    pendingRawHigh_.reset();
}

// ---- the field decoder

IncrementalJsonStringFieldDecoder::IncrementalJsonStringFieldDecoder(QString fieldName) : fieldName_(std::move(fieldName)) {
    if (fieldName_.isEmpty()) throw std::invalid_argument("fieldName: must not be empty");
}

void IncrementalJsonStringFieldDecoder::reset() {
    const QString name = fieldName_;
    *this = IncrementalJsonStringFieldDecoder(name);
}

QString IncrementalJsonStringFieldDecoder::addChunk(const QString &chunk) {
    if (chunk.isEmpty() || complete_) return value();
    for (const QChar c : chunk) {
        if (complete_) break;
        const char16_t unit = c.unicode();
        if (!active_) {
            consumeOutsideString(unit);
            continue;
        }
        const bool closed = activeIsTarget_ ? target_->addCodeUnit(unit) : active_->addCodeUnit(unit);
        if (closed) finishActiveString();
    }
    return value();
}

void IncrementalJsonStringFieldDecoder::consumeOutsideString(char16_t unit) {
    if (objectClosed_) return;
    if (containers_.empty()) {
        if (unit == u'{') {
            containers_.push_back(u'{');
            expectingKey_ = true;
        }
        return;
    }
    if (awaitingColon_ && atTopLevel()) {
        if (isJsonWhitespace(unit)) return;
        if (unit == u':') {
            awaitingColon_ = false;
            awaitingTargetValue_ = lastKey_ == fieldName_;
            return;
        }
        awaitingColon_ = false;
        lastKey_.reset();
    }
    if (awaitingTargetValue_ && atTopLevel()) {
        if (isJsonWhitespace(unit)) return;
        awaitingTargetValue_ = false;
        if (unit == u'"') {
            hasStarted_ = true;
            target_.emplace();
            active_.emplace();
            activeIsTarget_ = true;
            activeRole_ = Role::TargetValue;
            return;
        }
    }
    switch (unit) {
    case u'"':
        if (atTopLevel() && expectingKey_) {
            expectingKey_ = false;
            activeRole_ = Role::TopLevelKey;
        } else {
            activeRole_ = Role::Other;
        }
        active_.emplace();
        activeIsTarget_ = false;
        return;
    case u'{':
    case u'[': containers_.push_back(unit); return;
    case u'}':
    case u']': closeContainer(unit); return;
    case u',':
        if (atTopLevel()) {
            lastKey_.reset();
            awaitingColon_ = false;
            awaitingTargetValue_ = false;
            expectingKey_ = true;
            return;
        }
        break;
    default: break;
    }
    if (atTopLevel() && expectingKey_ && !isJsonWhitespace(unit)) expectingKey_ = false;
}

void IncrementalJsonStringFieldDecoder::closeContainer(char16_t unit) {
    const char16_t opener = unit == u'}' ? u'{' : u'[';
    if (containers_.empty() || containers_.back() != opener) return;
    containers_.pop_back();
    if (containers_.empty()) {
        objectClosed_ = true;
        expectingKey_ = false;
        awaitingColon_ = false;
        awaitingTargetValue_ = false;
    }
}

void IncrementalJsonStringFieldDecoder::finishActiveString() {
    const Role role = activeRole_;
    std::optional<IncrementalJsonString> finished = std::move(active_);
    active_.reset();
    activeRole_ = Role::None;
    const bool wasTarget = activeIsTarget_;
    activeIsTarget_ = false;
    if (role == Role::TopLevelKey) {
        lastKey_ = finished->isValid() ? std::optional<QString>(finished->value()) : std::nullopt;
        awaitingColon_ = true;
    } else if (role == Role::TargetValue || wasTarget) {
        complete_ = true;
    }
}
