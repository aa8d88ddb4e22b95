#pragma once

// Reading the voice's resource bytes: strict UTF-8, bounded JSON and bounded gzip; and the white
// space that the voice's text rules split on.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

namespace orvane {

// The text of strictly valid UTF-8; throws OrvaneFormatError("Invalid UTF-8") otherwise.
QString strictUtf8(QByteArrayView bytes);
// Strict UTF-8 JSON through the App's bounded parse; throws the parse's error for text that is not
// JSON, and OrvaneFormatError(`notObject`) for JSON that is not an object.
nlohmann::ordered_json jsonObject(QByteArrayView bytes, const char *notObject);
// The bytes of a gzip stream, at most `maxBytes`; throws OrvaneFormatError("Invalid gzip data").
QByteArray gunzip(QByteArrayView bytes, qsizetype maxBytes);
// The white space of the text rules' \s: the sentence split and the multilingual word split.
bool isPatternSpace(char32_t c);

}  // namespace orvane
