#pragma once

#include <filesystem>

namespace vintrel::test {

// A fresh private folder under the system temporary folder, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }
    // The folder wherever a path is asked for.
    operator const std::filesystem::path&() const noexcept { return path_; }  // NOLINT(google-explicit-constructor)

private:
    std::filesystem::path path_;
};

}  // namespace vintrel::test
