#pragma once

// What the process keeps resident of a mapped file, read from /proc/self/smaps.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

// The resident kB of every mapping of a file whose name holds `name`.
inline long residentKbOf(const char *name) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inFile = false;
    long kb = 0;
    while (std::getline(smaps, line)) {
        long rss = 0;
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' '))
            inFile = line.find(name) != std::string::npos;
        else if (inFile && std::sscanf(line.c_str(), "Rss: %ld kB", &rss) == 1)
            kb += rss;
    }
    return kb;
}
