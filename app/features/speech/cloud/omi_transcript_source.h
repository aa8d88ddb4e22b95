#pragma once

// The App's follow of the Omi wearable's transcript segments, over the signed-in account's
// regional database.
#include "features/speech/cloud/omi_transcript_ports.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

#include <firebase/value.h>

class AccountDatabase;

class OmiTranscriptSource : public QObject, public speech::OmiTranscripts {
    Q_OBJECT
public:
    explicit OmiTranscriptSource(std::shared_ptr<AccountDatabase> database, QObject *parent = nullptr);

    std::unique_ptr<OmiTranscriptStream> watchSession(const QString &sessionId, const QString &uid) override;
    static OmiTranscriptUpdate mapDocuments(const std::vector<firebase::Map> &segmentMaps);

private:
    std::shared_ptr<AccountDatabase> database_;
};
