#pragma once

// The on-device voice's synthetic resource set, written once by make_orvane_fixtures (a CTest
// fixture step): manifests with the sizes and digests of the generated files, a symbol table, a
// tiny lexicon, the word model's weights and vocabulary from a fixed seed, the multilingual data
// and network with Unicode tables for the test letters. The voice model and voice table are
// random bytes that nothing loads.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <stdexcept>

namespace orvane_fixtures {

// The network identity the fixture's multilingual file carries (the tests inject it).
inline constexpr const char *kSourceSha256 = "0d6f1f6b3c2a5e4d7c8b9a0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b";

// The fixture's root: it holds "native_models/…" as the bundle does.
inline QString root() { return QStringLiteral(ROZI_ORVANE_FIXTURE_DIR); }

// A bundle asset by key, as the worker's loader answers it.
inline QByteArray asset(const QString &key) {
    QFile file(root() + u'/' + key);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("Missing bundled Orvane asset");
    return file.readAll();
}

inline QByteArray file(const QString &relative) { return asset(QStringLiteral("native_models/") + relative); }

}  // namespace orvane_fixtures
