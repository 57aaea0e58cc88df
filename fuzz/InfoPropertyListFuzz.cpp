// libFuzzer target: the property list of a downloaded candidate bundle (its Info.plist), in the
// XML or the binary form, and the lookups the installer makes in it.
#include <cstdint>
#include <cstdlib>

#include "core/platform/Error.h"
#include "core/platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vintrel;
    const Bytes bytes(data, data + size);
    try {
        const auto list = PropertyList::parse(bytes);
        const bool dictionary = list.isDictionary();
        for (const char* key : {"CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleExecutable", ""}) {
            // Only a dictionary has strings under keys.
            if (list.string(key) && !dictionary) std::abort();
        }
    } catch (const SystemError&) {
    }
    return 0;
}
