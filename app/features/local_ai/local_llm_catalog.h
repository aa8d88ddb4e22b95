#pragma once

#include "features/local_ai/local_llm_model.h"
#include "features/local_ai/local_llm_templates.h"

#include <QString>

#include <optional>
#include <vector>

// A downloadable local model: its description and what it takes to fetch and run the file.
struct CatalogEntry {
    LocalLlmModel model;
    QString url;  // the download address; its last "/" segment is the stored file name
    LocalLlmChatTemplate chatTemplate = LocalLlmChatTemplate::chatMl;
    LocalLlmThinkingSuppression thinkingSuppression = LocalLlmThinkingSuppression::closedThinkBlock;
    double fileSizeGb = 0;  // GiB
    QString sha256;         // lower-case hex; empty when the deployment names no digest
    int layers = 0;
    bool archived = false;

    // The text after the last "/" of the URL (empty for a URL ending in "/").
    QString filename() const;
    // 90 % of the download size, in bytes, rounded half away from zero.
    qint64 expectedMinBytes() const;
};

// The built-in list of local language models. Archived entries are no longer offered but stay, so
// copies already downloaded keep working.
class LlmModelCatalog {
public:
    // Every entry, active and archived, in catalogue order.
    static const std::vector<CatalogEntry> &entries();
    static std::vector<CatalogEntry> desktopModels();
    static std::vector<CatalogEntry> archivedEntries();
    // The first entry whose display name is exactly `name`, archived ones included.
    static std::optional<CatalogEntry> findByName(const QString &name);

    // Tests: replaces the entries (empty optional restores the built-in list).
    static void setEntriesForTesting(std::optional<std::vector<CatalogEntry>> entries);
};
