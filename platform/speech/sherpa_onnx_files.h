#pragma once

// The files the sherpa-onnx library brings into the process: itself and the ONNX runtime beside it.
#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace rozi::speech {

namespace sherpa_onnx_files_detail {

// The ONNX runtime the library loads beside itself.
inline constexpr const char *kRuntimeLibraryPrefix = "libonnxruntime.so";

inline std::string realPath(const char *path) {
    char real[PATH_MAX];
    return path && ::realpath(path, real) ? std::string(real) : std::string();
}

}  // namespace sherpa_onnx_files_detail

// The real paths of the library opened as `handle` (dlopen) and of the ONNX runtime loaded in
// the process, as /proc lists their mappings. Inline: the program and the App library each use it
// beside the detector and the separation they hold.
inline std::vector<std::string> sherpaOnnxLoadedFiles(void *handle) {
    using namespace sherpa_onnx_files_detail;
    std::vector<std::string> files;
    link_map *library = nullptr;
    if (handle && ::dlinfo(handle, RTLD_DI_LINKMAP, &library) == 0 && library)
        if (std::string path = realPath(library->l_name); !path.empty()) files.push_back(std::move(path));
    ::dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            const size_t slash = name.rfind('/');
            if (name.compare(slash == std::string::npos ? 0 : slash + 1, std::strlen(kRuntimeLibraryPrefix),
                             kRuntimeLibraryPrefix) == 0)
                if (std::string path = realPath(name.c_str()); !path.empty())
                    static_cast<std::vector<std::string> *>(out)->push_back(std::move(path));
            return 0;
        },
        &files);
    return files;
}

}  // namespace rozi::speech
