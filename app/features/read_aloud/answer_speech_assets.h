#pragma once

// Installs the on-device voice's resource set from the bundle's bytes into the application-support
// directory: every file checked against its set's manifest before it is used, each written to a
// partial file and published by rename, older versions retired.
#include <QByteArray>
#include <QString>

#include <functional>

#include <nlohmann/json.hpp>

class AnswerSpeechAssets {
public:
    // The bytes of a bundle asset by key ("native_models/…"); throws when there is none.
    using Loader = std::function<QByteArray(const QString &key)>;

    static constexpr qint64 kMaxFileBytes = 32'000'000;
    static constexpr qsizetype kMaxManifestBytes = 1 << 20;

    AnswerSpeechAssets(QString supportDirectory, Loader loadAsset)
        : supportDirectory_(std::move(supportDirectory)), loadAsset_(std::move(loadAsset)) {}

    // The installed version directory. Throws OrvaneFormatError ("Orvane source mismatch",
    // "Invalid Orvane resource manifest", "Corrupt bundled Orvane resource", "Incomplete Orvane
    // resources"); the loader's and the file system's failures pass through. A failure leaves the
    // files already installed (each valid) and no partial file.
    QString prepare(bool includeMultilingual = true);

    static bool isMultilingualPath(const QString &path);
    // The checked entries of one manifest: {path, bytes, sha256} in order, every required name once.
    struct Entry {
        QString path;
        qint64 bytes = 0;
        QByteArray sha256;  // lower-case hexadecimal
    };
    static std::vector<Entry> readManifest(const QByteArray &bytes, const QString &set, const QString &version);

private:
    void retireSiblings(const QString &versionDirectory) const;

    QString supportDirectory_;
    Loader loadAsset_;
    quint64 partialCounter_ = 0;
};
