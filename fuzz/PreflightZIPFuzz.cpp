// libFuzzer target: the update ZIP pre-check, with everything it approves, on an in-memory archive
// written to a temporary file.
// Any input must end in a bundle name or a NativeUpdateSecurityError, never a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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
        // one bundle, keeps every member under it or the resource-fork folder, and caps file sizes.
        const auto approved = vintrel::DittoNativeUpdateArchiveExtractor::approveZIP(path);
        const auto& name = approved.bundleName;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".app") != 0) std::abort();
        for (const auto& member : approved.members) {
            const auto top = member.path.substr(0, member.path.find('/'));
            if (top != name && top != "__MACOSX") std::abort();
            if (!member.isDirectory && member.size > approved.largestFileBytes) std::abort();
        }
    } catch (const vintrel::NativeUpdateSecurityError&) {
    }
    return 0;
}
