#include "core/platform/FileUserDefaults.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/platform/AtomicFile.h"
#include "core/platform/Base64.h"
#include "core/platform/BoundedJson.h"
#include "core/platform/Error.h"
#include "core/platform/ExclusiveFileLock.h"
#include "core/platform/Paths.h"

namespace vintrel {

namespace {

constexpr std::size_t kMaximumFileBytes = 16 * 1024 * 1024;

// What a read found at the settings path.
struct LoadedDocument {
    enum class State { absent, readable, unreadable };
    State state = State::absent;
    nlohmann::json document = nlohmann::json::object();
    // The regular file that holds the settings: the path itself, or where its symbolic link leads.
    std::filesystem::path target;
    // What to move aside before a write when unreadable: the unreadable file, or a link to nowhere
    // or to something that is not a regular file.
    std::filesystem::path unreadable;
};

LoadedDocument loadDocument(const std::filesystem::path& file) {
    using State = LoadedDocument::State;
    LoadedDocument loaded;
    loaded.target = file;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            loaded.state = State::unreadable;
            loaded.unreadable = file;
        }
        return loaded;
    }
    // A folder in the file's place is left alone: writes fail until the operator moves it.
    if (S_ISDIR(info.st_mode)) return loaded;
    loaded.state = State::unreadable;
    loaded.unreadable = file;
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const auto target = std::filesystem::canonical(file, error);
        struct stat targetInfo {};
        if (error || ::stat(target.c_str(), &targetInfo) != 0 || !S_ISREG(targetInfo.st_mode)) return loaded;
        loaded.target = target;
        loaded.unreadable = target;
    }
    const auto bytes = atomic_file::readRegularFile(loaded.target, kMaximumFileBytes);
    if (!bytes) return loaded;
    // An empty file holds nothing that a write could lose.
    auto document = bytes->empty() ? nlohmann::json::object()
                                   : bounded_json::parse(*bytes);
    if (!document.is_object()) return loaded;
    loaded.state = State::readable;
    loaded.unreadable.clear();
    loaded.document = std::move(document);
    return loaded;
}

std::string utcTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Renames path to "<path>.unreadable-<time>" (with "-<n>" after it when that name is taken) and
// makes it private unless it is a link; returns the new path. Throws SystemError.
std::filesystem::path moveAside(const std::filesystem::path& path) {
    const std::string stem = path.string() + ".unreadable-" + utcTimeStamp();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string aside = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) continue;
            if (errno != EINVAL) throw SystemError::fromErrno(errno, "Could not move " + path.string() + " aside");
            // A file system without no-replace renames: writers hold the lock, so look, then rename.
            struct stat existing {};
            if (::lstat(aside.c_str(), &existing) == 0) continue;
            if (::rename(path.c_str(), aside.c_str()) != 0) {
                throw SystemError::fromErrno(errno, "Could not move " + path.string() + " aside");
            }
        }
        // Links have no mode of their own; the file of another user may refuse (it stays as it was).
        [[maybe_unused]] const int ignored = ::fchmodat(AT_FDCWD, aside.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
        return aside;
    }
    throw SystemError("errno", EEXIST, "Could not move " + path.string() + " aside: too many earlier copies");
}

void reportToStandardError(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file, Report report)
    : file_(std::move(file)), report_(report ? std::move(report) : Report(reportToStandardError)) {}

FileUserDefaults FileUserDefaults::standard() { return FileUserDefaults(Paths::userDefaultsFile()); }

std::optional<Bytes> FileUserDefaults::data(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto document = loadDocument(file_).document;
    const auto entry = document.find(key);
    if (entry == document.end() || !entry->is_object()) return std::nullopt;
    const auto value = entry->find("data");
    if (value == entry->end() || !value->is_string()) return std::nullopt;
    return base64::decode(value->get_ref<const std::string&>());
}

template <typename Change>
void FileUserDefaults::modify(Change&& change) {
    std::lock_guard lock(mutex_);
    atomic_file::createDirectories(file_.parent_path(), 0700);
    // Serialises writers across processes; readers never need it because every write is a rename.
    const ExclusiveFileLock writerLock(file_.string() + ".lock", 0600);
    auto loaded = loadDocument(file_);
    if (loaded.state == LoadedDocument::State::unreadable) {
        const auto aside = moveAside(loaded.unreadable);
        report_("Vintrel Host: the settings file " + loaded.unreadable.string() +
                " could not be read; it was moved to " + aside.string() + " and new settings were started.");
    }
    change(loaded.document);
    // Through a link the regular file it leads to is replaced in its own folder: the link stays.
    const auto text = loaded.document.dump();
    atomic_file::write(loaded.target, Bytes(text.begin(), text.end()), 0600);
}

void FileUserDefaults::setData(const std::string& key, const Bytes& value) {
    modify([&](nlohmann::json& document) { document[key] = {{"data", base64::encode(value)}}; });
}

void FileUserDefaults::removeObject(const std::string& key) {
    modify([&](nlohmann::json& document) { document.erase(key); });
}

}  // namespace vintrel
