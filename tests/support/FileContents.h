#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/platform/Error.h"
#include "core/platform/UserDefaults.h"

// Bytes and texts of files, and their modes, as the tests compare them. Shared here rather than
// redefined per test file: the suites compile their files in batches, where two files' helpers
// of one name would collide.
namespace vintrel::test {

// The bytes of a text, unchanged.
inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The text of some bytes, unchanged.
inline std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A file's bytes; empty when it cannot be opened.
inline Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file's text; empty when it cannot be opened.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes text as the whole of a file, making its folder first when it is missing.
inline void writeText(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The permission bits of path itself (a link is not followed); throws SystemError when it cannot
// be examined, which fails the test that asked.
inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw SystemError::fromErrno(errno, "lstat " + path.string());
    return info.st_mode & 07777;
}

}  // namespace vintrel::test
