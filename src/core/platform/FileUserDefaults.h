#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "core/platform/UserDefaults.h"

namespace vintrel {

// UserDefaults kept in one JSON file (mode 0600): {"key": {"data": "<base64>"}, ...}.
// Every write replaces the whole file atomically (temporary file, fsync, rename, directory fsync)
// under an advisory lock, so readers in any process see either the old or the new document.
// A missing, corrupt or unreadable file reads as empty and never throws. Before the first write over
// a file that exists but could not be read or parsed, that file is moved aside to
// "<file>.unreadable-<UTC time>" (mode 0600) and reported, so no setting is ever lost to a save.
// A symbolic link is followed: a save replaces the regular file it leads to, keeping the link; a
// link that leads to anything else (or nowhere) is moved aside itself.
class FileUserDefaults final : public UserDefaults {
public:
    // Receives one line of text for the operator; the default writes it to standard error.
    using Report = std::function<void(const std::string&)>;

    explicit FileUserDefaults(std::filesystem::path file, Report report = {});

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
    Report report_;
    mutable std::mutex mutex_;
};

}  // namespace vintrel
