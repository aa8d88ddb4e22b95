/*
 * Runs a three-layer transformer with quantised weights over lists of ids, and normalises text
 * with Unicode tables stored in the same file. The constructor reads a four-byte length, a JSON
 * header and then raw floats; it checks them and fills the tables that the const methods share.
 * Float tensors stay as pointers into bytes_, which must therefore not change, while quantised
 * ones also get an integer copy. predict builds one padded batch, sends it through norm, linear
 * and add, and returns the best id per position with repeats kept. nfc uses the Unicode tables
 * alone.
 */
#include "features/read_aloud/orvane_ctc_network.h"

#include "features/read_aloud/orvane_bytes.h"
#include "features/read_aloud/orvane_errors.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

using Json = nlohmann::ordered_json;

float f32(double v) { return static_cast<float>(v); }

// The check is needed because operator[] on a const JSON object must not be given an absent key.
// The returned reference lives as long as the object passed in.
const Json &member(const Json &object, const char *key) {
    if (!object.contains(key)) throw OrvaneTypeError("Missing multilingual header member");
    return object[key];
}

qint64 integer(const Json &v) {
    if (!v.is_number_integer()) throw OrvaneTypeError("Multilingual header value is not an integer");
    return v.get<qint64>();
}

// Table keys are code points in decimal text: "233" stands for U+00E9.
char32_t codePointKey(const std::string &key) {
    bool ok = false;
    const uint value = QString::fromStdString(key).toUInt(&ok);
    if (!ok || value > 0x10FFFF) throw OrvaneTypeError("Multilingual table key is not a code point");
    return char32_t(value);
}

char32_t codePoint(const Json &v) {
    const qint64 value = integer(v);
    if (value < 0 || value > 0x10FFFF) throw OrvaneTypeError("Multilingual table value is not a code point");
    return char32_t(value);
}

// The first code point fills the upper 32 bits, so the order of the pair matters and two different
// pairs never share a key.
quint64 pairKey(char32_t a, char32_t b) { return (quint64(a) << 32) | quint64(b); }

bool isHangulSyllable(char32_t c) { return c >= 44032 && c <= 55203; }

// Splits a syllable by arithmetic: 588 syllables share a leading consonant and 28 share a vowel as
// well. U+D55C is 54620, so s = 10588, which gives 4352 + 18, 4449 + 0 and 4519 + 4: U+1112,
// U+1161, U+11AB. A remainder of 0 means there is no final consonant.
void appendHangulJamo(char32_t c, std::vector<char32_t> &out) {
    const char32_t s = c - 44032;
    out.push_back(4352 + s / 588);
    out.push_back(4449 + (s % 588) / 28);
    if (s % 28) out.push_back(4519 + s % 28);
}

// Canonical decompositions nest at most a few levels and give at most a few code points; these
// bounds are far above that and keep a cyclic or runaway table from the file finite.
constexpr int kMaxDecompositionDepth = 16;
constexpr std::size_t kMaxDecompositionLength = 32;

using Decompositions = QHash<char32_t, std::vector<char32_t>>;

// The full decomposition of `c` through the file's table, resolved once into `resolved`.
const std::vector<char32_t> &resolveDecomposition(char32_t c, const Decompositions &table, Decompositions &resolved, int depth) {
    if (const auto done = resolved.constFind(c); done != resolved.constEnd()) return *done;
    // An entry is stored after its parts are done, so a cycle such as A to B to A never finds a
    // stored result and ends here.
    if (depth > kMaxDecompositionDepth) throw OrvaneFormatError("Invalid multilingual decomposition");
    std::vector<char32_t> full;
    for (char32_t part : table.value(c)) {
        if (isHangulSyllable(part)) appendHangulJamo(part, full);
        else if (table.contains(part)) {
            // inner refers into resolved, where a later insert can move entries. It is copied out
            // at once, before the next part is resolved.
            const std::vector<char32_t> &inner = resolveDecomposition(part, table, resolved, depth + 1);
            full.insert(full.end(), inner.begin(), inner.end());
        } else full.push_back(part);
        if (full.size() > kMaxDecompositionLength) throw OrvaneFormatError("Invalid multilingual decomposition");
    }
    return *resolved.insert(c, std::move(full));
}

}  // namespace

// Rounds to the nearest whole number, with halves going to the even neighbour, whatever the
// floating-point rounding mode: 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0.
double CtcNetwork::nearest(double x) {
    const double floor = std::floor(x);
    const double fraction = x - floor;
    if (fraction < 0.5) return floor;
    if (fraction > 0.5) return floor + 1;
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

CtcNetwork::CtcNetwork(QByteArray bytes, QString expectedSourceSha256) : bytes_(std::move(bytes)) {
    if (bytes_.size() < 4) throw OrvaneFormatError("Invalid multilingual tensor file");
    const quint32 headerLength = qFromLittleEndian<quint32>(bytes_.constData());
    // A header length that is a multiple of 4 puts the float data at a multiple of 4 too, as
    // reading it in place requires.
    if (headerLength > kMaxHeaderBytes || headerLength % 4 != 0 || 4 + qint64(headerLength) > bytes_.size())
        throw OrvaneFormatError("Invalid multilingual header");
    const Json header = jsonObject(QByteArrayView(bytes_.constData() + 4, qsizetype(headerLength)), "Invalid multilingual header");
    const Json &version = member(header, "version");
    const Json &source = member(header, "sourceSha256");
    if (!source.is_string()) throw OrvaneTypeError("Multilingual source is not text");
    // Compares the text stated in the header with the caller's value; the bytes themselves are not
    // hashed here.
    if (integer(version) != 1 || QString::fromStdString(source.get<std::string>()) != expectedSourceSha256)
        throw OrvaneFormatError("Unexpected multilingual source");

    const qint64 dataStart = 4 + qint64(headerLength);
    const Json &tensors = member(header, "tensors");
    if (!tensors.is_object()) throw OrvaneTypeError("Multilingual tensors are not a map");
    qint64 expectedOffset = 0;
    // The ordered JSON type keeps the members as the file lists them. That order matters, because
    // each tensor must begin where the one before it ended.
    for (const auto &[name, entry] : tensors.items()) {
        if (!entry.is_object()) throw OrvaneTypeError("A multilingual tensor is not a map");
        const Json &shapeJson = member(entry, "shape");
        if (!shapeJson.is_array()) throw OrvaneTypeError("A multilingual shape is not a list");
        const qint64 offset = integer(member(entry, "offset"));
        const qint64 length = integer(member(entry, "length"));
        std::vector<int> shape;
        qint64 product = 1;
        for (const Json &d : shapeJson) {
            const qint64 v = integer(d);
            if (v < 0 || v > (qint64(1) << 30)) throw OrvaneFormatError("Invalid multilingual tensor range");
            shape.push_back(int(v));
            product *= v;
            // Tested after every dimension, so that a long list of large dimensions is refused
            // before the product can overflow. A dimension of 0 passes here and is refused below,
            // where the product must be at least 1.
            if (product > bytes_.size()) throw OrvaneFormatError("Invalid multilingual tensor range");
        }
        if (offset < 0 || offset != expectedOffset || product < 1 || length != 4 * product || dataStart + offset + length > bytes_.size())
            throw OrvaneFormatError("Invalid multilingual tensor range");
        const float *data = reinterpret_cast<const float *>(bytes_.constData() + dataStart + offset);
        for (qint64 i = 0; i < product; ++i)
            if (!std::isfinite(data[i])) throw OrvaneFormatError("Invalid multilingual values");
        floats_[name] = View{shape, data, product};
        // Quantised weights are stored as floats but used as integers, so they are converted once
        // here. The clamp comes before the cast, because casting a value outside the 32-bit range
        // is undefined.
        if (name.size() >= 10 && name.compare(name.size() - 10, 10, "_quantized") == 0) {
            std::vector<qint32> ints(static_cast<std::size_t>(product));
            for (qint64 i = 0; i < product; ++i) ints[std::size_t(i)] = qint32(std::clamp(std::trunc(double(data[i])), -2147483648.0, 2147483647.0));
            integers_[name] = std::move(ints);
        }
        expectedOffset = offset + length;
    }
    // The last tensor must end exactly at the end of the file.
    if (dataStart + expectedOffset != bytes_.size()) throw OrvaneFormatError("Trailing multilingual data");

    const Json &decomposition = member(header, "decomposition");
    const Json &combining = member(header, "combining");
    const Json &composition = member(header, "composition");
    if (!decomposition.is_object() || !combining.is_object() || !composition.is_object()) throw OrvaneTypeError("A Unicode table is not a map");
    // Holds the file's one-step decompositions; decomposition_ receives the fully expanded ones.
    Decompositions table;
    for (const auto &[key, value] : decomposition.items()) {
        if (!value.is_array()) throw OrvaneTypeError("A decomposition is not a list");
        std::vector<char32_t> parts;
        for (const Json &c : value) parts.push_back(codePoint(c));
        table.insert(codePointKey(key), std::move(parts));
    }
    // Resolved here, once, so that nfc neither recurses through the file's table nor grows
    // beyond a bounded multiple of its input.
    for (auto it = table.constBegin(); it != table.constEnd(); ++it)
        if (!isHangulSyllable(it.key())) resolveDecomposition(it.key(), table, decomposition_, 0);
    // nfc reads a code point missing from this table as class 0, a starter.
    for (const auto &[key, value] : combining.items()) combining_.insert(codePointKey(key), int(std::clamp<qint64>(integer(value), 0, 255)));
    for (const auto &[key, value] : composition.items()) {
        // A key is two decimal code points with a comma: "65,768" with the value 192 joins A and
        // U+0300 into U+00C0.
        const QStringList pair = QString::fromStdString(key).split(u',');
        if (pair.size() != 2) throw OrvaneTypeError("A composition key is not a pair");
        composition_.insert(pairKey(codePointKey(pair[0].toStdString()), codePointKey(pair[1].toStdString())), codePoint(value));
    }
}

// Throws with the tensor's name as detail, so a file lacking a tensor fails at its first use and
// not in the constructor.
const CtcNetwork::View &CtcNetwork::floats(const std::string &name) const {
    const auto it = floats_.find(name);
    if (it == floats_.end()) throw OrvaneFormatError("Missing multilingual tensor", QString::fromStdString(name));
    return it->second;
}

// Multiplies by a quantised matrix in integers: the input is mapped to 0 to 255, the products are
// summed exactly, and the sum is scaled back to float before the bias is added. Weights are laid
// out with one row per input value. The width is checked on the first vector alone, so all the
// vectors of x must be equally long.
CtcNetwork::Batch CtcNetwork::linear(const Batch &x, int matrix, const std::string &biasName) const {
    const std::string base = "onnx::MatMul_" + std::to_string(matrix);
    const auto weights = integers_.find(base + "_quantized");
    if (weights == integers_.end()) throw OrvaneFormatError("Missing multilingual tensor", QString::fromStdString(base));
    const View &shape = floats(base + "_quantized");
    const View &bias = floats(biasName);
    if (shape.shape.size() != 2 || x.empty() || int(x[0].size()) != shape.shape[0] || bias.count < shape.shape[1])
        throw OrvaneFormatError("Missing multilingual tensor", QString::fromStdString(base));
    const int n = shape.shape[0], m = shape.shape[1];
    const float weightScale = floats(base + "_scale").data[0];
    const qint64 weightZero = qint64(std::trunc(double(floats(base + "_zero_point").data[0])));
    // Starting both at 0 keeps 0 inside the range, and high == low then means that every input is
    // 0. The range covers the whole batch, so padding and neighbouring lists influence the scale.
    float high = 0, low = 0;
    for (const auto &v : x)
        for (float e : v) {
            high = std::max(high, e);
            low = std::min(low, e);
        }
    const float scale = high == low ? 1.0f : f32(double(f32(double(high) - double(low))) / 255.0);
    // The integer that stands for 0.0. For inputs from -1 to 1.55 the scale is about 0.01 and zero
    // is 100; an input of 0.5 becomes 150, or 50 once zero is taken off.
    const double zero = std::clamp(nearest(-double(low) / double(scale)), 0.0, 255.0);
    const float combined = f32(double(scale) * double(weightScale));
    const std::vector<qint32> &w = weights->second;
    Batch out(x.size(), std::vector<float>(std::size_t(m)));
    std::vector<qint64> q(static_cast<std::size_t>(n));
    std::vector<qint64> sums(static_cast<std::size_t>(m));
    for (std::size_t b = 0; b < x.size(); ++b) {
        for (int j = 0; j < n; ++j) q[std::size_t(j)] = qint64(std::clamp(nearest(double(x[b][std::size_t(j)]) / double(scale)) + zero, 0.0, 255.0) - zero);
        // sums is reused for each vector, so it must be cleared here.
        std::fill(sums.begin(), sums.end(), 0);
        for (int j = 0; j < n; ++j) {
            const qint64 qj = q[std::size_t(j)];
            // A zero input adds nothing to any column, so its whole row of weights is skipped.
            if (qj == 0) continue;
            const qint32 *row = w.data() + std::size_t(j) * std::size_t(m);
            for (int i = 0; i < m; ++i) sums[std::size_t(i)] += qj * (qint64(row[i]) - weightZero);
        }
        // The integer sum is rounded to float before and after scaling, and again after the bias.
        for (int i = 0; i < m; ++i)
            out[b][std::size_t(i)] = f32(double(f32(double(f32(double(sums[std::size_t(i)]))) * double(combined))) + double(bias.data[i]));
    }
    return out;
}

// Normalises each vector on its own to mean 0 and variance 1, then scales and shifts it. The
// weight and bias tensors may be longer than the vector but not shorter.
CtcNetwork::Batch CtcNetwork::norm(const Batch &x, const std::string &name) const {
    const View &w = floats(name + ".weight");
    const View &b = floats(name + ".bias");
    Batch out(x.size());
    for (std::size_t v = 0; v < x.size(); ++v) {
        const auto &e = x[v];
        if (qint64(e.size()) > w.count || qint64(e.size()) > b.count) throw OrvaneFormatError("Missing multilingual tensor", QString::fromStdString(name));
        double mean = 0;
        for (float f : e) mean += f;
        mean /= double(e.size());
        double variance = 0;
        for (float f : e) variance += (double(f) - mean) * (double(f) - mean);
        variance /= double(e.size());
        const double sd = std::sqrt(variance + 0.00001);
        out[v].resize(e.size());
        for (std::size_t i = 0; i < e.size(); ++i) out[v][i] = f32((double(e[i]) - mean) / sd * double(w.data[i]) + double(b.data[i]));
    }
    return out;
}

// Takes its sizes from a, so b must have at least as many vectors and values.
CtcNetwork::Batch CtcNetwork::add(const Batch &a, const Batch &b) {
    Batch out(a.size());
    for (std::size_t v = 0; v < a.size(); ++v) {
        out[v].resize(a[v].size());
        for (std::size_t i = 0; i < a[v].size(); ++i) out[v][i] = f32(double(a[v][i]) + double(b[v][i]));
    }
    return out;
}

// Every id fills three positions, and shorter lists are padded to the longest. {5, 7} and {9} give
// six positions each: 5 5 5 7 7 7 and 9 9 9 0 0 0, with six and three output ids. An empty list
// beside a longer one gives an empty result.
std::vector<std::vector<int>> CtcNetwork::predict(const std::vector<std::vector<int>> &idLists) const {
    if (idLists.empty()) return {};
    std::size_t longest = 0;
    for (const auto &l : idLists) longest = std::max(longest, l.size());
    const std::size_t positions = 3 * longest;
    const View &embedding = floats("m.emb.weight_quantized");
    const std::vector<qint32> &embeddingInts = integers_.at("m.emb.weight_quantized");
    const double embeddingScale = floats("m.emb.weight_scale").data[0];
    const double embeddingZero = floats("m.emb.weight_zero_point").data[0];
    const View &position = floats("m.pos.weight");
    // The position table must have a row for every position, which limits how long a list can be.
    if (qint64(positions) * kWidth > position.count) throw OrvaneFormatError("Missing multilingual tensor", QStringLiteral("m.pos.weight"));
    Batch x;
    x.reserve(idLists.size() * positions);
    for (const auto &list : idLists)
        for (std::size_t j = 0; j < positions; ++j) {
            // Padding borrows id 0; the attention mask below keeps it from affecting the real
            // positions through the scores.
            const int token = j / 3 < list.size() ? list[j / 3] : 0;
            // Widened to 64 bits before adding 1, so the largest int cannot overflow. The token's
            // whole row must lie inside the table.
            if (token < 0 || (qint64(token) + 1) * kWidth > embedding.count)
                throw OrvaneFormatError("Missing multilingual tensor", QStringLiteral("m.emb.weight_quantized"));
            std::vector<float> v(kWidth);
            for (int i = 0; i < kWidth; ++i) {
                // Turns the stored integers back into a float embedding, then adds the position's
                // row.
                const float e = f32((double(embeddingInts[std::size_t(token) * kWidth + std::size_t(i)]) - embeddingZero) * embeddingScale);
                v[std::size_t(i)] = f32(double(e) + double(position.data[j * kWidth + std::size_t(i)]));
            }
            x.push_back(std::move(v));
        }
    // Number parts of the tensor names, one row per layer: attention input, attention output,
    // first and second feed-forward matrix. They must match the names in the file.
    static const int kMatrices[3][4] = {{338, 360, 361, 362}, {363, 364, 365, 366}, {367, 368, 369, 370}};
    for (int d = 0; d < 3; ++d) {
        const std::string layer = "m.enc.layers." + std::to_string(d);
        // Here the normalisation comes before each block and the unnormalised input is added
        // afterwards. One matrix produces query, key and value side by side.
        const Batch qkv = linear(norm(x, layer + ".norm1"), kMatrices[d][0], layer + ".self_attn.in_proj_bias");
        // 384 is three times 128: queries at 0 to 127, keys at 128 to 255 and values at 256 to
        // 383.
        if (qkv[0].size() != 384) throw OrvaneFormatError("Missing multilingual tensor", QString::fromStdString(layer));
        Batch attended(x.size(), std::vector<float>(kWidth));
        for (std::size_t b = 0; b < idLists.size(); ++b) {
            // Each list owns a run of consecutive vectors in the batch, and attention stays inside
            // that run.
            const std::size_t base = b * positions;
            const std::size_t valid = 3 * idLists[b].size();
            // Four heads of 32 values each. Head 2 reads queries from 64, keys from 192 and values
            // from 320, and writes its result from 64.
            for (int h = 0; h < 4; ++h)
                for (std::size_t m = 0; m < positions; ++m) {
                    std::vector<double> scores(positions);
                    double top = -INFINITY;
                    for (std::size_t p = 0; p < positions; ++p) {
                        double dot = 0;
                        for (int e = 0; e < 32; ++e) dot += double(qkv[base + m][std::size_t(32 * h + e)]) * double(qkv[base + p][std::size_t(128 + 32 * h + e)]);
                        // The divisor is the square root of the head width, 32, in float
                        // precision.
                        double s = double(f32(double(f32(dot)) / 5.656854152679443));
                        // Lowers padded positions so far that their weight becomes 0 after exp, as
                        // long as the list has a real position.
                        if (p >= valid) s += -1000000000.0;
                        scores[p] = s;
                        top = std::max(top, s);
                    }
                    double total = 0;
                    for (double &s : scores) total += (s = std::exp(s - top));
                    for (int e = 0; e < 32; ++e) {
                        double sum = 0;
                        for (std::size_t p = 0; p < positions; ++p) sum += scores[p] / total * double(qkv[base + p][std::size_t(256 + 32 * h + e)]);
                        attended[base + m][std::size_t(32 * h + e)] = f32(sum);
                    }
                }
        }
        const Batch e = add(x, linear(attended, kMatrices[d][1], layer + ".self_attn.out_proj.bias"));
        Batch g = linear(norm(e, layer + ".norm2"), kMatrices[d][2], layer + ".linear1.bias");
        // Negative values become 0 before the second feed-forward matrix.
        for (auto &v : g)
            for (float &f : v) f = std::max(f, 0.0f);
        x = add(e, linear(g, kMatrices[d][3], layer + ".linear2.bias"));
    }
    const Batch logits = linear(norm(x, "m.norm"), 371, "m.out.bias");
    std::vector<std::vector<int>> out;
    for (std::size_t b = 0; b < idLists.size(); ++b) {
        std::vector<int> ids;
        // Stops at the list's own length, so results for padding are not returned. max_element
        // gives the first maximum, so the lowest id wins a tie.
        for (std::size_t j = 0; j < 3 * idLists[b].size(); ++j) {
            const auto &row = logits[b * positions + j];
            ids.push_back(int(std::max_element(row.begin(), row.end()) - row.begin()));
        }
        out.push_back(std::move(ids));
    }
    return out;
}

// Works in three passes: decompose, put marks in canonical order, then compose. Composition looks
// back to the latest starter, so it relies on the order set by the second pass.
QString CtcNetwork::nfc(const QString &text) const {
    std::vector<char32_t> decomposed;
    for (uint point : text.toUcs4()) {
        const char32_t c = char32_t(point);
        if (isHangulSyllable(c)) {
            appendHangulJamo(c, decomposed);
            continue;
        }
        // One lookup is enough, since the constructor has already expanded every entry to its end.
        const auto it = decomposition_.constFind(c);
        if (it == decomposition_.constEnd()) decomposed.push_back(c);
        else decomposed.insert(decomposed.end(), it->begin(), it->end());
    }
    auto classOf = [this](char32_t c) { return combining_.value(c, 0); };
    // Canonical order: each run of non-starters sorted stably by class. A sort per run rather than
    // moving marks one place at a time, which is quadratic in a long run of marks.
    for (std::size_t i = 0; i < decomposed.size();) {
        // Starters never move; they mark the borders of the runs that are sorted.
        if (classOf(decomposed[i]) == 0) {
            ++i;
            continue;
        }
        // A run with classes 230, 220 becomes 220, 230. Marks of equal class keep their order,
        // which carries meaning.
        std::size_t end = i + 1;
        while (end < decomposed.size() && classOf(decomposed[end]) != 0) ++end;
        std::stable_sort(decomposed.begin() + std::ptrdiff_t(i), decomposed.begin() + std::ptrdiff_t(end),
                         [&classOf](char32_t a, char32_t b) { return classOf(a) < classOf(b); });
        i = end;
    }
    std::vector<char32_t> out;
    int lastClass = 0;
    std::size_t starter = 0;
    for (char32_t ch : decomposed) {
        const int k = classOf(ch);
        // A character cannot join the starter when the last kept one lies between them with an
        // equal or higher class. After a kept mark of class 220 one of class 230 may still join;
        // after a kept 230 a second 230 may not.
        const bool blocked = out.empty() || (lastClass != 0 && lastClass >= k);
        std::optional<char32_t> composite;
        if (!blocked) {
            const char32_t s = out[starter];
            // Joins a leading consonant and a vowel; the constant gathers the three base offsets.
            // 4370 and 4449 give 2569560 + 124572 - 2639516 = 54616, which is U+D558.
            if (s >= 4352 && s <= 4370 && ch >= 4449 && ch <= 4469) composite = char32_t(s * 588 + ch * 28 - 2639516);
            else if (s >= 44032 && s <= 55203 && (s - 44032) % 28 == 0 && ch >= 4520 && ch <= 4546) composite = s + ch - 4519;
            else if (const auto it = composition_.constFind(pairKey(s, ch)); it != composition_.constEnd()) composite = *it;
        }
        if (composite) {
            // The starter is replaced in place and the character is dropped. lastClass stays as it
            // was, so a following mark can still join the new starter.
            out[starter] = *composite;
            continue;
        }
        // Must be set before the push, while the size is still the index this character will get.
        if (k == 0) starter = out.size();
        out.push_back(ch);
        lastClass = k;
    }
    return QString::fromUcs4(out.data(), qsizetype(out.size()));
}

}  // namespace orvane
