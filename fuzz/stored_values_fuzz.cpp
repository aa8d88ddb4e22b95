// Values the App stored earlier and reads back at start-up, as their readers take them: the AI
// processing choice and the update check's cache (preference texts), the pickers' visibility cache
// (a preference text holding a JSON object), a speech provider's stored configuration, one row of
// the personalization table (through the store's public reads) and a personalization document's
// fields as the cloud delivers them, a custom session type's stored payload, a session's custom
// type snapshot in any stored form, a custom prompt's stored payload, and the quick-prompt usage
// document's entries as the cloud delivers them, and one attachment row with one of its chunk rows.
// The first byte picks the reader; the rest is the stored value.
// A damaged value gives the reader's own fallback or typed error and nothing else.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/models/custom_prompt.h"
#include "core/models/quick_prompt_option.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/periphery/app_update_controller.h"
#include "l10n/language_tables.h"
#include "runtime/json_variant.h"
#include "runtime/preferences_store.h"
#include "features/periphery/app_update_service.h"
#include "core/models/custom_session_type.h"
#include "core/models/custom_session_type_snapshot.h"
#include "features/attachments/attachment_store.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/personalization_sync.h"
#include "features/settings/picker_visibility_service.h"
#include "features/cloud/session_store_access.h"
#include "features/speech/cloud/stt_provider_catalog.h"
#include "features/speech/cloud/stt_types.h"

#include <firebase/rest_codec.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

const QString kUser = QStringLiteral("u1");
const QString kRoot = QStringLiteral("projects/rozi-dev/databases/(default)/documents");

// The session database, in memory, emptied for every input.
class MemoryDatabase final : public SessionStoreAccess {
public:
    SQLite::Database &database() override { return db_; }

private:
    SQLite::Database db_{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
};

void readAiProcessingPreference(const QString &text) {
    try {
        const AiProcessingPreference preference = AiProcessingPreference::decode(text);
        if (!(AiProcessingPreference::decode(preference.encode()) == preference))
            throw std::logic_error("an AI processing preference does not survive its own encoding");
    } catch (const std::invalid_argument &) {
    }
}

// A host with no updater: reading the cache asks nothing of it.
class NoUpdateHost final : public AppUpdateController::Host {
public:
    QCoro::Task<QString> currentVersion() override { co_return QString(); }
    bool isSupportedPlatform() override { return false; }
    QCoro::Task<void> openHostUpdater() override { co_return; }
};

void readUpdateCache(const QString &text) {
    static QTemporaryDir folder;
    static PreferencesStore store(folder.filePath(QStringLiteral("preferences.json")));
    static const auto service = std::make_shared<AppUpdateService>();
    if (!store.setString(QStringLiteral("app_update_cache"), text)) return;
    AppUpdateController::Dependencies deps;
    deps.updateService = service;
    deps.host = std::make_shared<NoUpdateHost>();
    AppUpdateController controller(store, std::move(deps));
    controller.loadCache();
    (void)controller.isUpdateAvailable();
    (void)controller.latestVersionText();
}

void readPickerVisibility(const QString &text) {
    static const QStringList codes = [] {
        QStringList out;
        for (const LanguageEntry &e : language_tables::sessionLanguages()) out << e.code;
        return out;
    }();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return;
    const PickerVisibility visibility = PickerVisibility::fromMap(doc.object(), codes);
    (void)visibility.toJson();
    (void)visibility.hiddenPromptsFor(QStringLiteral("journalism"));
}

// The manager's start-up read of one stored configuration: a key kept inside it moves out, and
// Whisper's settings are laid over its defaults.
void readProviderConfig(const QString &text) {
    ProviderConfig decoded;
    try {
        decoded = JsonVariant::parseTextOrThrow<ProviderConfig>(text.toStdString());
    } catch (const std::exception &) {
        return;
    }
    if (!decoded.is_object()) return;
    if (decoded.contains("apiKey")) {
        (void)stt_catalog::textOf(decoded, "apiKey");
        decoded.erase("apiKey");
        (void)QString::fromStdString(decoded.dump());
    }
    const ProviderConfig config = stt_catalog::overlay(stt_catalog::whisperDefaults(), decoded);
    (void)stt_catalog::configuredVadEnabled(config);
    (void)stt_catalog::configuredVadThreshold(config);
}

// One stored row: kind, record id, payload, updated_at and deleted_at are lines of the input;
// the first byte picks which columns hold bytes instead of text and the dirty value.
void readPersonalizationRow(rozi_fuzz::FuzzInput &in) {
    const uint8_t shape = in.byte();
    const std::string_view kind = in.until('\n');
    const std::string_view recordId = in.until('\n');
    const std::string_view payload = in.until('\n');
    const std::string_view updatedAt = in.until('\n');
    const std::string_view deletedAt = in.rest();

    MemoryDatabase access;
    PersonalizationStore store(&access);
    try {
        PersonalizationStore::createTables(access.database());
        SQLite::Statement insert(access.database(),
                                 "INSERT INTO personalization_records (user_id, kind, record_id, payload_json, updated_at, "
                                 "deleted_at, dirty) VALUES (?, ?, ?, ?, ?, ?, ?)");
        auto bind = [&](int index, std::string_view value, bool asBytes) {
            if (asBytes) insert.bind(index, value.data(), int(value.size()));
            else insert.bind(index, std::string(value));
        };
        insert.bind(1, kUser.toStdString());
        bind(2, kind, shape & 0x01);
        bind(3, recordId, shape & 0x02);
        bind(4, payload, shape & 0x04);
        bind(5, updatedAt, shape & 0x08);
        if (shape & 0x10) insert.bind(6);
        else bind(6, deletedAt, shape & 0x20);
        if (shape & 0x40) insert.bind(7, int64_t(shape >> 7));
        else insert.bind(7, std::string(recordId));
        insert.exec();
    } catch (const SQLite::Exception &) {
        return;
    }

    const QString id = QString::fromUtf8(recordId.data(), qsizetype(recordId.size()));
    for (const auto &[k, name] : kPersonalizationKindText) {
        try {
            (void)store.read(kUser, k);
        } catch (const PersonalizationRowError &) {
        }
        try {
            (void)store.readOne(kUser, k, id);
        } catch (const PersonalizationRowError &) {
        }
    }
    try {
        for (const PersonalizationRecord &r : store.dirtyRows(kUser)) (void)personalizationTimeText(r.updatedAt);
    } catch (const PersonalizationRowError &) {
    }
}

// A personalization document's fields in the cloud's wire form.
void readPersonalizationDocument(const QByteArray &body) {
    const auto json = firebase::rest::parse(body);
    if (!json) return;
    firebase::Map fields;
    try {
        fields = firebase::rest::decodeFields(*json, kRoot);
    } catch (const firebase::rest::DecodeError &) {
        return;
    }
    QString error;
    for (const auto &[kind, name] : kPersonalizationKindText) (void)personalizationPayloadDecodes(kind, fields, &error);
    (void)contextMarkerState(QStringLiteral("c1"), fields);
    (void)personalizationJsonSafe(fields);
}

// A custom session type's payload as the store keeps it: read with defaults or refused for its
// time texts alone; once stored again it reads back the same.
void readCustomSessionType(std::string_view text) {
    const auto payload = JsonVariant::parseText<nlohmann::ordered_json>(text);
    if (!payload) return;
    try {
        const CustomSessionType first = CustomSessionType::fromMap(QStringLiteral("t1"), *payload);
        const CustomSessionType stored = CustomSessionType::fromMap(first.id, personalizationJsonSafe(first.toMap()));
        if (!(CustomSessionType::fromMap(stored.id, personalizationJsonSafe(stored.toMap())) == stored)) __builtin_trap();
    } catch (const CustomSessionTypeTimeError &) {
    }
}

// A session's snapshot column or map: never an error; a snapshot written as text reads back the same.
void readCustomSessionTypeSnapshot(std::string_view text) {
    using Snapshot = CustomSessionTypeSnapshot;
    const QString column = QString::fromUtf8(text.data(), qsizetype(text.size()));
    std::optional<Snapshot> read = Snapshot::fromUnknown(nlohmann::ordered_json(column.toStdString()));
    if (const auto map = JsonVariant::parseText<nlohmann::ordered_json>(text)) {
        if (const auto fromMap = Snapshot::fromUnknown(*map); fromMap && !read) __builtin_trap();  // the text is that map
    }
    if (!read) return;
    const auto once = Snapshot::fromJsonStringOrNull(read->toJsonString());
    if (!once) return;  // a time outside the years ISO text can carry
    if (Snapshot::fromJsonStringOrNull(once->toJsonString()) != once) __builtin_trap();
}

// A custom prompt record's payload: decodes or throws its own error; what decodes survives its
// own stored form.
void readCustomPrompt(const QByteArray &bytes) {
    const auto json = JsonVariant::parseText(bytes);
    if (!json) return;
    try {
        const CustomPrompt prompt = CustomPrompt::fromJson(QStringLiteral("p1"), *json);
        if (!(CustomPrompt::fromJson(prompt.id, prompt.toJson()) == prompt))
            throw std::logic_error("a custom prompt does not survive its own stored form");
        (void)CustomPrompt::validate(prompt.prompt);
    } catch (const CustomPromptDecodeError &) {
    }
}

// The usage document's fields in the cloud's wire form, read entry by entry.
void readUsageDocument(const QByteArray &body) {
    const auto json = firebase::rest::parse(body);
    if (!json) return;
    firebase::Map fields;
    try {
        fields = firebase::rest::decodeFields(*json, kRoot);
    } catch (const firebase::rest::DecodeError &) {
        return;
    }
    for (const auto &[type, entries] : fields) {
        for (const auto &[key, entry] : entries.map()) {
            try {
                (void)UsageEntry::fromMap(entry.map());
            } catch (const UsageEntryDecodeError &) {
            }
        }
    }
}

}  // namespace

// One stored attachment row and one chunk row: the text columns are lines of the input, the
// first byte picks which of them hold bytes or NULL, the next bytes the integer columns. A row
// that reads back is written again through its own row form and must read back equal.
void readAttachmentRow(rozi_fuzz::FuzzInput &in) {
    const uint8_t shape = in.byte();
    const int64_t dirty = int64_t(in.byte()) - 1;
    const int64_t tombstone = int64_t(in.byte() % 3);
    std::vector<std::string_view> texts;
    for (int i = 0; i < 6; ++i) texts.push_back(in.until('\n'));
    const std::string_view chunkText = in.rest();
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    try {
        AttachmentStore::createTables(db);
        SQLite::Statement insert(db, "INSERT INTO attachments (user_id, id, owner_scope, parent_kind, parent_id, display_name, mime_type, "
                                     "content_sha256, origin_device_id, origin_device_name, status, failure_reason, created_at, "
                                     "updated_at, dirty, tombstone, visible_from, visible_to) VALUES ('u1', 'a1', ?, ?, 'p', 'n', ?, "
                                     "'s', 'd', 'D', ?, ?, 1, 2, ?, ?, ?, ?)");
        for (int i = 0; i < 5; ++i) {
            const std::string_view v = texts[std::size_t(i)];
            if (i == 4 && (shape & 0x20)) insert.bind(i + 1);
            else if (shape & (1u << i)) insert.bind(i + 1, v.data(), int(v.size()));
            else insert.bind(i + 1, std::string(v));
        }
        insert.bind(6, dirty);
        insert.bind(7, tombstone);
        if (shape & 0x40) insert.bind(8);
        else insert.bind(8, int64_t(texts[5].size()));
        if (shape & 0x80) insert.bind(9);
        else insert.bind(9, int64_t(chunkText.size()));
        insert.exec();
        SQLite::Statement chunk(db, "INSERT INTO attachment_chunks (user_id, attachment_id, ordinal, source, locator, text) VALUES "
                                    "('u1', 'a1', 0, ?, ?, ?)");
        chunk.bind(1, std::string(texts[5]));
        chunk.bind(2, std::string(texts[0]));
        chunk.bind(3, chunkText.data(), int(chunkText.size()));
        chunk.exec();
    } catch (const SQLite::Exception &) {
        return;
    }
    try {
        SQLite::Statement q(db, "SELECT * FROM attachments");
        if (!q.executeStep()) throw std::logic_error("the inserted attachment row is gone");
        const std::optional<ContextAttachment> row = ContextAttachment::fromRow(q);
        if (row) {
            SQLite::Database again(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            AttachmentStore::createTables(again);
            AttachmentStore::insertRowIn(again, *row);
            SQLite::Statement back(again, "SELECT * FROM attachments");
            if (!back.executeStep()) throw std::logic_error("the rewritten attachment row is gone");
            const std::optional<ContextAttachment> reread = ContextAttachment::fromRow(back);
            if (!reread || reread->toRow() != row->toRow())
                throw std::logic_error("an attachment row does not survive its own row form");
        }
    } catch (const AttachmentRowError &) {
    }
    try {
        SQLite::Statement q(db, "SELECT * FROM attachment_chunks");
        if (q.executeStep()) (void)AttachmentChunk::fromRow(q);
    } catch (const AttachmentRowError &) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t first = in.byte();
    if (first == 0xA7) {
        readAttachmentRow(in);
        return 0;
    }
    const uint8_t reader = first % 10;
    if (reader == 4) {
        readPersonalizationRow(in);
        return 0;
    }
    const std::string_view rest = in.rest();
    const QByteArray bytes = QByteArray::fromRawData(rest.data(), qsizetype(rest.size()));
    const QString text = QString::fromUtf8(bytes);
    switch (reader) {
    case 0: readAiProcessingPreference(text); break;
    case 1: readUpdateCache(text); break;
    case 2: readPickerVisibility(text); break;
    case 3: readProviderConfig(text); break;
    case 5: readPersonalizationDocument(bytes); break;
    case 6: readCustomSessionType(rest); break;
    case 7: readCustomSessionTypeSnapshot(rest); break;
    case 8: readCustomPrompt(bytes); break;
    case 9: readUsageDocument(bytes); break;
    }
    return 0;
}
