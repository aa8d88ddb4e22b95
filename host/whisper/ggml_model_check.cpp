/*
 * Walks a model file from front to back and returns the first inconsistency as a short text.
 * checkWhisperModel goes through the header, the mel filters, the vocabulary and the tensor
 * records in file order, using a Reader that refuses to move past the given size. Words, filters
 * and weights are skipped, not examined, so a pass speaks for the file's structure and not for its
 * contents. Numbers are read in the machine's own byte order.
 */
#include "ggml_model_check.h"

#include <fstream>

namespace rozi::whisper_host {

namespace {

constexpr uint32_t kMagic = 0x67676d6c;
constexpr int32_t kMaxDimension = 1 << 24;
constexpr uint32_t kMaxWord = 1 << 16;
constexpr int32_t kMaxName = 1024;

// Bytes per block and elements per block of the tensor types a Whisper file may hold.
bool typeLayout(int32_t type, uint64_t &blockBytes, uint64_t &blockElements) {
    switch (type) {
    case 0: blockBytes = 4; blockElements = 1; return true;   // f32
    case 1: blockBytes = 2; blockElements = 1; return true;   // f16
    case 2: blockBytes = 18; blockElements = 32; return true;  // q4_0
    case 3: blockBytes = 20; blockElements = 32; return true;  // q4_1
    case 6: blockBytes = 22; blockElements = 32; return true;  // q5_0
    case 7: blockBytes = 24; blockElements = 32; return true;  // q5_1
    case 8: blockBytes = 34; blockElements = 32; return true;  // q8_0
    default: return false;
    }
}

// Keeps `pos` at or below `size`, so `size - pos` cannot wrap, whereas `pos + n` could with a
// large `n`. A refused step leaves `pos` where it was.
struct Reader {
    std::istream &in;
    uint64_t size;
    uint64_t pos = 0;

    bool skip(uint64_t n) {
        // This test is what finds a truncated file: seeking a file stream past its end does not
        // fail by itself.
        if (n > size - pos) return false;
        in.seekg(std::streamoff(n), std::ios::cur);
        if (!in) return false;
        pos += n;
        return true;
    }
    template <typename T>
    bool read(T &out) {
        if (sizeof(T) > size - pos) return false;
        in.read(reinterpret_cast<char *>(&out), sizeof(T));
        if (!in) return false;
        pos += sizeof(T);
        return true;
    }
};

}  // namespace

std::optional<std::string> checkWhisperModel(std::istream &in, uint64_t size) {
    Reader r{in, size};
    uint32_t magic = 0;
    if (!r.read(magic) || magic != kMagic) return "not a ggml model";
    int32_t h[11];
    for (auto &v : h) {
        if (!r.read(v)) return "truncated header";
    }
    // The eleventh value is read but not held to this range, so a zero passes there.
    for (int i = 0; i < 10; ++i) {
        if (h[i] <= 0 || h[i] > kMaxDimension) return "invalid header value";
    }
    int32_t nMel = 0, nFft = 0;
    if (!r.read(nMel) || !r.read(nFft)) return "truncated mel filters";
    if (nMel <= 0 || nFft <= 0 || nMel > 1024 || nFft > 4096) return "invalid mel filters";
    // Four bytes a value: 80 by 201 filters take 80 * 201 * 4 = 64,320 bytes.
    if (!r.skip(uint64_t(nMel) * uint64_t(nFft) * 4)) return "truncated mel filters";
    int32_t words = 0;
    // The file may list fewer words than the first header value, even none, but not more.
    if (!r.read(words) || words < 0 || words > h[0]) return "invalid vocabulary";
    for (int32_t i = 0; i < words; ++i) {
        uint32_t len = 0;
        if (!r.read(len) || len > kMaxWord || !r.skip(len)) return "truncated vocabulary";
    }
    int tensors = 0;
    // Records are read until the size is used up exactly; a few stray bytes at the end fail as a
    // truncated tensor header.
    while (r.pos < r.size) {
        int32_t dims = 0, nameLen = 0, type = 0;
        if (!r.read(dims) || !r.read(nameLen) || !r.read(type)) return "truncated tensor header";
        if (dims < 1 || dims > 4 || nameLen < 1 || nameLen > kMaxName) return "invalid tensor header";
        uint64_t blockBytes = 0, blockElements = 0;
        if (!typeLayout(type, blockBytes, blockElements)) return "unknown tensor type";
        uint64_t elements = 1;
        for (int32_t d = 0; d < dims; ++d) {
            int32_t ne = 0;
            if (!r.read(ne) || ne <= 0 || ne > kMaxDimension) return "invalid tensor shape";
            elements *= uint64_t(ne);
            if (elements > (uint64_t(1) << 40)) return "invalid tensor shape";
        }
        // Quantised data comes in whole blocks. For type 2, 64 elements make 64 / 32 * 18 = 36
        // bytes, while 40 elements are refused.
        if (elements % blockElements != 0) return "invalid tensor shape";
        if (!r.skip(uint64_t(nameLen))) return "truncated tensor name";
        if (!r.skip(elements / blockElements * blockBytes)) return "truncated tensor data";
        ++tensors;
    }
    if (tensors == 0) return "no tensors";
    return std::nullopt;
}

std::optional<std::string> checkWhisperModelFile(const std::string &path) {
    // Opened at the end so that tellg gives the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return "cannot open model file";
    const auto end = in.tellg();
    // tellg answers -1 on failure, which would turn into a huge unsigned size.
    if (end < 0) return "cannot read model file";
    in.seekg(0);
    return checkWhisperModel(in, uint64_t(end));
}

}  // namespace rozi::whisper_host
