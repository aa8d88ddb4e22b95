#pragma once

// The files the sherpa-onnx library brings into the process: itself and the ONNX runtime beside it.
#include <string>
#include <vector>

namespace rozi::speech {

// The real paths of the library opened as `handle` (dlopen) and of the ONNX runtime loaded in
// the process, as /proc lists their mappings.
std::vector<std::string> sherpaOnnxLoadedFiles(void *handle);

}  // namespace rozi::speech
