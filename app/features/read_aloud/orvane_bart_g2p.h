#pragma once

// The English word model: a one-layer BART encoder and decoder that writes a word's phonemes, its
// weights read in place from a safetensors file of a fixed size and run in plain arithmetic.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// A view of float weights inside the loaded bytes.
struct Tensor {
    std::vector<int> shape;
    const float *data = nullptr;
};

class BartG2p {
public:
    static constexpr qsizetype kFileBytes = 3'011'692;
    static constexpr qsizetype kMaxHeaderBytes = 65'536;
    static constexpr int kWidth = 128;
    static constexpr int kVocabulary = 63;
    static constexpr int kMaxTokens = 64;

    // Checks the weights file and the vocabulary; throws OrvaneFormatError with the messages of
    // their rules (the first broken rule, in file order).
    BartG2p(QByteArray weightBytes, const nlohmann::ordered_json &vocabulary);

    // The output ids of a lower-case word, from the start id on, without the end id.
    std::vector<int> decode(const QString &word) const;
    std::vector<int> decodeTokens(const std::vector<int> &tokens) const;
    QString phonemes(const std::vector<int> &ids) const;

    // Name → shape of the 50 tensors the file must hold.
    static std::map<std::string, std::vector<int>> expectedShapes();

private:
    using Vec = std::vector<float>;
    const Tensor &tensor(const std::string &name) const;
    Vec linear(const Vec &x, const std::string &name) const;
    Vec layerNorm(const Vec &x, const std::string &name) const;
    Vec embed(int id, int position, const char *side) const;
    Vec feedForward(const Vec &x, const std::string &prefix) const;
    static Vec attention(const Vec &q, const std::vector<Vec> &keys, const std::vector<Vec> &values);

    QByteArray bytes_;
    std::map<std::string, Tensor> tensors_;
    QHash<QString, int> graphemes_;
    QHash<QString, QString> phones_;
};

}  // namespace orvane
