/*
 * Loads property lists through libplist. readFile reads a regular file into memory, with a 16 MiB
 * limit, and hands the bytes to parse. parse builds the tree once and keeps it in a shared_ptr
 * whose deleter calls plist_free, so copies of a PropertyList share one tree, which the accessors
 * only read.
 */
#include "core/platform/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "core/platform/Error.h"

namespace vintrel {

namespace {

constexpr std::size_t kMaximumFileSize = 16 * 1024 * 1024;

}  // namespace

PropertyList PropertyList::parse(const Bytes& bytes) {
    // plist_from_memory takes a 32-bit length, so larger input is refused here rather than cut
    // short by the cast.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw SystemError("plist", EINVAL, "The data is not a property list.");
    }
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    if (root == nullptr) throw SystemError("plist", EINVAL, "The data is not a property list.");
    return PropertyList(std::shared_ptr<void>(root, [](void* node) { plist_free(static_cast<plist_t>(node)); }));
}

PropertyList PropertyList::readFile(const std::filesystem::path& path) {
    // O_NONBLOCK keeps open from hanging on a FIFO, which the S_ISREG test then refuses with
    // EINVAL.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw SystemError::fromErrno(errno, "Could not open " + path.string());
    Bytes bytes;
    // The failing errno is kept in failure, so close runs on every path before anything is thrown.
    int failure = 0;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failure = errno;
    } else if (!S_ISREG(info.st_mode)) {
        failure = EINVAL;
    } else if (static_cast<unsigned long long>(info.st_size) > kMaximumFileSize) {
        failure = EFBIG;
    } else {
        std::uint8_t buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failure = errno;
                break;
            }
            if (n == 0) break;
            // The size is checked again during the read because the file may grow after fstat;
            // going past 16 MiB ends the read with EFBIG.
            if (bytes.size() + static_cast<std::size_t>(n) > kMaximumFileSize) {
                failure = EFBIG;
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
    }
    ::close(fd);
    if (failure != 0) throw SystemError::fromErrno(failure, "Could not read " + path.string());
    return parse(bytes);
}

bool PropertyList::isDictionary() const {
    return plist_get_node_type(static_cast<plist_t>(root_.get())) == PLIST_DICT;
}

std::optional<std::string> PropertyList::string(const std::string& key) const {
    if (!isDictionary()) return std::nullopt;
    plist_t item = plist_dict_get_item(static_cast<plist_t>(root_.get()), key.c_str());
    if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
    // The length comes from libplist rather than from a terminating zero, so a string that holds
    // zero bytes is copied whole.
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(item, &length);
    if (text == nullptr) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace vintrel
