/*
 * Forwards QML calls to the free functions of the same names; a missing joined text becomes an
 * empty string.
 */
#include "ui/theme/component_text_qml.h"

#include "ui/controls/display_text.h"

QString ComponentText::formatCompactCount(qint64 count, bool hasMore) const {
    return ::formatCompactCount(count, hasMore);
}

QString ComponentText::joinSelectedTexts(const QStringList &pieces) const {
    return ::joinSelectedTexts(pieces).value_or(QString());
}
