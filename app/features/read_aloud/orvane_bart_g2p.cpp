/*
 * Turns one word into phoneme symbols with a one-layer encoder and decoder computed in plain
 * loops. The constructor checks the weight bytes and vocabulary and keeps each tensor as a pointer
 * into bytes_, so those bytes must stay unchanged for the object's life. decode maps characters to
 * ids and passes them to decodeTokens, which encodes the word once and then picks one output id
 * per step until the end id. phonemes is a separate call that maps such ids to symbols. The const
 * methods read the tables the constructor filled and rely on its shape checks instead of repeating
 * them.
 */
#include "features/read_aloud/orvane_bart_g2p.h"

#include "features/read_aloud/orvane_bytes.h"
#include "features/read_aloud/orvane_errors.h"
#include "runtime/json_variant.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane {

namespace {

using Json = nlohmann::ordered_json;

// A wrong JSON type or a rule without a message of its own.
[[noreturn]] void invalidResources() { throw OrvaneFormatError("Invalid Orvane BART resources"); }

// The header's top-level member names in file order, repeats included (a parsed object keeps one).
// `text` is known to be a JSON object within the nesting bound.
std::vector<std::string> topLevelNames(std::string_view text) {
    std::vector<std::string> names;
    int depth = 0;
    bool expectingKey = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Finds the closing quote. A backslash skips two characters, so an escaped quote does
            // not end the string, and braces or commas inside strings never reach the depth count.
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            // The slice includes both quotes and is parsed as JSON, so escapes in a name are
            // decoded and the name matches the key of the parsed header.
            if (depth == 1 && expectingKey)
                names.push_back(JsonVariant::parseTextOrThrow<Json>(text.substr(i, end - i + 1)).get<std::string>());
            expectingKey = false;
            i = end;
        } else if (c == '{' || c == '[') {
            ++depth;
            // A key can follow the outer opening brace; any nested brace or bracket clears the
            // flag until the next comma at depth 1.
            expectingKey = c == '{' && depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expectingKey = true;
        }
    }
    return names;
}

// Refuses a number written as a float, so 128.0 is not accepted where 128 is meant.
qint64 integer(const Json &v) {
    if (!v.is_number_integer()) invalidResources();
    return v.get<qint64>();
}

// Sums are gathered in double and rounded to float here, so each call marks a point where
// precision drops. Moving one can change the last bits of a result.
float f32(double v) { return static_cast<float>(v); }

// Polynomial approximation of the error function. It works on |x| and restores the sign at the
// end, because erf is odd. At x = 0, t is 1 and p is 0.999999999, so the result is about 1e-9 and
// not exactly 0.
double erfApprox(double x) {
    const double sign = x >= 0 ? 1.0 : -1.0;
    const double a = std::fabs(x);
    const double t = 1.0 / (1.0 + 0.3275911 * a);
    const double p = ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t;
    return sign * (1.0 - p * std::exp(-a * a));
}

// The input times the normal distribution's cumulative value at it: large positive inputs pass
// almost unchanged, large negative ones go towards 0.
float gelu(float v) { return f32(double(v) * 0.5 * (1.0 + erfApprox(double(v) / std::sqrt(2.0)))); }

}  // namespace

// Builds the names from one pattern for both sides; the decoder adds a second attention block and
// its norm. That gives 19 encoder tensors, 29 decoder tensors and 2 shared ones, 50 in all.
std::map<std::string, std::vector<int>> BartG2p::expectedShapes() {
    std::map<std::string, std::vector<int>> shapes{{"model.shared.weight", {63, 128}}, {"final_logits_bias", {1, 63}}};
    for (const char *side : {"encoder", "decoder"}) {
        const std::string p = std::string("model.") + side;
        // 64 token positions plus the offset of 2 that decodeTokens adds, so the highest row used
        // is 63 + 2 = 65.
        shapes[p + ".embed_positions.weight"] = {66, 128};
        std::vector<std::string> norms{".layernorm_embedding", ".layers.0.self_attn_layer_norm", ".layers.0.final_layer_norm"};
        std::vector<std::string> blocks{"self_attn"};
        if (std::string(side) == "decoder") {
            norms.push_back(".layers.0.encoder_attn_layer_norm");
            blocks.push_back("encoder_attn");
        }
        for (const std::string &n : norms) {
            shapes[p + n + ".weight"] = {128};
            shapes[p + n + ".bias"] = {128};
        }
        for (const std::string &b : blocks)
            for (const char *x : {"k_proj", "q_proj", "v_proj", "out_proj"}) {
                shapes[p + ".layers.0." + b + "." + x + ".weight"] = {128, 128};
                shapes[p + ".layers.0." + b + "." + x + ".bias"] = {128};
            }
        shapes[p + ".layers.0.fc1.weight"] = {1024, 128};
        shapes[p + ".layers.0.fc1.bias"] = {1024};
        shapes[p + ".layers.0.fc2.weight"] = {128, 1024};
        shapes[p + ".layers.0.fc2.bias"] = {128};
    }
    return shapes;
}

BartG2p::BartG2p(QByteArray weightBytes, const Json &vocabulary) : bytes_(std::move(weightBytes)) {
    // Comes first because the next line reads eight bytes without a length check of its own.
    if (bytes_.size() != kFileBytes) throw OrvaneFormatError("Unexpected BART size");
    const quint64 headerLength = qFromLittleEndian<quint64>(bytes_.constData());
    // The upper bound is tested before the addition, so 8 + headerLength cannot wrap around for a
    // huge stored length.
    if (headerLength < 2 || headerLength > quint64(kMaxHeaderBytes) || 8 + headerLength > quint64(bytes_.size()))
        throw OrvaneFormatError("Invalid safetensors header");
    const qsizetype dataStart = 8 + qsizetype(headerLength);
    const qsizetype dataLength = bytes_.size() - dataStart;
    const Json header = jsonObject(QByteArrayView(bytes_.constData() + 8, qsizetype(headerLength)), "Invalid Orvane BART resources");
    if (!header.is_object()) invalidResources();

    // Works as a checklist: each accepted tensor is erased. A repeated or unknown name then fails
    // the lookup, and whatever is left at the end is a missing tensor.
    std::map<std::string, std::vector<int>> expected = expectedShapes();
    struct Range {
        qint64 begin;
        qint64 end;
    };
    std::vector<Range> ranges;
    // The header is already known to parse within the nesting bound; this pass sees repeated names.
    for (const std::string &name : topLevelNames(std::string_view(bytes_.constData() + 8, std::size_t(headerLength)))) {
        if (name == "__metadata__") continue;
        const Json &entry = header.at(name);
        if (!entry.is_object() || !entry.contains("dtype") || !entry["dtype"].is_string()) invalidResources();
        if (entry["dtype"].get<std::string>() != "F32") invalidResources();
        if (!entry.contains("shape") || !entry["shape"].is_array()) invalidResources();
        std::vector<int> shape;
        for (const Json &d : entry["shape"]) {
            const qint64 v = integer(d);
            // The upper bound also keeps the cast to int below exact.
            if (v < 0 || v > (1 << 24)) throw OrvaneFormatError("Unexpected BART tensor shape");
            shape.push_back(int(v));
        }
        const auto wanted = expected.find(name);
        if (wanted == expected.end() || wanted->second != shape) throw OrvaneFormatError("Unexpected BART tensor shape");
        expected.erase(wanted);
        if (!entry.contains("data_offsets") || !entry["data_offsets"].is_array()) invalidResources();
        const Json &offsets = entry["data_offsets"];
        if (offsets.size() != 2) throw OrvaneFormatError("Invalid BART tensor range");
        const qint64 begin = integer(offsets[0]);
        const qint64 end = integer(offsets[1]);
        // The floats are read in place, so each tensor must start at a multiple of four bytes from
        // the start of the buffer, header included.
        if (begin < 0 || end > dataLength || (dataStart + begin) % 4 != 0) throw OrvaneFormatError("Invalid BART tensor range");
        qint64 count = 1;
        for (int d : shape) count *= d;
        // The shape has already matched an expected one, so the product is small: {63, 128} gives
        // 8064 floats and needs 32256 bytes. With the check of end above, this keeps the last
        // float inside the file.
        if (end - begin != 4 * count) invalidResources();
        const float *data = reinterpret_cast<const float *>(bytes_.constData() + dataStart + begin);
        for (qint64 i = 0; i < count; ++i)
            if (!std::isfinite(data[i])) throw OrvaneFormatError("Nonfinite BART tensor");
        tensors_[name] = Tensor{shape, data};
        ranges.push_back({begin, end});
    }
    // Sorted by start, the ranges must tile the data: each begins where the one before ended. If
    // the first covers 0 to 32256, the next must begin at 32256; less is an overlap, more is a
    // gap.
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.begin < b.begin; });
    qint64 at = 0;
    for (const Range &r : ranges) {
        if (r.begin != at) throw OrvaneFormatError("Overlapping or missing BART data");
        at = r.end;
    }
    // The second test refuses bytes after the last tensor.
    if (!expected.empty() || at != dataLength) throw OrvaneFormatError("Incomplete BART model");

    // The vocabulary.
    auto bad = [] { throw OrvaneFormatError("Invalid BART vocabulary"); };
    if (!vocabulary.is_object()) bad();
    // These values are pinned because decode and decodeTokens use the ids 1 and 2 and the limit of
    // 64 directly, without looking at the vocabulary again.
    const std::pair<const char *, int> fixed[] = {{"bos", 1}, {"eos", 2}, {"pad", 0}, {"unk", 3}, {"format_version", 1},
                                                  {"max_input_tokens", 64}, {"max_decoder_steps", 64}};
    for (const auto &[key, value] : fixed)
        if (!vocabulary.contains(key) || !vocabulary[key].is_number_integer() || vocabulary[key].get<qint64>() != value) bad();
    if (!vocabulary.contains("grapheme_to_id") || !vocabulary["grapheme_to_id"].is_object() || vocabulary["grapheme_to_id"].empty()) bad();
    // Exactly 46 entries, and the loop below asks for each id from 4 to 49, which is also 46.
    // Together they rule out any other key.
    if (!vocabulary.contains("id_to_phoneme") || !vocabulary["id_to_phoneme"].is_object() || vocabulary["id_to_phoneme"].size() != 46) bad();
    QHash<QString, int> graphemes;
    for (const auto &[key, id] : vocabulary["grapheme_to_id"].items()) {
        const QString g = QString::fromStdString(key);
        // Counts code points, so a character stored as a surrogate pair is still one. Ids below 4
        // belong to the special tokens, and 62 is the last row of the 63-row embedding.
        if (g.toUcs4().size() != 1 || !id.is_number_integer() || id.get<qint64>() < 4 || id.get<qint64>() > 62) bad();
        graphemes.insert(g, int(id.get<qint64>()));
    }
    QHash<QString, QString> phones;
    for (int id = 4; id <= 49; ++id) {
        const std::string key = std::to_string(id);
        if (!vocabulary["id_to_phoneme"].contains(key)) bad();
        const Json &symbol = vocabulary["id_to_phoneme"][key];
        if (!symbol.is_string()) bad();
        const QString s = QString::fromStdString(symbol.get<std::string>());
        if (s.toUcs4().size() != 1) bad();
        // Keyed by the decimal text of the id, the form in which phonemes looks it up.
        phones.insert(QString::number(id), s);
    }
    graphemes_ = std::move(graphemes);
    phones_ = std::move(phones);
}

// Throws std::out_of_range for an unknown name. The constructor refuses a file that lacks any
// expected tensor, so a new name used here must also be added to expectedShapes.
const Tensor &BartG2p::tensor(const std::string &name) const { return tensors_.at(name); }

// Matrix times vector plus bias, with one row of weights per output: fc1 is {1024, 128} and takes
// 128 values to 1024. x must hold as many values as the matrix has columns; this is not checked.
BartG2p::Vec BartG2p::linear(const Vec &x, const std::string &name) const {
    const Tensor &w = tensor(name + ".weight");
    const Tensor &b = tensor(name + ".bias");
    const int n = w.shape[0], m = w.shape[1];
    Vec out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        const float *row = w.data + std::size_t(i) * std::size_t(m);
        for (int j = 0; j < m; ++j) sum += double(row[j]) * double(x[std::size_t(j)]);
        out[std::size_t(i)] = f32(sum + double(b.data[i]));
    }
    return out;
}

// Shifts x to mean 0 and variance 1, then applies the learned scale and bias. The small constant
// under the root avoids dividing by zero when all the values are equal; such an input comes out as
// the bias alone.
BartG2p::Vec BartG2p::layerNorm(const Vec &x, const std::string &name) const {
    const Tensor &w = tensor(name + ".weight");
    const Tensor &b = tensor(name + ".bias");
    double mean = 0;
    for (float v : x) mean += v;
    mean /= double(x.size());
    double variance = 0;
    for (float v : x) variance += (double(v) - mean) * (double(v) - mean);
    variance /= double(x.size());
    const double scale = std::sqrt(variance + 0.00001);
    Vec out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = f32((double(x[i]) - mean) / scale * double(w.data[i]) + double(b.data[i]));
    return out;
}

// Both sides use the same token table but their own position table. The ids and positions index
// raw memory unchecked, so callers must keep id within 0 to 62 and position within 0 to 65.
BartG2p::Vec BartG2p::embed(int id, int position, const char *side) const {
    const Tensor &shared = tensor("model.shared.weight");
    const Tensor &positions = tensor(std::string("model.") + side + ".embed_positions.weight");
    Vec x(kWidth);
    for (int i = 0; i < kWidth; ++i) x[std::size_t(i)] = f32(double(shared.data[id * kWidth + i]) + double(positions.data[position * kWidth + i]));
    return layerNorm(x, std::string("model.") + side + ".layernorm_embedding");
}

// Widens to 1024 values, applies gelu, narrows back to 128 and adds the input. The normalisation
// comes after the sum, an order the weights depend on.
BartG2p::Vec BartG2p::feedForward(const Vec &x, const std::string &prefix) const {
    Vec h = linear(x, prefix + ".fc1");
    for (float &v : h) v = gelu(v);
    const Vec g = linear(h, prefix + ".fc2");
    Vec sum(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) sum[i] = f32(double(x[i]) + double(g[i]));
    return layerNorm(sum, prefix + ".final_layer_norm");
}

// Single-head attention for one query: the result is the average of the values, weighted by how
// well each key matches. keys and values must have equal lengths and pair up by index.
BartG2p::Vec BartG2p::attention(const Vec &q, const std::vector<Vec> &keys, const std::vector<Vec> &values) {
    const double scale = 1.0 / std::sqrt(128.0);
    std::vector<double> scores(keys.size());
    double top = -INFINITY;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        double dot = 0;
        for (std::size_t j = 0; j < q.size(); ++j) dot += double(q[j]) * double(keys[i][j]);
        // The dot product and the scaled score are each rounded to float before the softmax goes
        // on in double.
        scores[i] = double(f32(double(f32(dot)) * double(scale)));
        top = std::max(top, scores[i]);
    }
    double total = 0;
    // Subtracting the top score first makes the largest weight exactly 1, so exp cannot overflow
    // and total is at least 1. Scores 1000 and 999 become 1 and about 0.368.
    for (double &s : scores) total += (s = std::exp(s - top));
    Vec out(q.size());
    for (std::size_t j = 0; j < q.size(); ++j) {
        double sum = 0;
        for (std::size_t i = 0; i < values.size(); ++i) sum += scores[i] / total * double(values[i][j]);
        out[j] = f32(sum);
    }
    return out;
}

// At most 62 characters, since the start and end ids fill the other two of the 64 places. A
// three-letter word becomes five tokens: 1, three ids, 2. One unknown character refuses the whole
// word.
std::vector<int> BartG2p::decode(const QString &word) const {
    const QList<uint> points = word.toUcs4();
    if (points.isEmpty() || points.size() > 62) throw OrvaneFormatError("Unsupported BART graphemes", word);
    std::vector<int> tokens{1};
    for (uint c : points) {
        const auto it = graphemes_.constFind(QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1));
        if (it == graphemes_.constEnd()) throw OrvaneFormatError("Unsupported BART graphemes", word);
        tokens.push_back(*it);
    }
    tokens.push_back(2);
    return decodeTokens(tokens);
}

// Greedy decoding: the best id of each step is fixed and fed to the next. The result starts with
// id 1.
std::vector<int> BartG2p::decodeTokens(const std::vector<int> &tokens) const {
    if (tokens.size() < 3 || tokens.size() > std::size_t(kMaxTokens) || tokens.front() != 1 || tokens.back() != 2)
        throw OrvaneFormatError("Invalid BART input tokens");
    // Also keeps embed inside the 63 rows of the token table.
    for (int t : tokens)
        if (t < 0 || t > 62) throw OrvaneFormatError("Invalid BART input tokens");
    const std::string enc = "model.encoder.layers.0";
    const std::string dec = "model.decoder.layers.0";
    // Encoder.
    std::vector<Vec> xs, keys, values;
    for (std::size_t i = 0; i < tokens.size(); ++i) xs.push_back(embed(tokens[i], int(i) + 2, "encoder"));
    // Keys and values of all the tokens must exist before the next loop, because each token
    // attends to later ones as well as earlier ones.
    for (const Vec &x : xs) {
        keys.push_back(linear(x, enc + ".self_attn.k_proj"));
        values.push_back(linear(x, enc + ".self_attn.v_proj"));
    }
    std::vector<Vec> crossKeys, crossValues;
    for (const Vec &x : xs) {
        const Vec attended = linear(attention(linear(x, enc + ".self_attn.q_proj"), keys, values), enc + ".self_attn.out_proj");
        Vec a(x.size());
        for (std::size_t j = 0; j < x.size(); ++j) a[j] = f32(double(x[j]) + double(attended[j]));
        const Vec encoded = feedForward(layerNorm(a, enc + ".self_attn_layer_norm"), enc);
        // Computed once per input token and reused in every decoder step, where the query alone
        // changes.
        crossKeys.push_back(linear(encoded, dec + ".encoder_attn.k_proj"));
        crossValues.push_back(linear(encoded, dec + ".encoder_attn.v_proj"));
    }
    // Decoder, one step at a time over the steps so far.
    const Tensor &shared = tensor("model.shared.weight");
    const Tensor &bias = tensor("final_logits_bias");
    std::vector<int> output{1};
    std::vector<Vec> selfKeys, selfValues;
    for (int k = 0; k < kMaxTokens; ++k) {
        const Vec d = embed(output.back(), k + 2, "decoder");
        // The current step's key and value are added before it attends, so it sees itself and the
        // earlier steps. Later steps do not exist yet, so no mask is needed.
        selfKeys.push_back(linear(d, dec + ".self_attn.k_proj"));
        selfValues.push_back(linear(d, dec + ".self_attn.v_proj"));
        const Vec selfOut = linear(attention(linear(d, dec + ".self_attn.q_proj"), selfKeys, selfValues), dec + ".self_attn.out_proj");
        Vec e(d.size());
        for (std::size_t j = 0; j < d.size(); ++j) e[j] = f32(double(d[j]) + double(selfOut[j]));
        e = layerNorm(e, dec + ".self_attn_layer_norm");
        const Vec crossOut = linear(attention(linear(e, dec + ".encoder_attn.q_proj"), crossKeys, crossValues), dec + ".encoder_attn.out_proj");
        Vec c(e.size());
        for (std::size_t j = 0; j < e.size(); ++j) c[j] = f32(double(e[j]) + double(crossOut[j]));
        c = layerNorm(c, dec + ".encoder_attn_layer_norm");
        const Vec f = feedForward(c, dec);
        int best = 0;
        float bestLogit = -INFINITY;
        for (int l = 0; l < kVocabulary; ++l) {
            double dot = 0;
            for (int j = 0; j < kWidth; ++j) dot += double(shared.data[l * kWidth + j]) * double(f[std::size_t(j)]);
            // The token embedding table doubles as the output matrix: a token's score is the dot
            // product of its row with the decoder state, plus its bias.
            const float logit = f32(double(f32(dot)) + double(bias.data[l]));
            // The strict comparison lets the lowest id win a tie.
            if (logit > bestLogit) {
                bestLogit = logit;
                best = l;
            }
        }
        // The end id stops the loop and is not added to the output.
        if (best == 2) return output;
        output.push_back(best);
    }
    throw OrvaneStateError("No EOS within 64 steps");
}

// Up to two leading start ids are dropped, so {1, 1, 10} gives the symbol of 10 alone. A third
// one, a start id after a symbol, or any other id outside 4 to 49 throws. A list of just {1} gives
// an empty string.
QString BartG2p::phonemes(const std::vector<int> &ids) const {
    QString out;
    int skipped = 0;
    for (int id : ids) {
        if (out.isEmpty() && id == 1 && skipped < 2) {
            ++skipped;
            continue;
        }
        const auto it = phones_.constFind(QString::number(id));
        if (it == phones_.constEnd()) throw OrvaneFormatError("Unsupported BART output token");
        out += *it;
    }
    return out;
}

}  // namespace orvane
