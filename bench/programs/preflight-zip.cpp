// Runs the update ZIP pre-check on one archive and prints the bundle it approved, as a whole
// program, so that it can be timed against `zipinfo -1` started the same way.
//   preflight-zip ARCHIVE
#include <cstdio>
#include <exception>

#include "core/update/DittoNativeUpdateArchiveExtractor.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: preflight-zip ARCHIVE\n");
        return 2;
    }
    try {
        const auto approved = vintrel::DittoNativeUpdateArchiveExtractor::approveZIP(argv[1]);
        std::printf("%s: %zu members\n", approved.bundleName.c_str(), approved.members.size());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "preflight-zip: %s\n", error.what());
        return 1;
    }
    return 0;
}
