#pragma once

// The part of a session's speaker map that transcript text reads: per label number (speaker id
// + 1) an optional name, an optional alias target and a quarantined flag. The session speaker map
// hands its entries over in this form.
#include <QString>

#include <map>
#include <optional>

struct TranscriptSpeakerLabelEntry {
    std::optional<QString> name;
    std::optional<qint64> aliasOf;
    bool quarantined = false;
};

class TranscriptSpeakerLabels {
public:
    TranscriptSpeakerLabels() = default;
    explicit TranscriptSpeakerLabels(std::map<qint64, TranscriptSpeakerLabelEntry> entries)
        : entries_(std::move(entries)) {}

    static TranscriptSpeakerLabels empty() { return {}; }

    const std::map<qint64, TranscriptSpeakerLabelEntry> &entries() const { return entries_; }
    const TranscriptSpeakerLabelEntry *entry(qint64 label) const {
        const auto it = entries_.find(label);
        return it == entries_.end() ? nullptr : &it->second;
    }

    // The alias target of entry n when it exists, is not quarantined and has one; else n (one hop).
    qint64 canonicalLabelNumber(qint64 label) const {
        const auto *e = entry(label);
        if (e && !e->quarantined && e->aliasOf) return *e->aliasOf;
        return label;
    }
    // The name of the canonical entry; nullopt when missing, quarantined or unnamed.
    std::optional<QString> resolveLabelNumber(qint64 label) const {
        const auto *e = entry(canonicalLabelNumber(label));
        if (!e || e->quarantined || !e->name) return std::nullopt;
        return e->name;
    }
    // The name for a 0-based speaker id (label id + 1).
    std::optional<QString> resolveSpeakerId(qint64 speakerId) const {
        if (speakerId < 0) return std::nullopt;
        return resolveLabelNumber(speakerId + 1);
    }

private:
    std::map<qint64, TranscriptSpeakerLabelEntry> entries_;
};
