#pragma once

#include <cstddef>
#include <filesystem>

namespace vintrel::test {

// How many entries a folder holds directly; 0 when it does not exist.
inline std::size_t entryCount(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) return 0;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

}  // namespace vintrel::test
