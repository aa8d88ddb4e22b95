/*
 * Finds the on-disk paths of an opened library and of the ONNX runtime objects mapped in the
 * process, by asking the loader first for the handle's link map and then for its list of loaded
 * objects.
 */
#include "sherpa_onnx_files.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace rozi::speech {

namespace {

// The ONNX runtime the library loads beside itself.
constexpr const char *kRuntimeLibraryPrefix = "libonnxruntime.so";

// Null and a path that does not resolve both give an empty string, which the callers drop.
std::string realPath(const char *path) {
    char real[PATH_MAX];
    return path && ::realpath(path, real) ? std::string(real) : std::string();
}

}  // namespace

std::vector<std::string> sherpaOnnxLoadedFiles(void *handle) {
    std::vector<std::string> files;
    link_map *library = nullptr;
    if (handle && ::dlinfo(handle, RTLD_DI_LINKMAP, &library) == 0 && library)
        if (std::string path = realPath(library->l_name); !path.empty()) files.push_back(std::move(path));
    ::dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            const size_t slash = name.rfind('/');
            // Only the last path component is compared, as a prefix, so /opt/x/libonnxruntime.so.1
            // matches too.
            if (name.compare(slash == std::string::npos ? 0 : slash + 1, std::strlen(kRuntimeLibraryPrefix),
                             kRuntimeLibraryPrefix) == 0)
                if (std::string path = realPath(name.c_str()); !path.empty())
                    static_cast<std::vector<std::string> *>(out)->push_back(std::move(path));
            // Zero continues the walk; another value would end it here.
            return 0;
        },
        &files);
    return files;
}

}  // namespace rozi::speech
