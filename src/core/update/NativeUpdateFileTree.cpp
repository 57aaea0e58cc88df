#include "core/update/NativeUpdateFileTree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/platform/Error.h"
#include "core/platform/Unicode.h"
#include "core/update/NativeUpdateSecurityError.h"

namespace vintrel {
namespace {

struct stat attributesOf(const std::filesystem::path& url) {
    struct stat status {};
    if (::lstat(url.c_str(), &status) != 0) {
        throw SystemError::fromErrno(errno, "Could not read the attributes of " + url.string());
    }
    return status;
}

}  // namespace

bool directoryExistsWithoutFollowingSymbolicLink(const std::filesystem::path& url) {
    return S_ISDIR(attributesOf(url).st_mode);
}

bool regularFileExistsWithoutFollowingSymbolicLink(const std::filesystem::path& url) {
    return S_ISREG(attributesOf(url).st_mode);
}

bool isSafePathComponent(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    if (text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos) return false;
    if (!unicode::isValidUtf8(text)) return false;
    const auto all = unicode::scalars(text);
    return std::none_of(all.begin(), all.end(), unicode::isControlOrFormat);
}

void rejectLinksAndSpecialFiles(const std::filesystem::path& root) {
    using Code = NativeUpdateSecurityError::Code;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(root, error);
    if (error) throw NativeUpdateSecurityError(Code::invalidApplicationBundle);
    for (const std::filesystem::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) break;
        const auto status = attributesOf(walk->path());
        if (S_ISDIR(status.st_mode)) continue;
        if (!S_ISREG(status.st_mode) || status.st_nlink != 1) {
            throw NativeUpdateSecurityError(Code::archiveContainsLinkOrSpecialFile);
        }
    }
    if (error) throw NativeUpdateSecurityError(Code::invalidApplicationBundle);
}

}  // namespace vintrel
