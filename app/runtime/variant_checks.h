#pragma once

// What a value that crossed a host channel holds. The native side answers with plain QVariants;
// these are the App's one set of checks for reading them. Each asks for the stored type itself,
// never for what the value would convert to: the text "3" is not a number and 1 is not a flag.
#include <QMetaType>
#include <QVariant>

namespace ChannelValues {

// Nothing there: an invalid or a null value.
inline bool isAbsent(const QVariant &v) { return !v.isValid() || v.isNull(); }

inline bool isText(const QVariant &v) { return v.typeId() == QMetaType::QString; }
inline bool isBytes(const QVariant &v) { return v.typeId() == QMetaType::QByteArray; }

inline bool isFlag(const QVariant &v) { return v.typeId() == QMetaType::Bool; }
// A flag that is set; anything else (1, "true", null) is not.
inline bool isTrue(const QVariant &v) { return isFlag(v) && v.toBool(); }
// A flag that is clear; anything else (0, "false", null) is not.
inline bool isFalse(const QVariant &v) { return isFlag(v) && !v.toBool(); }

// A whole number of any width, signed or not: never a flag, a character or a double.
inline bool isWholeNumber(const QVariant &v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}
// A double or a float.
inline bool isReal(const QVariant &v) { return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float; }
inline bool isNumber(const QVariant &v) { return isWholeNumber(v) || isReal(v); }

inline bool isMap(const QVariant &v) { return v.typeId() == QMetaType::QVariantMap; }
inline bool isHash(const QVariant &v) { return v.typeId() == QMetaType::QVariantHash; }
inline bool isList(const QVariant &v) { return v.typeId() == QMetaType::QVariantList; }
inline bool isTextList(const QVariant &v) { return v.typeId() == QMetaType::QStringList; }

}  // namespace ChannelValues
