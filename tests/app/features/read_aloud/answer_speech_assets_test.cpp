// Installing the on-device voice's resources from the synthetic bundle: a second preparation writes
// nothing and retires older versions, and every broken manifest or file fails with its message
// and leaves no half-written file.
#include "features/read_aloud/answer_speech_assets.h"
#include "features/read_aloud/orvane_errors.h"
#include "runtime/json_variant.h"

#include "orvane_fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <map>

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

// Runs the installer against the fixture bundle, in which single keys can be swapped for other
// bytes, and then reads the support directory back from disk. Bundle hands out a loader that
// serves the bytes and records the keys asked for, so a test can tell a fresh install from a mere
// check. Each test, and each row of the table of broken inputs, has its own temporary directory
// and Bundle, so nothing carries over. Failures go through failureOf, which turns a thrown error
// into text that can be compared.
struct Bundle {
    std::map<QString, QByteArray> changed;  // key → bytes that replace the fixture's
    QStringList loaded;
    // The lambda keeps a pointer to this Bundle, so the Bundle must outlive each
    // AnswerSpeechAssets that uses the loader. In return, a change to `changed` made after the
    // loader was handed out still takes effect, and `loaded` can be cleared between two
    // preparations.
    AnswerSpeechAssets::Loader loader() {
        return [this](const QString &key) {
            loaded << key;
            const auto it = changed.find(key);
            return it != changed.end() ? it->second : orvane_fixtures::asset(key);
        };
    }
    // The manifest of a set with `change` applied to it.
    void editManifest(const QString &set, const std::function<void(Json &)> &change) {
        const QString key = QStringLiteral("native_models/") + set + QStringLiteral("/manifest.json");
        // Starts from the fixture's manifest, not from an earlier replacement, so a second edit of
        // the same set drops the first.
        Json manifest = JsonVariant::parseTextOrThrow(orvane_fixtures::asset(key));
        change(manifest);
        changed[key] = QByteArray::fromStdString(manifest.dump());
    }
};

// The install directory's name ends in the SHA-256 of the source list, in lower-case hex, so other
// sources lead to another directory.
QString version() {
    return QString::fromLatin1(QCryptographicHash::hash(orvane_fixtures::file("orvane_sources.json"), QCryptographicHash::Sha256).toHex());
}

// Sorted because QDirIterator promises no order. Hidden and system files are included so that a
// leftover partial file cannot slip past the check.
QStringList filesUnder(const QString &dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Returns a string in either case, so a wrong message and a missing failure both show up as a
// plain mismatch.
std::string failureOf(const std::function<void()> &run) {
    try {
        run();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no failure";
}

TEST(AnswerSpeechAssets, InstallsOnceThenWritesNothingAndRetiresOtherVersions) {
    QTemporaryDir support;
    Bundle bundle;
    AnswerSpeechAssets assets(support.path(), bundle.loader());
    const QString installed = assets.prepare();
    EXPECT_EQ(installed, support.path() + "/answer-speech/v1-" + version());
    const QStringList files = filesUnder(installed);
    // The comparison is exact: a manifest or source list copied into the install would fail it
    // too.
    EXPECT_EQ(files, (QStringList{"OrvaneFrontend/g2p.json.gz", "OrvaneFrontend/multilingual.bin", "OrvaneFrontend/us_lexicon_cache.json",
                                  "OrvaneFrontend/vocab.json", "OrvaneFrontend/weights.safetensors", "OrvaneOnnx/orvane-sherpa-int8.onnx",
                                  "OrvaneOnnx/tokens.txt", "OrvaneOnnx/voices.bin"}));
    for (const QString &f : files) EXPECT_EQ(orvane_fixtures::file(f), orvane_fixtures::asset("native_models/" + f)) << f.toStdString();

    // Another version's directory, and things that only look like one.
    const QString root = support.path() + "/answer-speech/";
    // Of these four only v1-old may go: it is a real directory with the "v1-" prefix. v2-x has
    // another prefix, v1-plain is a file, and v1-link is a link even though it points at a
    // directory.
    QDir().mkpath(root + "v1-old/OrvaneOnnx");
    QFile(root + "v1-old/OrvaneOnnx/tokens.txt").open(QIODevice::WriteOnly);
    QDir().mkpath(root + "v2-x");
    QFile plain(root + "v1-plain");
    plain.open(QIODevice::WriteOnly);
    plain.close();
    QFile::link(root + "v2-x", root + "v1-link");

    // Forgets the keys of the first install, so the loop below sees only what the second
    // preparation asks for. That one uses a new object, so it has to judge by the files on disk
    // and not by remembered state.
    bundle.loaded.clear();
    EXPECT_EQ(AnswerSpeechAssets(support.path(), bundle.loader()).prepare(), installed);
    for (const QString &key : bundle.loaded) EXPECT_TRUE(key.endsWith("manifest.json") || key.endsWith("orvane_sources.json")) << key.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "v1-old")) << "the older version is retired";
    EXPECT_TRUE(QFileInfo(root + "v2-x").isDir());
    EXPECT_TRUE(QFileInfo(root + "v1-plain").isFile());
    EXPECT_TRUE(QFileInfo(root + "v1-link").isSymLink());

    // A target of the right size and the wrong content is replaced.
    QFile tokens(installed + "/OrvaneOnnx/tokens.txt");
    // ReadWrite keeps the old content, where WriteOnly alone would truncate. Overwriting one byte
    // leaves the size as it was, so only a look at the content can reveal the change.
    ASSERT_TRUE(tokens.open(QIODevice::ReadWrite));
    tokens.seek(0);
    tokens.write("#");
    tokens.close();
    // The same object as in the first install, so prepare() has to check the disk again on each
    // call.
    assets.prepare();
    EXPECT_EQ(orvane_fixtures::file("OrvaneOnnx/tokens.txt"), [&] {
        QFile f(installed + "/OrvaneOnnx/tokens.txt");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
}

TEST(AnswerSpeechAssets, SkipsTheMultilingualFilesWhenAskedButStillWantsThemListed) {
    QTemporaryDir support;
    Bundle bundle;
    const QString installed = AnswerSpeechAssets(support.path(), bundle.loader()).prepare(false);
    EXPECT_FALSE(QFileInfo::exists(installed + "/OrvaneFrontend/multilingual.bin"));
    EXPECT_FALSE(QFileInfo::exists(installed + "/OrvaneFrontend/g2p.json.gz"));
    EXPECT_TRUE(QFileInfo::exists(installed + "/OrvaneFrontend/weights.safetensors"));
    EXPECT_TRUE(AnswerSpeechAssets::isMultilingualPath("native_models/OrvaneFrontend/g2p.json.gz"));
    // One extra letter after a listed name: the match covers the whole path and not just its
    // beginning.
    EXPECT_FALSE(AnswerSpeechAssets::isMultilingualPath("native_models/OrvaneFrontend/multilingual.binx"));

    // The support directory already holds a good install, so the failure below comes from the
    // manifest and not from an absent file.
    bundle.editManifest("OrvaneFrontend", [](Json &m) {
        Json kept = Json::array();
        for (const Json &f : m["files"])
            if (f["path"] != "multilingual.bin") kept.push_back(f);
        m["files"] = kept;
    });
    EXPECT_EQ(failureOf([&] { AnswerSpeechAssets(support.path(), bundle.loader()).prepare(false); }), "Incomplete Orvane resources");
}

TEST(AnswerSpeechAssets, RefusesBrokenManifestsAndCorruptFilesWithoutHalfWrittenFiles) {
    struct Case {
        const char *name;
        std::function<void(Bundle &)> breakIt;
        const char *error;
    };
    // Builds a `breakIt` that alters just the entry with this path in the OrvaneFrontend manifest.
    // `change` is copied into the returned lambda, but `path` is kept as a pointer and must live
    // as long as the table, as a string literal does.
    auto entry = [](const char *path, const std::function<void(Json &)> &change) {
        return [path, change](Bundle &b) {
            b.editManifest("OrvaneFrontend", [&](Json &m) {
                for (Json &f : m["files"])
                    if (f["path"] == path) change(f);
            });
        };
    };
    const Case cases[] = {
        {"one flipped byte", [](Bundle &b) {
             QByteArray bytes = orvane_fixtures::file("OrvaneFrontend/vocab.json");
             // Size and manifest stay the same, so only comparing digests can catch this row.
             bytes[10] = char(bytes[10] ^ 0x01);
             b.changed["native_models/OrvaneFrontend/vocab.json"] = bytes;
         }, "Corrupt bundled Orvane resource"},
        {"bytes 0", entry("vocab.json", [](Json &f) { f["bytes"] = 0; }), "Invalid Orvane resource manifest"},
        {"bytes negative", entry("vocab.json", [](Json &f) { f["bytes"] = -4; }), "Invalid Orvane resource manifest"},
        {"bytes 32,000,001", entry("vocab.json", [](Json &f) { f["bytes"] = 32000001; }), "Invalid Orvane resource manifest"},
        {"bytes as text", entry("vocab.json", [](Json &f) { f["bytes"] = "120"; }), "Invalid Orvane resource manifest"},
        {"bytes one off", entry("vocab.json", [](Json &f) { f["bytes"] = f["bytes"].get<qint64>() + 1; }), "Corrupt bundled Orvane resource"},
        {"an upper-case digest", entry("vocab.json", [](Json &f) {
             // The same digest in other letters: the manifest form is strict about case, so this
             // fails before the file's content matters.
             f["sha256"] = QString::fromStdString(f["sha256"].get<std::string>()).toUpper().toStdString();
         }), "Invalid Orvane resource manifest"},
        {"a repeated path", [](Bundle &b) { b.editManifest("OrvaneFrontend", [](Json &m) { m["files"].push_back(m["files"][0]); }); },
         "Invalid Orvane resource manifest"},
        {"an unexpected path", entry("vocab.json", [](Json &f) { f["path"] = "../vocab.json"; }), "Invalid Orvane resource manifest"},
        {"another source", [](Bundle &b) { b.editManifest("OrvaneOnnx", [](Json &m) { m["sourcesSha256"] = std::string(64, 'a'); }); },
         "Orvane source mismatch"},
        {"a manifest that is not UTF-8", [](Bundle &b) { b.changed["native_models/OrvaneOnnx/manifest.json"] = "{\"a\":\"\xff\"}"; },
         "Invalid UTF-8"},
        {"a manifest that is a list", [](Bundle &b) { b.changed["native_models/OrvaneOnnx/manifest.json"] = "[]"; },
         "Invalid Orvane resource manifest"},
    };
    for (const Case &c : cases) {
        QTemporaryDir support;
        Bundle bundle;
        c.breakIt(bundle);
        AnswerSpeechAssets assets(support.path(), bundle.loader());
        EXPECT_EQ(failureOf([&] { assets.prepare(); }), c.error) << c.name;
        // Files installed before the failure may stay, but each must match the fixture byte for
        // byte.
        for (const QString &f : filesUnder(support.path())) {
            EXPECT_FALSE(f.contains(".partial-")) << c.name << ": " << f.toStdString();
            // Drops the first two parts, so "answer-speech/v1-x/OrvaneOnnx/tokens.txt" becomes
            // "OrvaneOnnx/tokens.txt", the name the fixture knows.
            const QString relative = f.section(u'/', 2);
            EXPECT_EQ([&] {
                QFile file(support.path() + u'/' + f);
                file.open(QIODevice::ReadOnly);
                return file.readAll();
            }(), orvane_fixtures::file(relative)) << c.name << ": what was installed is whole";
        }
    }
}

}  // namespace
