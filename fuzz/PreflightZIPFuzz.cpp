// libFuzzer target: the update ZIP pre-check, with everything it approves, on an in-memory archive
// written to a temporary file.
// Any input must end in a bundle name or a NativeUpdateSecurityError, never a crash or a hang; a
// refusal's description, which may name members, is one line of valid UTF-8.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "core/platform/Unicode.h"
#include "core/update/DittoNativeUpdateArchiveExtractor.h"
#include "core/update/NativeUpdateSecurityError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        std::string pattern = "/tmp/preflight-fuzz-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) std::abort();
        ::close(fd);
        return pattern;
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    try {
        // The whole approval, the coverage of the file by its records included: whatever passes names
        // one bundle, keeps every member under it or the resource-fork folder, and caps file sizes;
        // every member is spelled as the archiver writes it (composed) and no two of them are one
        // name to a case-insensitive, normalising file system.
        const auto approved = vintrel::DittoNativeUpdateArchiveExtractor::approveZIP(path);
        std::set<std::string> keys;
        const auto& name = approved.bundleName;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".app") != 0) std::abort();
        for (const auto& member : approved.members) {
            const auto top = member.path.substr(0, member.path.find('/'));
            if (top != name && top != "__MACOSX") std::abort();
            if (!member.isDirectory && member.size > approved.largestFileBytes) std::abort();
            if (!vintrel::unicode::isNfc(member.path)) std::abort();
            if (!keys.insert(vintrel::unicode::caselessKey(member.path)).second) std::abort();
        }
    } catch (const vintrel::NativeUpdateSecurityError& refusal) {
        const auto description = refusal.localizedDescription();
        if (!vintrel::unicode::isValidUtf8(description)) std::abort();
        for (const char c : description) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
        }
    }
    return 0;
}
