#include "local_ai_device_test.h"
#include "runtime/json_variant.h"

#include <array>

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<const char *, 19> kStatusNames = {
    "notTested", "running",  "checking",      "loadingModel", "processingSample", "generating",   "cleaningUp",
    "stopping",  "completed", "busy",         "cancelled",    "timedOut",         "interrupted",  "invalidOutput",
    "workloadIncomplete", "insufficientCapacity", "restartRequired", "unavailable", "staleConfiguration",
};

std::optional<int64_t> integer(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return it->get<int64_t>();
}

std::optional<QString> text(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QDateTime> dateTime(const Json &object, const char *key) {
    const auto value = text(object, key);
    if (!value) return std::nullopt;
    QDateTime parsed = QDateTime::fromString(*value, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(*value, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toUTC();
}

QString isoUtc(const QDateTime &time) { return time.toUTC().toString(Qt::ISODateWithMs); }

}  // namespace

QString localAiDeviceTestStatusName(LocalAiDeviceTestStatus status) {
    return QString::fromLatin1(kStatusNames[size_t(status)]);
}

std::optional<LocalAiDeviceTestStatus> localAiDeviceTestStatusFromName(const QString &name) {
    for (size_t i = 0; i < kStatusNames.size(); ++i)
        if (name == QLatin1String(kStatusNames[i])) return LocalAiDeviceTestStatus(i);
    return std::nullopt;
}

LocalAiDeviceTestWorkloadVerdict LocalAiDeviceTestUsage::evaluateCompletedWorkload() const {
    if (promptTokens < 0 || generatedTokens < 0 || !effectiveMaxTokens) return LocalAiDeviceTestWorkloadVerdict::missingUsage;
    if (*effectiveMaxTokens < 1250) return LocalAiDeviceTestWorkloadVerdict::insufficientCapacity;
    if (promptTokens < 8750 || promptTokens > 9250) return LocalAiDeviceTestWorkloadVerdict::workloadIncomplete;
    return LocalAiDeviceTestWorkloadVerdict::completed;
}

std::optional<LocalAiDeviceTestFingerprint> LocalAiDeviceTestFingerprint::tryParse(const nlohmann::ordered_json &map) {
    if (!map.is_object()) return std::nullopt;
    const auto sha = text(map, "modelSha256");
    const auto name = text(map, "modelName");
    const auto app = text(map, "appVersion");
    const auto build = text(map, "buildNumber");
    const auto os = text(map, "osVersion");
    const auto revision = integer(map, "testRevision");
    if (!sha || !name || !app || !build || !os || !revision) return std::nullopt;
    return LocalAiDeviceTestFingerprint{*sha, *name, *app, *build, *os, *revision};
}

bool LocalAiDeviceTestFingerprint::matches(const LocalAiDeviceTestFingerprint &other) const {
    return modelSha256 == other.modelSha256 && modelName == other.modelName && appVersion == other.appVersion &&
           buildNumber == other.buildNumber && osVersion == other.osVersion && testRevision == other.testRevision;
}

std::optional<LocalAiDeviceTestRecord> LocalAiDeviceTestRecord::tryParse(const QByteArray &bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    const Json object = JsonVariant::parseText<Json>(bytes).value_or(Json());
    if (!object.is_object()) return std::nullopt;
    if (integer(object, "schemaRevision") != kSchemaRevision) return std::nullopt;
    const auto fingerprint = LocalAiDeviceTestFingerprint::tryParse(object);
    if (!fingerprint) return std::nullopt;
    const auto statusName = text(object, "status");
    const auto status = statusName ? localAiDeviceTestStatusFromName(*statusName) : std::nullopt;
    const auto startedAt = dateTime(object, "startedAt");
    if (!status || !startedAt) return std::nullopt;

    LocalAiDeviceTestRecord record;
    record.fingerprint = *fingerprint;
    record.status = *status;
    record.startedAt = *startedAt;
    record.finishedAt = dateTime(object, "finishedAt");
    record.workMs = integer(object, "workMs");
    record.totalMs = integer(object, "totalMs");
    record.promptTokens = integer(object, "promptTokens");
    record.generatedTokens = integer(object, "generatedTokens");
    record.totalTokens = integer(object, "totalTokens");
    record.effectiveMaxTokens = integer(object, "effectiveMaxTokens");
    if (const auto it = object.find("responseValid"); it != object.end() && it->is_boolean()) record.responseValid = it->get<bool>();
    if (const auto decode = integer(object, "decodeMs"); decode && *decode >= 1) record.decodeMs = decode;
    if (const auto measured = integer(object, "measuredDecodeTokens");
        measured && *measured >= 1 && *measured <= record.generatedTokens.value_or(0))
        record.measuredDecodeTokens = measured;

    const auto negative = [](const std::optional<int64_t> &v) { return v && *v < 0; };
    if (negative(record.workMs) || negative(record.totalMs)) return std::nullopt;
    if (record.workMs && record.totalMs && *record.totalMs < *record.workMs) return std::nullopt;
    if (record.finishedAt && *record.finishedAt < record.startedAt) return std::nullopt;
    if (negative(record.promptTokens) || negative(record.generatedTokens) || negative(record.totalTokens) ||
        negative(record.effectiveMaxTokens))
        return std::nullopt;
    if (record.promptTokens && record.generatedTokens && record.totalTokens &&
        *record.promptTokens + *record.generatedTokens != *record.totalTokens)
        return std::nullopt;
    if (record.status != LocalAiDeviceTestStatus::completed) return record;
    if (!record.finishedAt || !record.workMs || !record.totalMs) return std::nullopt;
    const LocalAiDeviceTestUsage usage{record.promptTokens.value_or(-1), record.generatedTokens.value_or(-1),
                                       record.effectiveMaxTokens};
    if (usage.evaluateCompletedWorkload() != LocalAiDeviceTestWorkloadVerdict::completed) return std::nullopt;
    return record;
}

LocalAiDeviceTestRecord LocalAiDeviceTestRecord::asInterrupted(const QDateTime &now) const {
    LocalAiDeviceTestRecord record;
    record.fingerprint = fingerprint;
    record.startedAt = startedAt;
    record.status = LocalAiDeviceTestStatus::interrupted;
    record.finishedAt = finishedAt.value_or(now.toUTC());
    return record;
}

std::string LocalAiDeviceTestRecord::toJson() const {
    Json object;
    object["schemaRevision"] = kSchemaRevision;
    object["status"] = localAiDeviceTestStatusName(status).toStdString();
    object["startedAt"] = isoUtc(startedAt).toStdString();
    if (finishedAt) object["finishedAt"] = isoUtc(*finishedAt).toStdString();
    const auto put = [&object](const char *key, const std::optional<int64_t> &value) {
        if (value) object[key] = *value;
    };
    put("workMs", workMs);
    put("totalMs", totalMs);
    put("promptTokens", promptTokens);
    put("generatedTokens", generatedTokens);
    put("totalTokens", totalTokens);
    put("effectiveMaxTokens", effectiveMaxTokens);
    if (responseValid) object["responseValid"] = *responseValid;
    put("decodeMs", decodeMs);
    put("measuredDecodeTokens", measuredDecodeTokens);
    object["modelSha256"] = fingerprint.modelSha256.toStdString();
    object["modelName"] = fingerprint.modelName.toStdString();
    object["appVersion"] = fingerprint.appVersion.toStdString();
    object["buildNumber"] = fingerprint.buildNumber.toStdString();
    object["osVersion"] = fingerprint.osVersion.toStdString();
    object["testRevision"] = fingerprint.testRevision;
    return object.dump();
}
