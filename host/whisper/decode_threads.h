// The thread count of one Whisper decode.
#pragma once

namespace rozi::whisper_host {

// The CPUs this process may use now (affinity mask and cgroup quota), at most 4: more threads than
// usable CPUs make the decode crawl.
int decodeThreads();

}  // namespace rozi::whisper_host
