// Fixture step: writes the tiny test models into the directory given as the only argument.
#include "tiny_models.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    const std::filesystem::path dir(argv[1]);
    for (const auto *shape : {&rozi::test_models::kTinyChat, &rozi::test_models::kTinyChat16k,
                              &rozi::test_models::kTinyEmbedding, &rozi::test_models::kTinyLongPiece}) {
        if (!rozi::test_models::write_tiny_model(*shape, (dir / shape->fileName).string())) return 1;
    }
    return 0;
}
