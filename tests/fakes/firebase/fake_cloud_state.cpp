// The cloud fake: accounts and documents kept in a state file across restarts.
#include "fake_cloud.h"

#include <QFile>
#include <QSaveFile>

#include "fake_cloud_internal.h"

namespace firebase::fake {

using rest::Json;
using namespace detail;

// ---- state file ---------------------------------------------------------------------------------

bool FakeCloud::saveState(const QString &filePath) const {
    // Each user becomes a flat object whose keys loadState reads back by the same names, so a
    // field added here needs its counterpart there.
    Json users = Json::array();
    for (const auto &[uid, u] : users_) {
        Json providers = Json::array();
        for (const auto &p : u.providers) providers.push_back(s(p));
        users.push_back(Json{{"uid", s(u.uid)}, {"email", s(u.email)}, {"passwordHash", s(u.passwordHash)}, {"salt", s(u.salt)},
                             {"displayName", s(u.displayName)}, {"claims", rest::encodePlain(Value(u.claims))},
                             {"disabled", u.disabled}, {"tokenGeneration", u.tokenGeneration}, {"lastSignIn", u.lastSignIn}, {"createdAt", u.createdAtMs},
                             {"providers", providers}, {"providerSubject", s(u.providerSubject)}});
    }
    Json refresh = Json::object();
    // The token is the object key, and the stored pair splits into the owning uid and the
    // generation number.
    for (const auto &[token, owner] : refreshTokens_) refresh[s(token)] = Json{{"uid", s(owner.first)}, {"generation", owner.second}};
    Json databases = Json::object();
    for (const auto &[db, docs] : databases_) {
        Json list = Json::array();
        // The version held in a StoredDoc is not written; loadState numbers the documents afresh.
        // Encoding and decoding must both use documentsRoot(db), or the paths would not come back
        // the same.
        for (const auto &[path, d] : docs) list.push_back(rest::encodeDocument({path, d.fields, d.createTime, d.updateTime}, documentsRoot(db)));
        databases[s(db)] = list;
    }
    const Json state{{"version", 1}, {"projectId", s(projectId_)}, {"secret", secret_.toStdString()},
                     {"users", users}, {"refreshTokens", refresh}, {"databases", databases}};
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed save
    // leaves the previous state file in place. A failed write() also shows up as false from
    // commit().
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The file holds the secret, refresh tokens and password hashes, so access is narrowed to the
    // owner before the content is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QByteArray::fromStdString(state.dump()));
    return file.commit();
}

bool FakeCloud::loadState(const QString &filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    auto state = rest::parse(file.readAll());
    // A missing version counts as 0 and is refused like any number but 1. State saved for another
    // project is refused too.
    if (!state || !state->is_object() || state->value("version", 0) != 1 || jsonText(*state, "projectId") != projectId_) return false;
    try {
        std::map<QString, User> users;
        for (const auto &j : state->at("users")) {
            User u;
            u.uid = jsonText(j, "uid");
            u.email = jsonText(j, "email");
            u.passwordHash = jsonText(j, "passwordHash");
            u.salt = jsonText(j, "salt");
            u.displayName = jsonText(j, "displayName");
            // at() throws when "claims" is missing, while the value() calls below fall back to a
            // default for an absent key.
            u.claims = rest::decodePlain(j.at("claims")).map();
            u.disabled = j.value("disabled", false);
            u.tokenGeneration = j.value("tokenGeneration", 0);
            u.lastSignIn = j.value("lastSignIn", qint64(0));
            u.createdAtMs = j.value("createdAt", qint64(0));
            for (const auto &p : j.at("providers")) u.providers << rest::toQString(p);
            u.providerSubject = jsonText(j, "providerSubject");
            // The uid is the map key, so one user without it rejects the whole file.
            if (u.uid.isEmpty()) throw rest::DecodeError("user without uid");
            users[u.uid] = u;
        }
        std::map<QString, std::pair<QString, int>> refresh;
        for (const auto &[token, owner] : state->at("refreshTokens").items())
            refresh[QString::fromStdString(token)] = {jsonText(owner, "uid"), owner.value("generation", 0)};
        std::map<QString, std::map<QString, StoredDoc>> databases;
        for (const auto &[db, list] : state->at("databases").items()) {
            const QString database = QString::fromStdString(db);
            for (const auto &j : list) {
                const auto doc = rest::decodeDocument(j, documentsRoot(database));
                // Each restored document takes the next number from version_, so no two of them
                // share a version.
                databases[database][doc.path] = StoredDoc{doc.fields, doc.createTime, doc.updateTime, ++version_};
                // After the loop lastCommit_ is no earlier than the newest updateTime restored.
                if (lastCommit_ < doc.updateTime) lastCommit_ = doc.updateTime;
            }
        }
        const QString secret = jsonText(*state, "secret");
        if (secret.isEmpty()) throw rest::DecodeError("no secret");
        // These four members are replaced only once all sections have decoded, so users, tokens
        // and documents from two states are never mixed.
        users_ = std::move(users);
        refreshTokens_ = std::move(refresh);
        databases_ = std::move(databases);
        secret_ = secret.toLatin1();
    } catch (const std::exception &) {
        // Errors thrown while decoding, such as at() on a missing key, end here as a plain false.
        return false;
    }
    return true;
}

}  // namespace firebase::fake
