#pragma once

#include <filesystem>
#include <mutex>

#include "core/platform/UserDefaults.h"

namespace vintrel {

// UserDefaults kept in one JSON file (mode 0600): {"key": {"data": "<base64>"}, ...}.
// Every write replaces the whole file atomically (temporary file, fsync, rename, directory fsync)
// under an advisory lock, so readers in any process see either the old or the new document.
// A missing, corrupt or unreadable file reads as empty and never throws.
class FileUserDefaults final : public UserDefaults {
public:
    explicit FileUserDefaults(std::filesystem::path file);

    // The store at Paths::userDefaultsFile().
    static FileUserDefaults standard();

    std::optional<Bytes> data(const std::string& key) const override;
    void setData(const std::string& key, const Bytes& value) override;
    void removeObject(const std::string& key) override;

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    template <typename Change>
    void modify(Change&& change);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

}  // namespace vintrel
