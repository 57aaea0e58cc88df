#include "core/platform/FileUserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/platform/AtomicFile.h"
#include "core/platform/Base64.h"
#include "core/platform/Error.h"
#include "core/platform/Paths.h"

namespace vintrel {

namespace {

constexpr std::size_t kMaximumFileBytes = 16 * 1024 * 1024;

nlohmann::json readDocument(const std::filesystem::path& file) {
    const auto bytes = atomic_file::readRegularFile(file, kMaximumFileBytes);
    if (!bytes) return nlohmann::json::object();
    auto document = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return nlohmann::json::object();
    return document;
}

// Serialises writers across processes; readers never need it because every write is a rename.
class WriterLock {
public:
    explicit WriterLock(const std::filesystem::path& file) {
        const auto lockPath = file.string() + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) throw SystemError::fromErrno(errno, "Could not open " + lockPath);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(fd_);
                throw SystemError::fromErrno(error, "Could not lock " + lockPath);
            }
        }
    }
    ~WriterLock() { ::close(fd_); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

FileUserDefaults FileUserDefaults::standard() { return FileUserDefaults(Paths::userDefaultsFile()); }

std::optional<Bytes> FileUserDefaults::data(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto document = readDocument(file_);
    const auto entry = document.find(key);
    if (entry == document.end() || !entry->is_object()) return std::nullopt;
    const auto value = entry->find("data");
    if (value == entry->end() || !value->is_string()) return std::nullopt;
    return base64::decode(value->get_ref<const std::string&>());
}

template <typename Change>
void FileUserDefaults::modify(Change&& change) {
    std::lock_guard lock(mutex_);
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) throw SystemError("errno", error.value(), "Could not create " + file_.parent_path().string() + ": " + error.message());
    WriterLock writerLock(file_);
    auto document = readDocument(file_);
    change(document);
    const auto text = document.dump();
    atomic_file::write(file_, Bytes(text.begin(), text.end()), 0600);
}

void FileUserDefaults::setData(const std::string& key, const Bytes& value) {
    modify([&](nlohmann::json& document) { document[key] = {{"data", base64::encode(value)}}; });
}

void FileUserDefaults::removeObject(const std::string& key) {
    modify([&](nlohmann::json& document) { document.erase(key); });
}

}  // namespace vintrel
