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
    double fileSizeGb = 0;  // GiB; the pinned file's own size where the deployment pins one
    QString sha256;         // lower-case hex; empty when the deployment pins no file
    qint64 fileBytes = 0;   // the pinned file's exact size; 0 without a pin
    int layers = 0;
    bool archived = false;

    // The text after the last "/" of the URL (empty for a URL ending in "/").
    QString filename() const;
    // The pinned size where there is one, else 90 % of the download size, in bytes, rounded half
    // away from zero.
    qint64 expectedMinBytes() const;
    // Offered for download: not archived, and pinned to a file with a size and a digest.
    bool isDownloadable() const { return !archived && !sha256.isEmpty(); }
};

// What the model cards and the download say of a catalogue download, from the message catalogue
// in the language in force.
namespace local_llm_download_texts {
QString noVerifiedDownload();
QString notEnoughSpace(const QString &neededGb, const QString &freeGb);
QString downloading(const QString &name);
QString failed();
// A size in GB with two decimals from 1 GiB, else in MB with one.
QString size(qint64 bytes);
QString received(qint64 receivedBytes, qint64 totalBytes);
// A rate in MB/s with one decimal from 1 MiB/s, else in KB/s with none.
QString rate(double bytesPerSecond);
}  // namespace local_llm_download_texts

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
