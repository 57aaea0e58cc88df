// The floor of the seal verification: SHA-256 of every regular file under each folder given, in one
// process (OpenSSL's EVP, 1 MiB reads), like a verifier that only hashes. Prints the file count.
//   sha256-tree FOLDER...
#include <cstdio>

#include "FloorWork.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sha256-tree FOLDER...\n");
        return 2;
    }
    std::uint64_t files = 0;
    unsigned mix = 0;
    for (int i = 1; i < argc; ++i) {
        const auto digest = floorwork::sha256Tree(argv[i]);
        files += digest.files;
        mix ^= digest.mix;
    }
    std::printf("%llu files hashed (%02x)\n", static_cast<unsigned long long>(files), mix);
    return 0;
}
