// Windowed-sinc resampler with a settable ratio that pulls its input through a callback.
// The kernel spans 32 input frames: output frame v is centred on input frame v and reads
// input frames floor(v) - 16 .. floor(v) + 15, so the caller can judge whether an output
// frame's input window was whole from 33 positions around it.
#pragma once

#include <memory>

namespace dap {

class SincResampler {
public:
    static constexpr int kKernelSize = 32;
    static constexpr int kOffsets = 32;

    class Input {
    public:
        virtual ~Input() = default;
        // Writes `frames` input frames to `dest`.
        virtual void Run(int frames, float *dest) = 0;
    };

    // ratio: input frames per output frame. request_frames: size of the first input request.
    SincResampler(double ratio, int request_frames, Input *input);

    void Resample(int frames, float *dest);
    void SetRatio(double ratio);
    // Sets the ratio for a few frames without reshaping the filter (priming after a flush).
    void SetRatioKeepKernel(double ratio) { ratio_ = ratio; }
    double ratio() const { return ratio_; }
    // Forgets the input history; the next Resample primes the buffer again.
    void Flush();
    // A fresh resampler at `ratio` in the same storage (no allocation).
    void Reinitialize(double ratio);

private:
    void BuildKernel();
    void UpdateRegions(bool second_load);

    double ratio_;
    double kernel_scale_ = 0;  // sinc scale the kernel was built for
    const int request_frames_;
    Input *input_;
    double virtual_index_ = 0;
    bool primed_ = false;
    int block_size_ = 0;
    std::unique_ptr<float[]> kernel_;      // (kOffsets + 1) × kKernelSize
    // For each offset, its phase and the next one interleaved in runs of four taps, so that one
    // wide load holds the same taps of both phases.
    std::unique_ptr<float[]> phase_pairs_;  // kOffsets × 2 × kKernelSize
    std::unique_ptr<float[]> pre_sinc_;
    std::unique_ptr<float[]> window_;
    std::unique_ptr<float[]> buffer_;      // request_frames + kKernelSize
    float *r0_, *r1_, *r2_, *r3_, *r4_;
};

}  // namespace dap
