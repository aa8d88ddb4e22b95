#include "sinc_resampler.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#if defined(__SSE2__) || defined(__x86_64__)
#include <immintrin.h>
#define DAP_SINC_SSE 1
#endif

namespace dap {

namespace {
// Scales the cut-off below the output Nyquist rate to leave room for the transition band.
constexpr double kCutoff = 0.9;

double SincScale(double ratio) { return kCutoff * (ratio > 1.0 ? 1.0 / ratio : 1.0); }
}  // namespace

SincResampler::SincResampler(double ratio, int request_frames, Input *input)
    : ratio_(ratio),
      request_frames_(request_frames),
      input_(input),
      kernel_(new float[(kOffsets + 1) * kKernelSize]()),
      phase_pairs_(new float[kOffsets * 2 * kKernelSize]()),
      pre_sinc_(new float[(kOffsets + 1) * kKernelSize]()),
      window_(new float[(kOffsets + 1) * kKernelSize]()),
      buffer_(new float[request_frames + kKernelSize]()) {
    r1_ = buffer_.get();
    r2_ = buffer_.get() + kKernelSize / 2;
    for (int offset = 0; offset <= kOffsets; ++offset) {
        const double sub = static_cast<double>(offset) / kOffsets;
        for (int i = 0; i < kKernelSize; ++i) {
            const int idx = offset * kKernelSize + i;
            pre_sinc_[idx] = static_cast<float>(std::numbers::pi * (i - kKernelSize / 2 - sub));
            const double x = (i - sub) / kKernelSize;
            window_[idx] = static_cast<float>(0.42 - 0.5 * std::cos(2 * std::numbers::pi * x) +
                                              0.08 * std::cos(4 * std::numbers::pi * x));
        }
    }
    BuildKernel();
    Flush();
}

void SincResampler::BuildKernel() {
    const double scale = SincScale(ratio_);
    kernel_scale_ = scale;
    for (int idx = 0; idx < (kOffsets + 1) * kKernelSize; ++idx) {
        const double s = pre_sinc_[idx];
        kernel_[idx] = static_cast<float>(window_[idx] * (s == 0 ? scale : std::sin(scale * s) / s));
    }
    for (int offset = 0; offset < kOffsets; ++offset) {
        const float *k1 = kernel_.get() + offset * kKernelSize;
        float *to = phase_pairs_.get() + offset * 2 * kKernelSize;
        for (int j = 0; j < kKernelSize; j += 4) {
            std::memcpy(to + 2 * j, k1 + j, sizeof(float) * 4);
            std::memcpy(to + 2 * j + 4, k1 + kKernelSize + j, sizeof(float) * 4);
        }
    }
}

void SincResampler::Reinitialize(double ratio) {
    ratio_ = ratio;
    BuildKernel();
    Flush();
}

void SincResampler::SetRatio(double ratio) {
    if (ratio == ratio_) return;
    ratio_ = ratio;
    // The ratio moves by tiny amounts while following a drifting clock; rebuilding the kernel
    // for those would cost far more than the filter's shape changes.
    if (std::fabs(SincScale(ratio) - kernel_scale_) > 1e-3 * kernel_scale_) BuildKernel();
}

void SincResampler::UpdateRegions(bool second_load) {
    r0_ = buffer_.get() + (second_load ? kKernelSize : kKernelSize / 2);
    r3_ = r0_ + request_frames_ - kKernelSize;
    r4_ = r0_ + request_frames_ - kKernelSize / 2;
    block_size_ = static_cast<int>(r4_ - r2_);
}

void SincResampler::Flush() {
    virtual_index_ = 0;
    primed_ = false;
    std::memset(buffer_.get(), 0, sizeof(float) * (request_frames_ + kKernelSize));
    UpdateRegions(false);
}

namespace {
// Both kernel phases against one input window, blended by f.
inline float Convolve(const float *in, const float *k1, const float *k2, float f) {
#ifdef DAP_SINC_SSE
    __m128 a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps();
#pragma GCC unroll 8
    for (int j = 0; j < SincResampler::kKernelSize; j += 4) {
        const __m128 x = _mm_loadu_ps(in + j);
        a1 = _mm_add_ps(a1, _mm_mul_ps(x, _mm_loadu_ps(k1 + j)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(x, _mm_loadu_ps(k2 + j)));
    }
    const __m128 b = _mm_add_ps(_mm_mul_ps(a1, _mm_set1_ps(1.0f - f)), _mm_mul_ps(a2, _mm_set1_ps(f)));
    // (b0 + b1) + (b2 + b3) in registers.
    const __m128 pairs = _mm_add_ps(b, _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
#else
    float s1 = 0, s2 = 0;
    for (int j = 0; j < SincResampler::kKernelSize; ++j) {
        s1 += in[j] * k1[j];
        s2 += in[j] * k2[j];
    }
    return (1.0f - f) * s1 + f * s2;
#endif
}

// Where one output frame reads: the input window and the two kernel phases around its
// sub-frame offset, with the blend between them.
struct Tap {
    const float *in, *k1, *k2;
    float f;
};

inline Tap TapAt(double virtual_index, const float *input, const float *kernel) {
    const int source = static_cast<int>(virtual_index);
    const double sub = virtual_index - source;
    const double voff = sub * SincResampler::kOffsets;
    const int offset = static_cast<int>(voff);
    const float *k1 = kernel + offset * SincResampler::kKernelSize;
    return {input + source, k1, k1 + SincResampler::kKernelSize, static_cast<float>(voff - offset)};
}

// `count` output frames from `virtual_index` on, one convolution per frame.
double ConvolveRun(int count, double virtual_index, double ratio, const float *input, const float *kernel, float *dest) {
    for (int n = 0; n < count; ++n) {
        const Tap t = TapAt(virtual_index, input, kernel);
        dest[n] = Convolve(t.in, t.k1, t.k2, t.f);
        virtual_index += ratio;
    }
    return virtual_index;
}

#if defined(DAP_SINC_SSE) && defined(__GNUC__)
#define DAP_SINC_AVX 1
// One frame's sums as Convolve makes them, both phases in one 256-bit register (the first phase
// in the low half), so every lane adds in the same order and the result is identical.
__attribute__((target("avx"))) inline __m128 HalvesBlended(__m256 acc, float f) {
    const __m256 w = _mm256_setr_ps(1.0f - f, 1.0f - f, 1.0f - f, 1.0f - f, f, f, f, f);
    const __m256 v = _mm256_mul_ps(acc, w);
    return _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
}

__attribute__((target("avx"))) inline float BlendPairs(__m256 acc, float f) {
    const __m128 b = HalvesBlended(acc, f);
    const __m128 pairsum = _mm_add_ps(b, _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_add_ss(pairsum, _mm_movehl_ps(pairsum, pairsum)));
}

__attribute__((target("avx"))) inline __m256 Window(const float *in) {
    return _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(in));
}

__attribute__((target("avx"))) inline float ConvolvePairs(const float *in, const float *pairs, float f) {
    __m256 acc = _mm256_setzero_ps();
#pragma GCC unroll 8
    for (int j = 0; j < SincResampler::kKernelSize; j += 4) {
        acc = _mm256_add_ps(acc, _mm256_mul_ps(Window(in + j), _mm256_loadu_ps(pairs + 2 * j)));
    }
    return BlendPairs(acc, f);
}

// Frames whose reads ConvolveRunAvx works out at once (a multiple of four).
constexpr int kTapChunk = 64;

// The low half of t weighted by the low half of w, plus the high half weighted by the high half.
__attribute__((target("avx"))) inline __m128 WeightedHalves(__m256 t, __m256 w) {
    const __m256 x = _mm256_mul_ps(t, w);
    return _mm_add_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
}

// BlendPairs of four frames' sums at once, into dest[0..3]. Transposed within each half, lane l of
// every frame's first phase sits in t_l's low half and of its second phase in the high half;
// weighted by 1 - f and f of each frame and the halves added, that is each frame's lane l of
// HalvesBlended, and the lanes are summed as (b0 + b1) + (b2 + b3) down the columns.
__attribute__((target("avx"))) inline void StoreFour(__m256 a0, __m256 a1, __m256 a2, __m256 a3, const float *blends,
                                                     float *dest) {
    const __m256 lo01 = _mm256_unpacklo_ps(a0, a1), hi01 = _mm256_unpackhi_ps(a0, a1);
    const __m256 lo23 = _mm256_unpacklo_ps(a2, a3), hi23 = _mm256_unpackhi_ps(a2, a3);
    const __m256 t0 = _mm256_shuffle_ps(lo01, lo23, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 t1 = _mm256_shuffle_ps(lo01, lo23, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 t2 = _mm256_shuffle_ps(hi01, hi23, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 t3 = _mm256_shuffle_ps(hi01, hi23, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128 fs = _mm_load_ps(blends);
    const __m256 w = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_sub_ps(_mm_set1_ps(1.0f), fs)), fs, 1);
    const __m128 b0 = WeightedHalves(t0, w), b1 = WeightedHalves(t1, w);
    const __m128 b2 = WeightedHalves(t2, w), b3 = WeightedHalves(t3, w);
    _mm_storeu_ps(dest, _mm_add_ps(_mm_add_ps(b0, b1), _mm_add_ps(b2, b3)));
}

// Whether the eight offsets from `offsets` on (16-byte aligned) are one.
__attribute__((target("avx"))) inline bool OnePhase(const int32_t *offsets) {
    const __m128i first = _mm_set1_epi32(offsets[0]);
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i *>(offsets));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i *>(offsets + 4));
    return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(lo, first), _mm_cmpeq_epi32(hi, first))) == 0xFFFF;
}

// Where `m` output frames from `virtual_index` on read, as TapAt finds it for each: the start of
// the input window, the kernel phase and the blend. The positions follow one another by the same
// additions as frame by frame; the rest runs four frames at a time with the same operations
// (truncations, differences and products of exact values), so every frame reads the same.
__attribute__((target("avx"))) double Taps(int m, double virtual_index, double ratio, int32_t *sources,
                                           int32_t *offsets, float *blends) {
    alignas(32) double positions[kTapChunk];
    for (int n = 0; n < m; ++n) {
        positions[n] = virtual_index;
        virtual_index += ratio;
    }
    int n = 0;
    const __m256d phases = _mm256_set1_pd(SincResampler::kOffsets);
    for (; n + 4 <= m; n += 4) {
        const __m256d v = _mm256_load_pd(positions + n);
        const __m128i source = _mm256_cvttpd_epi32(v);
        const __m256d voff = _mm256_mul_pd(_mm256_sub_pd(v, _mm256_cvtepi32_pd(source)), phases);
        const __m128i offset = _mm256_cvttpd_epi32(voff);
        _mm_store_si128(reinterpret_cast<__m128i *>(sources + n), source);
        _mm_store_si128(reinterpret_cast<__m128i *>(offsets + n), offset);
        _mm_store_ps(blends + n, _mm256_cvtpd_ps(_mm256_sub_pd(voff, _mm256_cvtepi32_pd(offset))));
    }
    for (; n < m; ++n) {
        const int source = static_cast<int>(positions[n]);
        const double voff = (positions[n] - source) * SincResampler::kOffsets;
        const int offset = static_cast<int>(voff);
        sources[n] = source;
        offsets[n] = offset;
        blends[n] = static_cast<float>(voff - offset);
    }
    return virtual_index;
}

// A frame's chain of additions is as long as its kernel, so four frames run side by side: four
// independent chains keep the adders busy, and each frame's sums are the ones ConvolvePairs makes.
// Where the frames read is worked out first, a chunk at a time, so that a group's loads need not
// wait for the conversions of its positions and consecutive groups overlap.
__attribute__((target("avx"))) double ConvolveRunAvx(int count, double virtual_index, double ratio, const float *input,
                                                     const float *phase_pairs, float *dest) {
    alignas(16) int32_t sources[kTapChunk], offsets[kTapChunk];
    alignas(16) float blends[kTapChunk];
    for (int base = 0; base < count; base += kTapChunk, dest += kTapChunk) {
        const int m = count - base < kTapChunk ? count - base : kTapChunk;
        virtual_index = Taps(m, virtual_index, ratio, sources, offsets, blends);
        int n = 0;
        // Eight frames on one kernel phase pair (a ratio near a whole number keeps the frames'
        // sub-frame offsets together for long runs): its taps are loaded once per step for the
        // eight, whose eight chains of additions overlap; the products and sums are the same.
        for (; n + 8 <= m && OnePhase(offsets + n); n += 8) {
            const float *k = phase_pairs + offsets[n] * 2 * SincResampler::kKernelSize;
            const float *in0 = input + sources[n], *in1 = input + sources[n + 1];
            const float *in2 = input + sources[n + 2], *in3 = input + sources[n + 3];
            const float *in4 = input + sources[n + 4], *in5 = input + sources[n + 5];
            const float *in6 = input + sources[n + 6], *in7 = input + sources[n + 7];
            __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
#pragma GCC unroll 1
            for (int j = 0; j < SincResampler::kKernelSize; j += 4) {
                const __m256 t = _mm256_loadu_ps(k + 2 * j);
                a0 = _mm256_add_ps(a0, _mm256_mul_ps(Window(in0 + j), t));
                a1 = _mm256_add_ps(a1, _mm256_mul_ps(Window(in1 + j), t));
                a2 = _mm256_add_ps(a2, _mm256_mul_ps(Window(in2 + j), t));
                a3 = _mm256_add_ps(a3, _mm256_mul_ps(Window(in3 + j), t));
                a4 = _mm256_add_ps(a4, _mm256_mul_ps(Window(in4 + j), t));
                a5 = _mm256_add_ps(a5, _mm256_mul_ps(Window(in5 + j), t));
                a6 = _mm256_add_ps(a6, _mm256_mul_ps(Window(in6 + j), t));
                a7 = _mm256_add_ps(a7, _mm256_mul_ps(Window(in7 + j), t));
            }
            StoreFour(a0, a1, a2, a3, blends + n, dest + n);
            StoreFour(a4, a5, a6, a7, blends + n + 4, dest + n + 4);
        }
        for (; n + 4 <= m; n += 4) {
            const float *in0 = input + sources[n], *in1 = input + sources[n + 1];
            const float *in2 = input + sources[n + 2], *in3 = input + sources[n + 3];
            constexpr int kPair = 2 * SincResampler::kKernelSize;
            const float *p0 = phase_pairs + offsets[n] * kPair, *p1 = phase_pairs + offsets[n + 1] * kPair;
            const float *p2 = phase_pairs + offsets[n + 2] * kPair, *p3 = phase_pairs + offsets[n + 3] * kPair;
            __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
            // Not unrolled: unrolled, the compiler hoists the windows of all the steps ahead of their
            // products and spills most of them to the stack.
#pragma GCC unroll 1
            for (int j = 0; j < SincResampler::kKernelSize; j += 4) {
                a0 = _mm256_add_ps(a0, _mm256_mul_ps(Window(in0 + j), _mm256_loadu_ps(p0 + 2 * j)));
                a1 = _mm256_add_ps(a1, _mm256_mul_ps(Window(in1 + j), _mm256_loadu_ps(p1 + 2 * j)));
                a2 = _mm256_add_ps(a2, _mm256_mul_ps(Window(in2 + j), _mm256_loadu_ps(p2 + 2 * j)));
                a3 = _mm256_add_ps(a3, _mm256_mul_ps(Window(in3 + j), _mm256_loadu_ps(p3 + 2 * j)));
            }
            StoreFour(a0, a1, a2, a3, blends + n, dest + n);
        }
        for (; n < m; ++n) {
            dest[n] = ConvolvePairs(input + sources[n], phase_pairs + offsets[n] * 2 * SincResampler::kKernelSize, blends[n]);
        }
    }
    return virtual_index;
}

const bool kHasAvx = __builtin_cpu_supports("avx");
#endif
}  // namespace

void SincResampler::Resample(int frames, float *dest) {
    if (frames <= 0) return;
    if (!primed_) {
        input_->Run(request_frames_, r0_);
        primed_ = true;
    }
    const double ratio = ratio_;
    while (frames > 0) {
        const int due = static_cast<int>(std::ceil((block_size_ - virtual_index_) / ratio));
        const int count = due < frames ? due : frames;
        if (count > 0) {
#ifdef DAP_SINC_AVX
            virtual_index_ = kHasAvx ? ConvolveRunAvx(count, virtual_index_, ratio, r1_, phase_pairs_.get(), dest)
                                     : ConvolveRun(count, virtual_index_, ratio, r1_, kernel_.get(), dest);
#else
            virtual_index_ = ConvolveRun(count, virtual_index_, ratio, r1_, kernel_.get(), dest);
#endif
            dest += count;
            frames -= count;
            if (frames == 0) return;
        }
        virtual_index_ -= block_size_;
        std::memcpy(r1_, r3_, sizeof(float) * kKernelSize);
        if (r0_ == r2_) UpdateRegions(true);
        input_->Run(block_size_, r0_);
    }
}

}  // namespace dap
