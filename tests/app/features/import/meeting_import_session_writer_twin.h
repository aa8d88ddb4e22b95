#pragma once

// The meeting import writer's rows and cloud, scripted with the old member names: each answer a
// test sets; an unset one answers as a missing one did (no cloud database, sync off, the document
// stored as written). The script converts to the writer's environment.
#include "features/import/meeting_import_session_writer.h"

#include <firebase/firestore.h>

#include <functional>
#include <memory>

struct MeetingImportSessionWriterTwin final : MeetingImportSessionWriter::Cloud {
    struct Script {
        std::shared_ptr<ImportedMeetingLocalRows> local;
        std::function<firebase::Firestore *()> cloud;
        std::function<bool()> isCloudSyncEnabled;
        std::function<firebase::Map(const firebase::Map &document, bool cloudSyncEnabled)> cloudSyncSessionDocument;
        operator MeetingImportSessionWriter::Environment() const {
            return MeetingImportSessionWriter::Environment{local, std::make_shared<MeetingImportSessionWriterTwin>(*this)};
        }
    };
    explicit MeetingImportSessionWriterTwin(Script script) : s(std::move(script)) {}

    firebase::Firestore *database() override { return s.cloud ? s.cloud() : nullptr; }
    bool isCloudSyncEnabled() const override { return s.isCloudSyncEnabled && s.isCloudSyncEnabled(); }
    firebase::Map cloudSyncSessionDocument(const firebase::Map &document, bool enabled) const override {
        return s.cloudSyncSessionDocument ? s.cloudSyncSessionDocument(document, enabled) : document;
    }

    Script s;
};
