#include "core/update/NativeUpdateInstallPaths.h"

#include <algorithm>

#include "core/platform/Paths.h"
#include "core/platform/PrivateFiles.h"
#include "core/platform/PropertyList.h"
#include "core/update/NativeUpdateInstallerTypes.h"

namespace vintrel {

namespace {

constexpr const char* kBundleIdentifier = "com.vintrel.host";

// TEMPORARY until the shared SemanticVersion type is merged: the ASCII form of the version grammar.
bool isSemanticVersionText(const std::string& text) {
    const auto identifiers = [](const std::string& part, bool forbidLeadingZero) {
        if (part.empty()) return false;
        std::size_t start = 0;
        while (start <= part.size()) {
            const auto end = std::min(part.find('.', start), part.size());
            const auto piece = part.substr(start, end - start);
            if (piece.empty()) return false;
            bool numeric = true;
            for (char c : piece) {
                const bool digit = c >= '0' && c <= '9';
                const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                if (!digit && !letter && c != '-') return false;
                numeric = numeric && digit;
            }
            if (forbidLeadingZero && numeric && piece.size() > 1 && piece[0] == '0') return false;
            start = end + 1;
        }
        return true;
    };
    const auto plus = text.find('+');
    const auto main = text.substr(0, plus);
    if (plus != std::string::npos && !identifiers(text.substr(plus + 1), false)) return false;
    const auto hyphen = main.find('-');
    const auto core = main.substr(0, hyphen);
    if (hyphen != std::string::npos && !identifiers(main.substr(hyphen + 1), true)) return false;
    int pieces = 0;
    std::size_t start = 0;
    while (start <= core.size()) {
        const auto end = std::min(core.find('.', start), core.size());
        const auto piece = core.substr(start, end - start);
        if (piece.empty() || piece.size() > 18 || (piece.size() > 1 && piece[0] == '0')) return false;
        for (char c : piece) {
            if (c < '0' || c > '9') return false;
        }
        ++pieces;
        start = end + 1;
    }
    return pieces == 3;
}

[[noreturn]] void invalidMetadata() {
    throw NativeUpdateInstallerError(NativeUpdateInstallerError::Code::invalidApplicationMetadata);
}

// The bundle's Info.plist once it is a dictionary naming the host's identifier.
PropertyList hostInfoPropertyList(const std::filesystem::path& appURL) {
    const auto list = PropertyList::readFile(appURL / "Contents" / "Info.plist");
    if (!list.isDictionary() || list.string("CFBundleIdentifier") != kBundleIdentifier) invalidMetadata();
    return list;
}

}  // namespace

std::filesystem::path NativeUpdateInstallPaths::defaultStateDirectory() {
    // The data home always has a value (it falls back to the home folder), so the platform's
    // "no Application Support folder" branch cannot arise here.
    return (Paths::dataHome() / kBundleIdentifier / "NativeUpdates").lexically_normal();
}

std::filesystem::path NativeUpdateInstallPaths::defaultLedgerURL() {
    return defaultStateDirectory() / "version-floor.jsonl";
}

std::filesystem::path NativeUpdateInstallPaths::defaultJournalURL() {
    return defaultStateDirectory() / "install-journal.json";
}

void ensurePrivateDirectory(const std::filesystem::path& url) {
    if (private_files::ensurePrivateDirectory(url) != private_files::DirectoryOutcome::madePrivate) {
        throw NativeUpdateInstallerError(NativeUpdateInstallerError::Code::invalidStateDirectory);
    }
}

std::string nativeBundleVersion(const std::filesystem::path& appURL) {
    const auto version = hostInfoPropertyList(appURL).string("CFBundleShortVersionString");
    if (!version || !isSemanticVersionText(*version)) invalidMetadata();
    return *version;
}

std::filesystem::path nativeExecutableURL(const std::filesystem::path& appURL) {
    const auto name = hostInfoPropertyList(appURL).string("CFBundleExecutable");
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
        name->find('\\') != std::string::npos) {
        invalidMetadata();
    }
    return appURL / "Contents" / "MacOS" / *name;
}

}  // namespace vintrel
