#pragma once

// The meeting import writer's rows and cloud, scripted with the old member names: each answer a
// test sets; an unset one answers as a missing one did (no database, work run at once; no cloud
// database, sync off, the document stored as written). The scripts convert to the rows' session
// database and to the writer's environment.
#include "features/import/imported_meeting_sql_rows.h"
#include "features/import/meeting_import_session_writer.h"

#include <firebase/firestore.h>

#include <functional>
#include <memory>

struct ImportedMeetingSessionsTwin final : SqlImportedMeetingRows::SessionDatabase {
    using Insert = ImportedMeetingLocalRows::Insert;
    struct Script {
        std::function<SQLite::Database *()> database;
        std::function<QCoro::Task<Insert>(std::function<Insert()> work)> serialize;
        operator std::shared_ptr<SqlImportedMeetingRows::SessionDatabase>() const { return std::make_shared<ImportedMeetingSessionsTwin>(*this); }
    };
    explicit ImportedMeetingSessionsTwin(Script script) : s(std::move(script)) {}

    SQLite::Database *database() override { return s.database ? s.database() : nullptr; }
    QCoro::Task<Insert> serialize(std::function<Insert()> work) override {
        if (s.serialize) return s.serialize(std::move(work));
        return [](std::function<Insert()> now) -> QCoro::Task<Insert> { co_return now(); }(std::move(work));
    }

    Script s;
};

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
