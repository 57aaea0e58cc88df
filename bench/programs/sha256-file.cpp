// Prints the SHA-256 of a file as the update checker and the installer compute it
// (SignedUpdateChecker::sha256Hex), followed by the file's name, like `sha256sum`.
//   sha256-file FILE
#include <cstdio>
#include <exception>

#include "core/update/SignedUpdateChecker.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sha256-file FILE\n");
        return 2;
    }
    try {
        std::printf("%s  %s\n", vintrel::SignedUpdateChecker::sha256Hex(argv[1]).c_str(), argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sha256-file: %s\n", error.what());
        return 1;
    }
    return 0;
}
