// Writes the on-device voice's synthetic resource set into the directory given as the argument.
#include "features/read_aloud/orvane_bart_g2p.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtEndian>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The macro must be defined ahead of the include below for orvane_fixtures.h to see it. This
// program takes its output directory from the command line instead.
#define ROZI_ORVANE_FIXTURE_DIR ""
#include "orvane_fixtures.h"

using Json = nlohmann::ordered_json;

namespace {

// A small fixed-seed generator, the same on every machine.
struct Random {
    // The whole state of the generator. Two runs match only if they start from the same seed and
    // draw in the same order.
    quint64 state;
    quint32 next() {
        // Unsigned arithmetic wraps modulo 2^64, which is well defined, so no explicit reduction
        // is needed.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the top 31 of the 64 bits, because the low bits of such a generator repeat with
        // short periods.
        return quint32(state >> 33);
    }
    // Picks one of a million even steps across the range: a draw whose remainder is 500000 lands
    // halfway, so uniform(-0.1f, 0.1f) gives about 0.
    float uniform(float low, float high) { return low + (high - low) * float(next() % 1000000) / 1000000.0f; }
};

// Set once by main before the first write; write and manifest both build their paths from it.
QString root;

// Puts one file under root/native_models, creating the folders on the way and replacing what was
// there. An open that fails or a short write ends the program with status 1, so a build step
// cannot carry on with half a set.
void write(const QString &relative, const QByteArray &bytes) {
    const QString path = root + QStringLiteral("/native_models/") + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// dump() without an indent gives compact JSON and leaves non-ASCII characters as UTF-8. Json is
// the ordered variant, so keys come out in insertion order and the bytes depend on the order in
// which the builders below add them.
QByteArray utf8(const Json &json) { return QByteArray::fromStdString(json.dump()); }

// Copies the values as raw four-byte floats with no count or header; the readers find each tensor
// through the offsets in the JSON headers.
QByteArray floats(const std::vector<float> &values) {
    QByteArray out(qsizetype(values.size() * 4), Qt::Uninitialized);
    std::memcpy(out.data(), values.data(), values.size() * 4);
    return out;
}

// Compresses in a single deflate call, which works because the output buffer is sized for the
// worst case before any input is given.
QByteArray gzip(const QByteArray &in) {
    z_stream s{};
    // Adding 16 to MAX_WBITS asks zlib for a gzip wrapper instead of its own. The default gzip
    // header carries no file name or time, so equal input gives equal bytes from the same zlib.
    deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, since the bound depends on its settings and
    // wrapper; the extra 32 bytes are slack.
    QByteArray out(qsizetype(deflateBound(&s, uLong(in.size()))) + 32, Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    s.avail_in = uInt(in.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    // Cuts the buffer from the worst-case size to what was really produced. total_out is read
    // before deflateEnd releases the stream.
    out.resize(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

std::string cp(char32_t c) { return QString::fromUcs4(&c, 1).toStdString(); }

// The 46 phoneme symbols of the word model (one code point each).
const std::u32string kPhones = U"abdefhijklmnoprstuvwzæðŋɑɔəɛɪʃʊʌʒθɹɡˈˌːɐɾʔçɲβɣœɥʁ";

// Builds a weights file of exactly kFileBytes: an eight-byte little-endian header length, the JSON
// header padded with spaces, then the floats. Names and shapes come from BartG2p::expectedShapes,
// so the fixture follows the loader when that table changes.
QByteArray safetensors(Random &random) {
    const auto shapes = orvane::BartG2p::expectedShapes();
    Json header = Json::object();
    std::vector<float> data;
    for (const auto &[name, shape] : shapes) {
        qint64 count = 1;
        for (int d : shape) count *= d;
        // Offsets count bytes from the start of the float data, not of the file. If the first
        // tensor is 2 by 3, it gets 0 to 24 and the next begins at 24.
        const qint64 begin = qint64(data.size()) * 4;
        // Normalisation weights become 1 and everything else small noise, which keeps activations
        // in a modest range. A weight set to 1 draws nothing from the generator.
        const bool norm = name.find("layer_norm") != std::string::npos || name.find("layernorm") != std::string::npos;
        for (qint64 i = 0; i < count; ++i)
            data.push_back(norm && name.ends_with(".weight") ? 1.0f : random.uniform(-0.1f, 0.1f));
        header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {begin, begin + count * 4}}};
    }
    QByteArray text = utf8(header);
    // Works backwards from the fixed file size: whatever the eight length bytes and the floats
    // leave over is the header, padding included.
    const qsizetype headerLength = orvane::BartG2p::kFileBytes - 8 - qsizetype(data.size()) * 4;
    // Room to spare: the tests rewrite the header within the same length.
    if (text.size() + 8 > headerLength) {
        // Stops when fewer than eight bytes would be left for padding.
        std::fprintf(stderr, "the BART header needs %lld bytes, %lld fit\n", qlonglong(text.size()), qlonglong(headerLength));
        std::exit(1);
    }
    // Trailing spaces are legal JSON whitespace, so the padded header still parses.
    text.append(QByteArray(headerLength - text.size(), ' '));
    char le[8];
    qToLittleEndian(quint64(headerLength), le);
    QByteArray out(le, 8);
    out += text;
    out += floats(data);
    return out;
}

// Ids 0 to 3 are taken by pad, bos, eos and unk, so letters start at 4: a is 4, z is 29 and the
// apostrophe 30. Output phonemes have their own numbering, also from 4, with the id as a decimal
// string key; index 0 of kPhones becomes "4" and index 45 becomes "49".
Json bartVocabulary() {
    Json graphemes = Json::object();
    int id = 4;
    for (char c = 'a'; c <= 'z'; ++c) graphemes[std::string(1, c)] = id++;
    graphemes["'"] = id++;
    Json phones = Json::object();
    for (int i = 0; i < 46; ++i) phones[std::to_string(i + 4)] = cp(kPhones[std::size_t(i)]);
    return {{"grapheme_to_id", graphemes}, {"id_to_phoneme", phones}, {"bos", 1}, {"eos", 2}, {"pad", 0}, {"unk", 3},
            {"format_version", 1}, {"max_input_tokens", 64}, {"max_decoder_steps", 64}};
}

Json lexicon() {
    // Splits a pronunciation into one string per code point, so the stress mark is an entry of its
    // own: "həlˈoʊ" becomes six entries.
    auto phones = [](const std::u32string &s) {
        Json list = Json::array();
        for (char32_t c : s) list.push_back(cp(c));
        return list;
    };
    Json lower = {{"hello", phones(U"həlˈoʊ")}, {"world", phones(U"wˈɜɹld")}, {"three", phones(U"θɹˈi")}, {"well", phones(U"wˈɛl")},
                  {"known", phones(U"nˈoʊn")}, {"a", phones(U"ɐ")}, {"b", phones(U"bˈi")}, {"butter", phones(U"bˈʌɾɚ")},
                  {"uh-oh", phones(U"ˈʌʔoʊ")}};
    // Letters used for spelling are kept apart from the lower-case words, so "A" the letter and
    // "a" the article can sound different.
    Json caseSensitive = {{"A", phones(U"ˈeɪ")}, {"D", phones(U"dˈi")}, {"N", phones(U"ˈɛn")}, {"S", phones(U"ˈɛs")}};
    return {{"lower", lower}, {"caseSensitive", caseSensitive}, {"version", "fixture"}};
}

// Per language: every number key, with the readings the tests name and a marker elsewhere.
Json numberTable(const std::string &language) {
    // Fills every key with a marker first, then overwrites the few with real readings. A marker
    // names its own key, so frn35 in a result shows that the French entry 35 was used, and frh300
    // the entry 300.
    Json t = Json::object();
    for (int n = 0; n < 100; ++n) t[std::to_string(n)] = language + "n" + std::to_string(n);
    for (int n = 100; n <= 900; n += 100) t[std::to_string(n)] = language + "h" + std::to_string(n);
    t["thousand"] = language + "k";
    if (language == "fr") {
        t["2"] = "dˈø";
        t["21"] = "vɛ̃teˈœ̃";
        t["thousand"] = "mˈil";
        t["million"] = "miljˈɔ̃";
        t["millions"] = "miljˈɔ̃z";
        t["milliard"] = "miljˈaʁ";
        t["milliards"] = "miljˈaʁz";
    } else if (language == "es") {
        t["1"] = "ˈuno";
        t["2"] = "dˈos";
        t["11"] = "ˈonθe";
        t["21"] = "bejntjˈuno";
        t["100"] = "θjˈen";
        t["100+"] = "θjˈento";
        t["thousand"] = "mˈil";
        t["millón"] = "miʎˈon";
        t["millones"] = "miʎˈones";
    } else {
        // Any language other than fr and es lands here; g2pData calls it with hi.
        t["100"] = "sˈəʊ";
        t["23"] = "tˈeːis";
        t["lakh"] = "lˈaːkʰ";
        t["crore"] = "kɾˈoːɽ";
    }
    return t;
}

// A symbol's index is its position in this list, so new entries in the middle shift all later
// ones: the eight specials come first and a is 8.
std::vector<std::string> inputSymbols() {
    std::vector<std::string> in{"<pad>", "<unk>", "<s1>", "<s2>", "<hi>", "<fr>", "<es>", "#"};
    for (char c = 'a'; c <= 'z'; ++c) in.push_back(std::string(1, c));
    for (char32_t c : std::u32string(U"àâçéèêëîïôûùüÿñáíóú'-")) in.push_back(cp(c));
    // The whole Devanagari block, U+0900 to U+097F, 128 code points.
    for (char32_t c = 0x0900; c < 0x0980; ++c) in.push_back(cp(c));
    // Fillers bring the list to 904, the row count of the embedding in multilingualNetwork; the
    // two numbers must change together.
    for (int i = 0; in.size() < 904; ++i) in.push_back("<f" + std::to_string(i) + ">");
    return in;
}

// Index 0 is the empty string, and the list runs to 109 entries to match the output layer's 109
// columns in multilingualNetwork.
std::vector<std::string> outputSymbols() {
    std::vector<std::string> out{""};
    for (char32_t c : kPhones) out.push_back(cp(c));
    for (char32_t c = 0x0250; out.size() < 109; ++c) out.push_back(cp(c));
    return out;
}

QByteArray g2pData() {
    // Entries under "c" use three tab-separated fields as the key, while those under "w" are keyed
    // by the plain word. Languages without any "c" entries still get an empty object.
    Json lexicon = {
        {"fr", {{"w", {{"bonjour", "bɔ̃ʒˈuʁ"}, {"pour", "pˈuʁ"}, {"cent", "sˈɑ̃"}, {"de", "də"}, {"peut-être", "pø-tɛtʁ"}}}, {"c", {{"les\t#\ta", "lez"}}}}},
        {"es", {{"w", {{"de", "de"}, {"con", "kon"}, {"hola", "ˈola"}}}, {"c", Json::object()}}},
        {"hi", {{"w", {{"नमस्ते", "nəmˈəsteː"}}}, {"c", Json::object()}}},
        {"en-us", {{"w", {{"hello", "həlˈoʊ"}}}, {"c", Json::object()}}},
        {"en-gb", {{"w", {{"hello", "həlˈəʊ"}}}, {"c", Json::object()}}},
    };
    Json numbers = {{"fr", numberTable("fr")}, {"es", numberTable("es")}, {"hi", numberTable("hi")}};
    Json data = {{"vocab", {{"in", inputSymbols()}, {"out", outputSymbols()}}}, {"lexicon", lexicon}, {"numbers", numbers}};
    return gzip(utf8(data));
}

// The canonical tables of the test letters, as Qt's Unicode data has them.
void unicodeTables(Json &decomposition, Json &combining, Json &composition) {
    // U+0958 is written as an escape because it is one code point that normalisation splits, and
    // an editor that normalises text could change it unnoticed.
    const std::u32string letters = U"éèêëàâçñáíóúüǘïôûÉÀ\u0958ḍṣ";
    for (char32_t c : letters) {
        const QString one = QString::fromUcs4(&c, 1);
        const QList<uint> nfd = one.normalized(QString::NormalizationForm_D).toUcs4();
        // A letter that does not decompose has nothing to add to any of the tables.
        if (nfd.size() < 2) continue;
        // One level of decomposition: the last mark off the rest, which decomposes in turn.
        const QString rest = QString::fromUcs4(reinterpret_cast<const char32_t *>(nfd.constData()), nfd.size() - 1).normalized(QString::NormalizationForm_C);
        // Worked example: ǘ decomposes fully to u, U+0308, U+0301. Taking off the last mark and
        // recomposing the rest gives ü, so the entry is 472 to [252, 769], and ü has its own entry
        // in turn.
        const QList<uint> base = rest.toUcs4();
        const char32_t head = base.size() == 1 ? char32_t(base[0]) : char32_t(nfd[0]);
        const char32_t mark = char32_t(nfd.last());
        decomposition[std::to_string(c)] = base.size() == 1 ? Json::array({head, mark}) : Json(std::vector<uint>(nfd.begin(), nfd.end()));
        // Some letters decompose but never recompose. U+0958 splits into 2325 and 2364, yet
        // composing that pair does not give it back, so it is left out of composition. For é the
        // pair does, giving "101,769" to 233.
        if (QString::fromUcs4(std::u32string{head, mark}.data(), 2).normalized(QString::NormalizationForm_C) == one)
            composition[std::to_string(head) + "," + std::to_string(mark)] = c;
        for (uint p : nfd)
            if (QChar::combiningClass(p) != 0) combining[std::to_string(p)] = QChar::combiningClass(p);
    }
    // Gives these marks their class directly, independent of which letters are listed above.
    for (char32_t mark : std::u32string(U"\u0300\u0301\u0302\u0303\u0308\u0323\u0327\u093c")) combining[std::to_string(mark)] = QChar::combiningClass(mark);
}

// Lays out a file as a four-byte little-endian header length, the JSON header, then the floats.
// Quantized tensors are stored as floats too, holding whole numbers, so every value takes four
// bytes.
QByteArray multilingualNetwork(Random &random) {
    constexpr int kFeedForward = 64;
    Json tensors = Json::object();
    std::vector<float> data;
    // Appends one tensor and records its byte offset and length within the float data. Calls run
    // in file order and fill() draws from the shared generator, so reordering them changes both
    // offsets and values.
    auto tensor = [&](const std::string &name, std::vector<int> shape, auto fill) {
        qint64 count = 1;
        for (int d : shape) count *= d;
        tensors[name] = {{"shape", shape}, {"offset", qint64(data.size()) * 4}, {"length", count * 4}};
        for (qint64 i = 0; i < count; ++i) data.push_back(fill());
    };
    // A remainder of 0 to 254 less 127 gives -127 to 127, symmetric around the zero point of 0
    // used for these matrices.
    auto int8 = [&] { return float(int(random.next() % 255) - 127); };
    auto small = [&] { return random.uniform(-0.2f, 0.2f); };
    auto one = [] { return 1.0f; };
    // Unsigned values of 0 to 255 with zero point 128 and scale 0.01, which by the usual (value -
    // zero point) * scale means -1.28 to 1.27.
    tensor("m.emb.weight_quantized", {904, 128}, [&] { return float(random.next() % 256); });
    tensor("m.emb.weight_scale", {1}, [] { return 0.01f; });
    tensor("m.emb.weight_zero_point", {1}, [] { return 128.0f; });
    tensor("m.pos.weight", {195, 128}, small);
    // The number in each matrix name, one row per layer; the columns follow the order of dims
    // below.
    const int matrices[3][4] = {{338, 360, 361, 362}, {363, 364, 365, 366}, {367, 368, 369, 370}};
    for (int d = 0; d < 3; ++d) {
        const std::string l = "m.enc.layers." + std::to_string(d);
        tensor(l + ".norm1.weight", {128}, one);
        tensor(l + ".norm1.bias", {128}, small);
        tensor(l + ".self_attn.in_proj_bias", {384}, small);
        tensor(l + ".self_attn.out_proj.bias", {128}, small);
        tensor(l + ".norm2.weight", {128}, one);
        tensor(l + ".norm2.bias", {128}, small);
        tensor(l + ".linear1.bias", {kFeedForward}, small);
        tensor(l + ".linear2.bias", {128}, small);
        // The column counts match the bias lengths above: 384 for the joint input projection
        // (three times 128), 128 for the output projection, then 64 and 128 for the two linear
        // layers.
        const std::pair<int, int> dims[] = {{128, 384}, {128, 128}, {128, kFeedForward}, {kFeedForward, 128}};
        for (int k = 0; k < 4; ++k) {
            const std::string m = "onnx::MatMul_" + std::to_string(matrices[d][k]);
            tensor(m + "_quantized", {dims[k].first, dims[k].second}, int8);
            tensor(m + "_scale", {1}, [] { return 0.002f; });
            tensor(m + "_zero_point", {1}, [] { return 0.0f; });
        }
    }
    tensor("m.norm.weight", {128}, one);
    tensor("m.norm.bias", {128}, small);
    tensor("m.out.bias", {109}, small);
    tensor("onnx::MatMul_371_quantized", {128, 109}, int8);
    tensor("onnx::MatMul_371_scale", {1}, [] { return 0.002f; });
    tensor("onnx::MatMul_371_zero_point", {1}, [] { return 0.0f; });
    Json decomposition = Json::object(), combining = Json::object(), composition = Json::object();
    unicodeTables(decomposition, combining, composition);
    Json header = {{"version", 1}, {"sourceSha256", orvane_fixtures::kSourceSha256}, {"tensors", tensors},
                   {"decomposition", decomposition}, {"combining", combining}, {"composition", composition}};
    QByteArray text = utf8(header);
    while (text.size() % 4) text.append(' ');
    // The header was padded to a multiple of four, so after this four-byte prefix the floats start
    // on a four-byte boundary.
    char le[4];
    qToLittleEndian(quint32(text.size()), le);
    return QByteArray(le, 4) + text + floats(data);
}

// Writes one "symbol number" line per symbol, counting from 0, and ends with two lines that are
// not ordinary entries. The first symbol is itself a space, so its line starts with two spaces.
QByteArray tokens() {
    QByteArray out;
    int n = 0;
    auto line = [&](const QString &symbol) { out += (symbol + u' ' + QString::number(n++) + u'\n').toUtf8(); };
    line(QStringLiteral(" "));
    for (const char32_t c : std::u32string(U".,!?;:…Tt") + kPhones) line(QString::fromUcs4(&c, 1));
    for (char32_t c = 0x0250; c < 0x0250 + 70; ++c) line(QString::fromUcs4(&c, 1));
    line(QStringLiteral("ab"));     // two code points: not a symbol
    out += "nospace\n";             // no number: skipped
    return out;
}

// Uses one draw per byte, so changing a size shifts everything generated afterwards.
QByteArray randomBytes(Random &random, int size) {
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out) c = char(random.next() & 0xff);
    return out;
}

// Reads the files back from disk to take their sizes and hashes, so it must run after all files of
// the set are written.
Json manifest(const QString &set, const QStringList &names, const QString &version) {
    Json files = Json::array();
    for (const QString &name : names) {
        QFile file(root + QStringLiteral("/native_models/") + set + u'/' + name);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        files.push_back({{"path", name.toStdString()}, {"bytes", bytes.size()},
                         {"sha256", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString()}});
    }
    return {{"sourcesSha256", version.toStdString()}, {"files", files}, {"set", set.toStdString()}};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_orvane_fixtures DIR\n");
        return 2;
    }
    root = QString::fromLocal8Bit(argv[1]);
    // Deletes everything in the given directory first, so no file from an earlier run remains.
    // Pass a directory that holds nothing else.
    QDir(root).removeRecursively();
    // One generator feeds all the files, so adding, removing or reordering a random draw changes
    // the contents of every random file after it.
    Random random{77};
    const QByteArray sources = R"({"voice":"orvane fixture","seed":77})";
    write(QStringLiteral("orvane_sources.json"), sources);
    // The version is the hash of the exact bytes written above, and both manifests carry it;
    // changing even a space in sources changes it.
    const QString version = QString::fromLatin1(QCryptographicHash::hash(sources, QCryptographicHash::Sha256).toHex());
    write(QStringLiteral("OrvaneOnnx/orvane-sherpa-int8.onnx"), randomBytes(random, 4096));
    write(QStringLiteral("OrvaneOnnx/voices.bin"), randomBytes(random, 2048));
    write(QStringLiteral("OrvaneOnnx/tokens.txt"), tokens());
    write(QStringLiteral("OrvaneFrontend/us_lexicon_cache.json"), utf8(lexicon()));
    write(QStringLiteral("OrvaneFrontend/weights.safetensors"), safetensors(random));
    write(QStringLiteral("OrvaneFrontend/vocab.json"), utf8(bartVocabulary()));
    write(QStringLiteral("OrvaneFrontend/g2p.json.gz"), g2pData());
    write(QStringLiteral("OrvaneFrontend/multilingual.bin"), multilingualNetwork(random));
    // The manifests come last because they hash what the writes above left on disk. A file added
    // to a set must be listed here as well.
    write(QStringLiteral("OrvaneOnnx/manifest.json"),
          utf8(manifest(QStringLiteral("OrvaneOnnx"), {"orvane-sherpa-int8.onnx", "voices.bin", "tokens.txt"}, version)));
    write(QStringLiteral("OrvaneFrontend/manifest.json"),
          utf8(manifest(QStringLiteral("OrvaneFrontend"),
                        {"us_lexicon_cache.json", "weights.safetensors", "vocab.json", "g2p.json.gz", "multilingual.bin"}, version)));
    return 0;
}
