#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>

// One model file at a pinned revision of a public model repository: where it is fetched from and
// what it must be. `repository` is "owner/name" on the public model hub, or an absolute http(s)
// address of a repository (a mirror or a development server); the file's address is
// "<repository address>/resolve/<revision>/<file>".
struct ModelFilePin {
    static inline const QString kModelHub = QStringLiteral("https://huggingface.co");

    QString repository;
    QString revision;
    QString file;        // the path inside the repository at that revision
    qint64 bytes = 0;    // exact size
    QString sha256;      // 64 lowercase hexadecimal digits

    // The file's address; empty for a pin that fromJson would refuse.
    QString url() const;
    // Whether the repository is an http(s) address on this machine.
    bool isLoopback() const;
    bool operator==(const ModelFilePin &) const = default;

    // Reads one pin object {repository, revision, file, bytes, sha256}. Nullopt, with the reason in
    // *error, for a missing or malformed member: a repository that is neither "owner/name" nor an
    // http(s) address, a revision with a path in it, a file path that leaves the repository, a size
    // that is not a positive integer, a digest that is not 64 hexadecimal digits. A digest in upper
    // case is kept in lower case.
    static std::optional<ModelFilePin> fromJson(const nlohmann::json &object, QString *error = nullptr);
};

// Whether `name` can name a file in one of the App's own model folders: one path segment of
// letters, digits, '.', '-' and '_', not "." or "..".
bool isModelFileName(const QString &name);

// Whether `digest` is a SHA-256 as the pins hold it: 64 lowercase hexadecimal digits.
bool isHexDigest(const QString &digest);

// A set of pins by the App's own name of each file ({"<name>": {pin}, ...}). Nullopt, with the
// member and the reason in *error, when the text is not an object, a name is not a model file
// name, or any pin is refused: a set is taken whole or not at all.
std::optional<std::map<QString, ModelFilePin>> readModelFilePins(const nlohmann::json &object, QString *error = nullptr);
