// The voice's two pronunciation models on the synthetic resources: the word model's weights file
// and vocabulary checks, its decoding rules on a hand-made all-zero model, and the multilingual
// network's file checks, rounding and Unicode composition.
#include "features/read_aloud/orvane_bart_g2p.h"
#include "features/read_aloud/orvane_ctc_network.h"
#include "features/read_aloud/orvane_errors.h"
#include "runtime/json_variant.h"

#include "orvane_fixtures.h"

#include <QtEndian>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using orvane::BartG2p;
using orvane::CtcNetwork;

namespace {

// Checks two loaders by breaking a good file in one place at a time, in memory, and comparing the
// exception's text with the expected message. The word model's file is an 8-byte little-endian
// length, JSON and then floats; the network's file has the same layout with a 4-byte length. Small
// helpers read the JSON, put a changed one back and turn a thrown exception into a string that can
// be compared. The decoding tests need predictable logits, so they zero the weights and set only
// the output bias.
Json vocabulary() { return JsonVariant::parseTextOrThrow(orvane_fixtures::file("OrvaneFrontend/vocab.json")); }
QByteArray weights() { return orvane_fixtures::file("OrvaneFrontend/weights.safetensors"); }

// The data begins at 8 plus this length, and the offsets in the header count from there. The file
// must hold at least eight bytes.
quint64 headerLength(const QByteArray &file) { return qFromLittleEndian<quint64>(file.constData()); }
// The parser reads straight from the file's bytes through a view, so the file must live until the
// parse is done.
Json header(const QByteArray &file) {
    return JsonVariant::parseTextOrThrow(std::string_view(file.constData() + 8, std::size_t(headerLength(file))));
}
// The file with its header text replaced, padded back to the same length.
QByteArray withHeaderText(QByteArray file, QByteArray text) {
    // The length is kept so that neither the file size nor the place of the tensor data changes.
    // Otherwise the size check would fail first and hide the rule under test. JSON allows the
    // trailing spaces.
    const qsizetype length = qsizetype(headerLength(file));
    // A longer text would push the tensor data along while the length at the front stayed the
    // same.
    EXPECT_LE(text.size(), length);
    text.append(QByteArray(length - text.size(), ' '));
    file.replace(8, length, text);
    return file;
}
QByteArray withHeader(const QByteArray &file, const Json &h) { return withHeaderText(file, QByteArray::fromStdString(h.dump())); }

// Turns the outcome into text, so one comparison covers both a wrong message and no exception at
// all. Only exceptions derived from std::exception are caught.
std::string failureOf(const std::function<void()> &run) {
    try {
        run();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no failure";
}

TEST(OrvaneBart, TheFixtureLoadsAndEveryBrokenRuleFailsWithItsMessage) {
    const QByteArray good = weights();
    // The cases below are copies of this file with one change, so their messages mean something
    // only if the unchanged file has the right size and loads.
    ASSERT_EQ(good.size(), BartG2p::kFileBytes);
    ASSERT_NO_THROW(BartG2p(good, vocabulary()));
    const Json h = header(good);
    // The tensors in file order.
    std::vector<std::string> byOffset;
    // The JSON keeps the order in which the names were written, which need not be the order of the
    // data, hence the sort by start offset.
    for (const auto &[name, entry] : h.items()) byOffset.push_back(name);
    std::sort(byOffset.begin(), byOffset.end(), [&](const std::string &a, const std::string &b) {
        return h[a]["data_offsets"][0].get<qint64>() < h[b]["data_offsets"][0].get<qint64>();
    });
    // The second tensor is the one to move, because it has a neighbour before it and a shift
    // leaves a gap.
    const std::string first = byOffset.front(), second = byOffset[1];

    struct Case {
        const char *name;
        // Each file is built only when its case runs. The lambdas refer to the good file and its
        // header, and change copies.
        std::function<QByteArray()> file;
        const char *error;
    };
    const Case cases[] = {
        {"one byte short", [&] { return good.chopped(1); }, "Unexpected BART size"},
        {"one byte long", [&] { return good + QByteArray(1, '\0'); }, "Unexpected BART size"},
        {"a header length of 1", [&] {
             QByteArray f = good;
             qToLittleEndian(quint64(1), f.data());
             return f;
         }, "Invalid safetensors header"},
        {"a header over 65,536 bytes", [&] {
             QByteArray f = good;
             // One above the limit of 65,536.
             qToLittleEndian(quint64(65537), f.data());
             return f;
         }, "Invalid safetensors header"},
        {"a tensor listed twice", [&] {
             // The decoder's name written as the encoder's: the same length, listed twice.
             QByteArray text = QByteArray::fromStdString(h.dump());
             // A Json object holds a key only once, so the duplicate has to be made in the dumped
             // text.
             text.replace("\"model.decoder.layers.0.fc1.bias\"", "\"model.encoder.layers.0.fc1.bias\"");
             return withHeaderText(good, text);
         }, "Unexpected BART tensor shape"},
        {"an unexpected name", [&] {
             Json g = h;
             // The entry moves to the new name with its shape and offsets, so the tensor count and
             // the bytes covered stay the same and only the name is wrong.
             g["model.extra"] = g[first];
             g.erase(first);
             return withHeader(good, g);
         }, "Unexpected BART tensor shape"},
        {"a shape that differs", [&] {
             Json g = h;
             // The offsets stay as they were, so the shape alone is at fault.
             g["final_logits_bias"]["shape"] = {63, 1};
             return withHeader(good, g);
         }, "Unexpected BART tensor shape"},
        {"three offsets", [&] {
             Json g = h;
             // The first two offsets are still right; a third one is enough to refuse the entry.
             g[first]["data_offsets"].push_back(0);
             return withHeader(good, g);
         }, "Invalid BART tensor range"},
        {"a start off the 4-byte grid", [&] {
             Json g = h;
             // Weights are 4-byte floats, so a start moved by 2 falls inside a value.
             g[second]["data_offsets"][0] = g[second]["data_offsets"][0].get<qint64>() + 2;
             return withHeader(good, g);
         }, "Invalid BART tensor range"},
        {"a gap of four bytes", [&] {
             Json g = h;
             // Both ends move by 4, so the length and the 4-byte grid still hold. What fails is
             // that the tensor no longer starts where the first one ends.
             g[second]["data_offsets"] = {g[second]["data_offsets"][0].get<qint64>() + 4, g[second]["data_offsets"][1].get<qint64>() + 4};
             return withHeader(good, g);
         }, "Overlapping or missing BART data"},
        {"bytes left at the end", [&] {
             QByteArray f = good;
             // With the header declared four bytes shorter, the data begins four bytes earlier and
             // the last tensor ends four bytes before the end of the file. The header must end in
             // at least four padding spaces, or its JSON would be cut.
             qToLittleEndian(quint64(headerLength(good) - 4), f.data());
             return f;
         }, "Incomplete BART model"},
        {"a missing tensor", [&] {
             Json g = h;
             // The last tensor is taken because removing an earlier one would leave a gap, which
             // has its own message.
             g.erase(byOffset.back());
             return withHeader(good, g);
         }, "Incomplete BART model"},
        {"a NaN weight", [&] {
             QByteArray f = good;
             const float nan = std::numeric_limits<float>::quiet_NaN();
             // The last four bytes of the file are the last weight. They are copied bytewise, as a
             // byte array promises no float alignment.
             std::memcpy(f.data() + f.size() - 4, &nan, 4);
             return f;
         }, "Nonfinite BART tensor"},
        {"a dtype other than F32", [&] {
             Json g = h;
             g[first]["dtype"] = "F16";
             return withHeader(good, g);
         }, "Invalid Orvane BART resources"},
        {"a header that is a list", [&] { return withHeaderText(good, "[]"); }, "Invalid Orvane BART resources"},
    };
    // The vocabulary is good in every case here, so the message can only come from the file.
    for (const Case &c : cases) EXPECT_EQ(failureOf([&] { BartG2p(c.file(), vocabulary()); }), c.error) << c.name;

    // Each change breaks one rule of a good vocabulary. Phoneme ids run from 4 to 49, which is 46
    // entries, so erasing one leaves 45. Decoding stops at 64 steps, so 65 is one too many.
    const std::pair<const char *, std::function<void(Json &)>> vocabularies[] = {
        {"65 decoder steps", [](Json &v) { v["max_decoder_steps"] = 65; }},
        {"45 phonemes", [](Json &v) { v["id_to_phoneme"].erase("49"); }},
        {"a grapheme id of 63", [](Json &v) { v["grapheme_to_id"]["a"] = 63; }},
        {"a phoneme of two code points", [](Json &v) { v["id_to_phoneme"]["4"] = "ab"; }},
        {"no graphemes", [](Json &v) { v["grapheme_to_id"] = Json::object(); }},
    };
    for (const auto &[name, change] : vocabularies) {
        // A fresh copy for each round, so the changes do not add up.
        Json v = vocabulary();
        change(v);
        EXPECT_EQ(failureOf([&] { BartG2p(good, v); }), "Invalid BART vocabulary") << name;
    }
}

// The fixture's tensors all zero but the output bias: every logit is then its bias.
BartG2p zeroModel(const std::map<int, float> &bias) {
    QByteArray file = weights();
    const qsizetype dataStart = 8 + qsizetype(headerLength(file));
    // The header stays, so the zeroed file still passes the checks of names, shapes and offsets.
    std::memset(file.data() + dataStart, 0, std::size_t(file.size() - dataStart));
    const Json h = header(file);
    // Writes value(i) to each float of the named tensor. Offsets are in bytes, so a tensor from 0
    // to 252 would have 63 values, the last one written at byte 248.
    auto fill = [&](const std::string &name, const std::function<float(int)> &value) {
        const qint64 begin = h[name]["data_offsets"][0].get<qint64>();
        const qint64 end = h[name]["data_offsets"][1].get<qint64>();
        for (qint64 i = 0; i < (end - begin) / 4; ++i) {
            const float v = value(int(i));
            std::memcpy(file.data() + dataStart + begin + 4 * i, &v, 4);
        }
    };
    // Ids missing from the map get 0, so an id with a bias of 1 beats them at every step.
    fill("final_logits_bias", [&](int i) { return bias.count(i) ? bias.at(i) : 0.0f; });
    return BartG2p(file, vocabulary());
}

TEST(OrvaneBart, DecodesGreedilyWithTheLowestIdOnATieAndRefusesWhatItCannotWrite) {
    // The end id among equal best logits wins over a higher id.
    const BartG2p ends = zeroModel({{2, 1.0f}, {40, 1.0f}});
    // Ids 2 and 40 tie at 1.0 and the lower one, the end id, is taken at the first step. The
    // result keeps the start id 1 but not the end id. The two extra input ids are the start and
    // the end.
    EXPECT_EQ(ends.decode(QString(62, u'a')), std::vector<int>{1}) << "62 letters are 64 ids";
    // One letter more makes 65 ids.
    EXPECT_EQ(failureOf([&] { ends.decode(QString(63, u'a')); }), "Unsupported BART graphemes");
    EXPECT_EQ(failureOf([&] { ends.decode(QStringLiteral("caf\u00e9")); }), "Unsupported BART graphemes");
    // An empty word is refused like an unknown letter; it does not give an empty result.
    EXPECT_EQ(failureOf([&] { ends.decode(QString()); }), "Unsupported BART graphemes");
    // The first list lacks the closing end id 2. The second is framed properly but holds 63, one
    // above the highest id.
    EXPECT_EQ(failureOf([&] { ends.decodeTokens({1, 5}); }), "Invalid BART input tokens");
    EXPECT_EQ(failureOf([&] { ends.decodeTokens({1, 63, 2}); }), "Invalid BART input tokens");
    // The start id ties with the end id and is lower: it is taken every step, and no end comes.
    const BartG2p loops = zeroModel({{1, 1.0f}, {2, 1.0f}});
    EXPECT_EQ(failureOf([&] { loops.decode(QStringLiteral("ab")); }), "No EOS within 64 steps");

    // The table is keyed by decimal strings. 4 and 49 are the lowest and the highest phoneme id.
    const QString first = QString::fromStdString(vocabulary()["id_to_phoneme"]["4"].get<std::string>());
    const QString last = QString::fromStdString(vocabulary()["id_to_phoneme"]["49"].get<std::string>());
    EXPECT_EQ(ends.phonemes({1, 1, 4, 49}), first + last) << "up to two leading start ids are skipped";
    EXPECT_EQ(failureOf([&] { ends.phonemes({1, 1, 1, 4}); }), "Unsupported BART output token");
    // 3 and 50 lie just outside the phoneme range. The valid 4 before them shows that the failure
    // comes from the second id.
    for (int id : {0, 3, 50, 62}) EXPECT_EQ(failureOf([&] { ends.phonemes({4, id}); }), "Unsupported BART output token") << id;
}

QByteArray network() { return orvane_fixtures::file("OrvaneFrontend/multilingual.bin"); }
// The constructor's default accepts a different network, so each load of the fixture passes this
// identity.
const QString kSource = QString::fromLatin1(orvane_fixtures::kSourceSha256);

// Unlike withHeaderText, this writes a new length, so the header may grow. Tensor offsets count
// from the end of the header and stay valid. Padding to a multiple of four keeps the floats on the
// 4-byte grid.
QByteArray withNetworkHeader(const QByteArray &file, Json h, qint64 extraTrailing = 0) {
    const quint32 length = qFromLittleEndian<quint32>(file.constData());
    QByteArray text = QByteArray::fromStdString(h.dump());
    while (text.size() % 4) text.append(' ');
    char le[4];
    qToLittleEndian(quint32(text.size()), le);
    // The data is cut out with the old header's length, not the new one.
    return QByteArray(le, 4) + text + file.mid(4 + length) + QByteArray(extraTrailing, '\0');
}
Json networkHeader(const QByteArray &file) {
    const quint32 length = qFromLittleEndian<quint32>(file.constData());
    return JsonVariant::parseTextOrThrow(std::string_view(file.constData() + 4, length));
}

TEST(OrvaneCtcNetwork, TheFixtureLoadsAndEveryBrokenRuleFailsWithItsMessage) {
    const QByteArray good = network();
    ASSERT_NO_THROW(CtcNetwork(good, kSource));
    const Json h = networkHeader(good);
    const std::string first = h["tensors"].begin().key();
    struct Case {
        const char *name;
        std::function<QByteArray()> file;
        const char *error;
    };
    const Case cases[] = {
        {"three bytes", [&] { return good.left(3); }, "Invalid multilingual tensor file"},
        {"a header length of 6", [&] {
             QByteArray f = good;
             qToLittleEndian(quint32(6), f.data());
             return f;
         }, "Invalid multilingual header"},
        {"a header past the file", [&] {
             // The length at the front is kept while the header behind it is cut off, so it points
             // past the end.
             QByteArray f = good.left(64);
             return f;
         }, "Invalid multilingual header"},
        {"version 2", [&] {
             Json g = h;
             g["version"] = 2;
             return withNetworkHeader(good, g);
         }, "Unexpected multilingual source"},
        {"another network", [&] {
             Json g = h;
             // It has the form of a SHA-256 digest in hex, but a different value.
             g["sourceSha256"] = std::string(64, 'a');
             return withNetworkHeader(good, g);
         }, "Unexpected multilingual source"},
        {"a first offset of 4", [&] {
             Json g = h;
             // 4 is on the float grid, so what is refused is the gap before the first tensor.
             g["tensors"][first]["offset"] = 4;
             return withNetworkHeader(good, g);
         }, "Invalid multilingual tensor range"},
        {"a length that does not match its shape", [&] {
             Json g = h;
             // One float fewer than the shape asks for.
             g["tensors"][first]["length"] = g["tensors"][first]["length"].get<qint64>() - 4;
             return withNetworkHeader(good, g);
         }, "Invalid multilingual tensor range"},
        {"an empty shape product", [&] {
             Json g = h;
             g["tensors"][first]["shape"] = {0, 128};
             return withNetworkHeader(good, g);
         }, "Invalid multilingual tensor range"},
        {"four bytes at the end", [&] { return withNetworkHeader(good, h, 4); }, "Trailing multilingual data"},
        {"an infinite value", [&] {
             QByteArray f = good;
             const float inf = std::numeric_limits<float>::infinity();
             std::memcpy(f.data() + f.size() - 4, &inf, 4);
             return f;
         }, "Invalid multilingual values"},
        // The decomposition table is resolved at load: a loop or a runaway expansion would
        // otherwise overflow the stack or exhaust memory at the first text normalised.
        {"a decomposition that names itself", [&] {
             Json g = h;
             // The table maps a decimal code point to its parts; 65 is the letter A.
             g["decomposition"]["65"] = {65};
             return withNetworkHeader(good, g);
         }, "Invalid multilingual decomposition"},
        {"two decompositions that name each other", [&] {
             Json g = h;
             // Neither entry names itself, so a check for direct self-reference would miss this
             // loop: 65 leads to 66 and back to 65.
             g["decomposition"]["65"] = {66, 769};
             g["decomposition"]["66"] = {65};
             return withNetworkHeader(good, g);
         }, "Invalid multilingual decomposition"},
        {"decompositions that double at every step", [&] {
             Json g = h;
             // There is no loop here. Each of the 24 code points becomes two of the next, so the
             // first would expand to 2 to the 24th, or 16,777,216 characters. They are private-use
             // code points, which have no decomposition in Unicode.
             for (int i = 0; i < 24; ++i) g["decomposition"][std::to_string(0xE000 + i)] = {0xE001 + i, 0xE001 + i};
             return withNetworkHeader(good, g);
         }, "Invalid multilingual decomposition"},
    };
    for (const Case &c : cases) EXPECT_EQ(failureOf([&] { CtcNetwork(c.file(), kSource); }), c.error) << c.name;
    // The variable needs its name: CtcNetwork(good) as a statement would declare a new variable
    // called good.
    EXPECT_EQ(failureOf([&] { CtcNetwork network(good); }), "Unexpected multilingual source") << "only the build's own network by default";
}

TEST(OrvaneCtcNetwork, RoundsHalfToEvenAndComposesAsUnicodeDoes) {
    // Only halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, where rounding away from
    // zero would give 3 and 4. 2.4 and -0.6 go to the nearest integer as usual.
    const std::pair<double, double> rounding[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.5, 2}, {2.4, 2}, {-0.6, -1}};
    for (const auto &[x, want] : rounding) EXPECT_EQ(CtcNetwork::nearest(x), want) << x;

    const CtcNetwork net(network(), kSource);
    const QString strings[] = {
        QStringLiteral("e\u0301t\u00e9"),       // e + combining acute
        QStringLiteral("n\u0303a"),             // ñ
        QStringLiteral("u\u0308\u0301"),        // ǘ through ü
        QStringLiteral("d\u0301\u0323"),        // 230 then 220: reordered, then composed
        QStringLiteral("\u0915\u093c"),         // a composition exclusion stays apart
        QStringLiteral("\u0958"),               // and decomposes
        QStringLiteral("\ud55c\uae00"),         // Hangul syllables
        QStringLiteral("\u1112\u1161\u11ab"),   // and their jamo
        QStringLiteral("A\u0300 \u00c9cole"),
    };
    // Qt's normaliser is the reference, so the list needs no written results.
    for (const QString &s : strings) EXPECT_EQ(net.nfc(s), s.normalized(QString::NormalizationForm_C)) << s.toStdString();
    // A long run of marks out of order, as an answer may hold: each run is sorted as a whole.
    QString marks = QStringLiteral("d");
    // This makes one run of 65,536 marks. Sorted, the 32,768 dots below come before the acutes,
    // and the first dot joins the d.
    for (int i = 0; i < 32768; ++i) marks += QStringLiteral("\u0301\u0323");
    // The space ends the run, and the last letter shows that composition goes on properly after
    // it.
    marks += QStringLiteral(" e\u0301");
    EXPECT_EQ(net.nfc(marks), marks.normalized(QString::NormalizationForm_C));
    // A written result, so that one check does not depend on Qt's normaliser.
    EXPECT_EQ(net.nfc(QStringLiteral("e\u0301")), QStringLiteral("\u00e9"));
}

TEST(OrvaneCtcNetwork, PredictsThreeIdsPerInputAndBatchesShareTheirActivationRange) {
    const CtcNetwork net(network(), kSource);
    const std::vector<std::vector<int>> alone = net.predict({{5, 7, 30, 2, 3, 7}});
    ASSERT_EQ(alone.size(), 1u);
    // Six inputs with three ids each.
    EXPECT_EQ(alone[0].size(), 18u);
    for (int id : alone[0]) EXPECT_TRUE(id >= 0 && id < 109) << id;
    EXPECT_EQ(net.predict({{5, 7, 30, 2, 3, 7}}), alone) << "the same input gives the same ids";
    // The second input has 40 ids, so the first is filled up to that length. Its result must still
    // be 18 ids, not 120. Only the counts are compared with the batch, not the ids.
    const auto batch = net.predict({{5, 7, 30, 2, 3, 7}, std::vector<int>(40, 12)});
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].size(), 18u) << "filler positions are not reported";
    EXPECT_EQ(batch[1].size(), 120u);
    // Ids count from 0, so 904 is the first one past a table of 904 input symbols.
    EXPECT_EQ(failureOf([&] { net.predict({{904}}); }), "Missing multilingual tensor") << "an id without an embedding row";
}

}  // namespace
