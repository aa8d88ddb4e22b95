#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>
#include <optional>

// startup placeholder: the session notes index, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SessionNotesIndex : public QObject {
    Q_OBJECT
public:
    SessionNotesIndex(std::function<std::optional<QString>()> currentUid, std::function<std::optional<QString>()> selectedEmbeddingProfile, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(currentUid); Q_UNUSED(selectedEmbeddingProfile); }
};
