#pragma once

// Emits `words` 32-bit words of read-only data, each holding its own index, under the symbol
// `name`, 64 kB aligned so that the kernel's read-ahead of mapped pages stays inside each aligned
// half of it.
#define ROZI_FIXTURE_PAGES(name, words)                                                                        \
    asm(".pushsection .rodata." #name ",\"a\"\n.balign 65536\n.globl " #name "\n.type " #name ",@object\n" #name \
        ":\n.set rozi_fixture_word, 0\n.rept " #words "\n.long rozi_fixture_word\n"                              \
        ".set rozi_fixture_word, rozi_fixture_word + 1\n.endr\n.size " #name ", " #words " * 4\n"                \
        ".balign 65536\n.popsection\n")
