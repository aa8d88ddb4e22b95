#pragma once

#include "extraction_types.h"
#include "scratch_store.h"

#include <functional>
#include <memory>

// The interface every document format implements. One session reads one document inside the
// worker, one call at a time.
class ExtractionSession {
public:
    virtual ~ExtractionSession() = default;
    // Prepares the document and counts its units.
    virtual ExtractionOpenResult open(CancelToken &token) = 0;
    // The next piece of unit `index`; std::out_of_range outside 0 … count − 1.
    virtual UnitBatch next(qint64 index, CancelToken &token) = 0;
    // Releases everything the session holds, the scratch directory included; every step runs,
    // a failure is rethrown afterwards.
    virtual void close() = 0;
};

// Builds the session for a file without opening it; throws ExtractionException when it cannot.
using SessionFactory =
    std::function<std::unique_ptr<ExtractionSession>(const QString &path, const QString &mime, StagedDir dir)>;

// The system's factory: picks the session by exact MIME type.
std::unique_ptr<ExtractionSession> documentSessionFactory(const QString &path, const QString &mime, StagedDir dir);
