// The raw work the benches compare the product with, written plainly on OpenSSL and POSIX, in the
// bench's own process: no process per file, nothing the product's code adds.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace floorwork {

[[noreturn]] inline void die(const std::string& what) {
    std::perror(what.c_str());
    std::exit(1);
}

// SHA-256 of one file with 1 MiB reads into buffer; the digest's first byte (so the work is used).
inline unsigned char sha256File(const std::filesystem::path& file, std::vector<unsigned char>& buffer,
                                EVP_MD_CTX* context) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) die("open " + file.string());
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) die("EVP_DigestInit_ex");
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
        if (got < 0) die("read " + file.string());
        if (got == 0) break;
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    return digest[0];
}

struct TreeDigest {
    std::uint64_t files = 0;
    unsigned char mix = 0;
};

// SHA-256 of every regular file under root, one after the other, in this process.
inline TreeDigest sha256Tree(const std::filesystem::path& root) {
    std::vector<unsigned char> buffer(1 << 20);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    TreeDigest result;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        result.mix ^= sha256File(entry.path(), buffer, context);
        ++result.files;
    }
    EVP_MD_CTX_free(context);
    return result;
}

inline void fsyncPath(const std::filesystem::path& path, int flags) {
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0) die("fsync " + path.string());
    ::close(descriptor);
}

// Copies a tree of folders and regular files, fsyncing every file and every folder it made (what a
// durable copy must flush), the folder holding it last.
inline void copyTreeSynced(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::vector<char>& buffer) {
    if (std::filesystem::is_directory(from)) {
        if (::mkdir(to.c_str(), 0700) != 0) die("mkdir " + to.string());
        for (const auto& entry : std::filesystem::directory_iterator(from)) {
            copyTreeSynced(entry.path(), to / entry.path().filename(), buffer);
        }
        fsyncPath(to, O_RDONLY | O_DIRECTORY);
        return;
    }
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (source < 0 || target < 0) die("copy " + from.string());
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0) die("read " + from.string());
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = ::write(target, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (wrote < 0) die("write " + to.string());
            done += wrote;
        }
    }
    if (::fsync(target) != 0) die("fsync " + to.string());
    ::close(source);
    ::close(target);
}

}  // namespace floorwork
