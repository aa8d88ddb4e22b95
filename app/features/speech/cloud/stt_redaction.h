#pragma once

// Error texts of the cloud clients leave the App only redacted: URIs (which may carry keyterms or
// other query data) and the vocabulary terms of the last request are replaced.
#include <QString>
#include <QStringList>

QString redactConnectionError(const QString &text, const QStringList &keyterms);
