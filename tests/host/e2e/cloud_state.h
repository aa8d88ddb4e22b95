#pragma once

// What the development cloud keeps, read from its state file (`rozi-cloud-dev --state FILE`, written
// shortly after each burst of changes).
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>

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

}  // namespace rozi::test
