/*
 * Checks a release identity. The bundle identifier must equal the application's own, and the team
 * identifier must be exactly ten uppercase ASCII letters or digits. The designated requirement
 * must be 1 to 4096 bytes of valid UTF-8 with no control or format characters. validated returns a
 * copy on success, so a caller can chain it.
 */
#include "core/update/NativeAppReleaseIdentity.h"

#include <algorithm>

#include "core/platform/BundleLayout.h"
#include "core/platform/Unicode.h"
#include "core/update/NativeUpdateSecurityError.h"

namespace vintrel {
namespace {

constexpr std::size_t kMaximumRequirementBytes = 4096;

bool isTeamIdentifier(const std::string& text) {
    return text.size() == 10 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

bool isRequirementText(const std::string& text) {
    // The byte limit is checked before decoding, so oversized text is refused without being
    // scanned.
    if (text.empty() || text.size() > kMaximumRequirementBytes || !unicode::isValidUtf8(text)) return false;
    const auto all = unicode::scalars(text);
    return std::none_of(all.begin(), all.end(), unicode::isControlOrFormat);
}

}  // namespace

NativeAppReleaseIdentity NativeAppReleaseIdentity::validated() const {
    if (bundleIdentifier != BundleLayout::bundleIdentifier || !isTeamIdentifier(teamIdentifier) ||
        !isRequirementText(designatedRequirement)) {
        throw NativeUpdateSecurityError(NativeUpdateSecurityError::Code::invalidReleaseIdentity);
    }
    return *this;
}

}  // namespace vintrel
