/*
 * Downloads one update artifact into a fresh private folder, enforcing a byte ceiling as data
 * arrives. downloadArtifact gives the HTTP client a handler whose head callback checks the
 * response and its declared size, then creates the folder and opens the file exclusively. Its data
 * callback checks the ceiling and appends through ArtifactFile's buffer. Errors raised in
 * callbacks are recorded and rethrown once the stream returns, and any error removes the
 * per-download folder.
 */
#include "core/update/UpdateArtifactDownloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "core/platform/AsciiText.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Error.h"
#include "core/platform/Paths.h"
#include "core/platform/PrivateFiles.h"
#include "core/platform/Uuid.h"
#include "core/update/UpdateCheckError.h"
#include "core/update/UpdateTransfer.h"

namespace vintrel {

namespace {

using Code = UpdateCheckError::Code;

// A random (version 4) UUID in its standard text form, which is upper-case.
std::string newUuidText() {
    std::string text = uuid::generateLowercase();
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Requires a directory, not a link, owned by this user, and gives it mode 0700; creates it when missing.
void requirePrivateDirectory(const std::filesystem::path& folder) {
    // Any outcome other than madePrivate is a refusal, reported as an EPERM SystemError naming the
    // folder.
    if (private_files::ensurePrivateDirectory(folder) != private_files::DirectoryOutcome::madePrivate) {
        throw SystemError("errno", EPERM, folder.string() + " is not a folder owned by this user");
    }
}

std::string percentDecoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a complete escape decodes: "%41" becomes 'A' (4*16+1 = 65), while "%zz" or a
        // trailing "%4" is kept as written. A decoded "%2F" yields '/', which fileNameFor then
        // rejects.
        if (text[i] == '%' && i + 2 < text.size() && ascii::isHexDigit(text[i + 1]) && ascii::isHexDigit(text[i + 2])) {
            decoded += static_cast<char>(ascii::hexDigitValue(text[i + 1]) * 16 + ascii::hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The open artifact file and its buffered writes.
class ArtifactFile {
public:
    ArtifactFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {
        buffer_.reserve(UpdateArtifactDownloader::kWriteBufferBytes);
    }
    ~ArtifactFile() { closeIgnoringErrors(); }
    ArtifactFile(const ArtifactFile&) = delete;
    ArtifactFile& operator=(const ArtifactFile&) = delete;

    void append(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            // Takes at most the buffer's free space, so the buffer never grows past
            // kWriteBufferBytes and flushes exactly when full. For example, a 70000-byte append to
            // an empty buffer writes 65536 bytes and leaves 4464 buffered.
            const std::size_t take = std::min(size, UpdateArtifactDownloader::kWriteBufferBytes - buffer_.size());
            buffer_.insert(buffer_.end(), data, data + take);
            data += take;
            size -= take;
            if (buffer_.size() == UpdateArtifactDownloader::kWriteBufferBytes) flushBuffer();
        }
    }

    // Writes what is buffered, syncs the file to stable storage and closes it.
    void finish() {
        flushBuffer();
        if (::fsync(fd_) != 0) throw SystemError::fromErrno(errno, "Could not sync " + path_.string());
        // fd_ is cleared before close so the destructor never closes the descriptor again, even
        // when close reports an error.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw SystemError::fromErrno(errno, "Could not close " + path_.string());
    }

    void closeIgnoringErrors() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    void flushBuffer() {
        if (const int error = atomic_file::writeAll(fd_, buffer_.data(), buffer_.size())) {
            throw SystemError::fromErrno(error, "Could not write " + path_.string());
        }
        buffer_.clear();
    }

    std::filesystem::path path_;
    int fd_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace

std::filesystem::path UpdateArtifactDownloader::downloadsFolder(const std::filesystem::path& temporaryDirectory) {
    return temporaryDirectory / kUpdatesFolderName;
}

bool UpdateArtifactDownloader::isDownloadFolderName(std::string_view name) { return uuid::lowercased(name).has_value(); }

UpdateArtifactDownloader::UpdateArtifactDownloader(std::shared_ptr<HttpClient> session,
                                                   std::function<std::filesystem::path()> temporaryDirectory)
    : session_(std::move(session)),
      temporaryDirectory_(temporaryDirectory ? std::move(temporaryDirectory) : Paths::privateTemporaryDirectory) {}

std::string UpdateArtifactDownloader::fileNameFor(const std::string& finalURL) {
    const auto url = Url::parse(finalURL);
    std::string path = url ? url->path() : std::string();
    while (!path.empty() && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    const std::string name = percentDecoded(slash == std::string::npos ? path : path.substr(slash + 1));
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return kFallbackFileName;
    }
    return name;
}

std::filesystem::path UpdateArtifactDownloader::downloadArtifact(const Url& url, std::int64_t maximumBytes) {
    const HttpRequest request = update_transfer::request(url, "application/octet-stream", kStallLimit, kTransferLimit);
    // A non-positive maximum makes the ceiling 0, so any declared length above zero and any
    // non-empty chunk is refused as too large.
    const std::uint64_t ceiling = maximumBytes > 0 ? static_cast<std::uint64_t>(maximumBytes) : 0;

    std::filesystem::path downloadFolder;
    std::filesystem::path filePath;
    std::unique_ptr<ArtifactFile> file;
    std::uint64_t received = 0;

    update_transfer::StreamFailure failure;
    HttpStreamHandler handler;
    handler.onHead = [&](const HttpResponseHead& head) {
        return failure.guard([&] {
            if (!update_transfer::isAcceptableResponse(head)) throw UpdateCheckError(Code::artifactUnreachable);
            if (head.expectedContentLength && *head.expectedContentLength > ceiling) {
                throw UpdateCheckError(Code::artifactTooLarge);
            }
            const auto updates = downloadsFolder(temporaryDirectory_());
            requirePrivateDirectory(updates);
            const auto folder = updates / newUuidText();
            // A new folder of our own: never one that already exists.
            if (::mkdir(folder.c_str(), 0700) != 0) throw SystemError::fromErrno(errno, "Could not create " + folder.string());
            downloadFolder = folder;
            // The artifact is flushed when it is complete; so is its folder's entry.
            atomic_file::syncDirectory(updates);
            requirePrivateDirectory(folder);

            filePath = folder / fileNameFor(head.finalUrl);
            // O_EXCL with O_NOFOLLOW refuses an existing file or a link at the name, and any open
            // failure is reported as artifactUnreachable.
            const int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) throw UpdateCheckError(Code::artifactUnreachable);
            // The file object owns the descriptor before fchmod, so a failing fchmod still has it
            // closed by the cleanup below. fchmod sets exactly 0600, since the open mode is
            // narrowed by the umask.
            file = std::make_unique<ArtifactFile>(filePath, fd);
            if (::fchmod(fd, 0600) != 0) throw SystemError::fromErrno(errno, "Could not protect " + filePath.string());
        });
    };
    handler.onData = [&](const std::uint8_t* data, std::size_t size) {
        return failure.guard([&] {
            // Never accept, let alone write, a byte past the ceiling.
            if (size > ceiling - received) throw UpdateCheckError(Code::artifactTooLarge);
            if (!file) throw UpdateCheckError(Code::artifactUnreachable);
            received += size;
            file->append(data, size);
        });
    };

    try {
        const HttpResponseHead head = failure.run([&] { return session_->stream(request, handler); });
        // A client that answered without handing over its head gets the same checks now.
        if (!file && !handler.onHead(head)) failure.rethrowIfFailed();
        file->finish();
        return filePath;
    } catch (...) {
        // The file is closed before removal so no descriptor stays open on the deleted file.
        // Removal errors are ignored so that the original exception is the one rethrown.
        if (file) file->closeIgnoringErrors();
        if (!downloadFolder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(downloadFolder, ignored);
        }
        throw;
    }
}

}  // namespace vintrel
