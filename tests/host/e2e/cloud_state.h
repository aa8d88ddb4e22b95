#pragma once

// What the development cloud keeps in its state file (`rozi-cloud-dev --state FILE`), the
// language-model requests it records (`--record-proxy FILE`) and the document writes it records
// (`--record-writes FILE`), read back by the end-to-end runs.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace rozi::test {

// The documents of the cloud's state file whose name contains `part`, as name → fields.
inline std::map<QString, QJsonObject> cloudDocuments(const QString &stateFile, const QString &part) {
    std::map<QString, QJsonObject> out;
    QFile stored(stateFile);
    if (!stored.open(QIODevice::ReadOnly)) return out;
    std::function<void(const QJsonValue &)> find = [&](const QJsonValue &v) {
        if (v.isObject()) {
            const QJsonObject o = v.toObject();
            if (o.value("name").toString().contains(part) && o.contains("fields"))
                out[o.value("name").toString()] = o.value("fields").toObject();
            for (const QJsonValue &child : o) find(child);
        } else if (v.isArray()) {
            for (const QJsonValue &child : v.toArray()) find(child);
        }
    };
    find(QJsonDocument::fromJson(stored.readAll()).object());
    return out;
}

// A record of the development cloud, one object a line.
inline std::vector<QJsonObject> recordLines(const QString &record) {
    std::vector<QJsonObject> out;
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) out.push_back(QJsonDocument::fromJson(line).object());
    return out;
}

// The language-model requests the development cloud recorded (`--record-proxy FILE`).
inline std::vector<QJsonObject> proxyRequests(const QString &record) { return recordLines(record); }

// How many committed writes the development cloud recorded (`--record-writes FILE`) of the
// document whose path ends with `pathEnd`; -1 when the record was cut at its size bound.
inline int documentWrites(const QString &record, const QString &pathEnd) {
    int count = 0;
    for (const QJsonObject &write : recordLines(record)) {
        if (write.value("full").toBool()) return -1;
        if (write.value("path").toString().endsWith(pathEnd)) ++count;
    }
    return count;
}

// The text of a recorded request's messages, joined.
inline QString messagesText(const QJsonObject &request) {
    QString text;
    for (const QJsonValue &message : request.value("body").toObject().value("messages").toArray())
        text += message.toObject().value("content").toString() + "\n";
    return text;
}

}  // namespace rozi::test
