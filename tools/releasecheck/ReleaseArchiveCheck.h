#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/update/NativeAppReleaseIdentity.h"
#include "core/update/NativeAppReleaseVerifying.h"
#include "core/update/NativeUpdateArchiveExtracting.h"

namespace vintrel::release {

// Checks a release's ZIP as a client's installer stages it, with the installer's own parts: the
// archive pre-check and extraction into an empty private folder, the release verification of the
// extracted bundle, then a durable copy of it as the candidate the installer places and the
// verification of that copy. What a client would refuse is refused here, with the client's reason.
class ReleaseArchiveCheck {
public:
    ReleaseArchiveCheck(std::shared_ptr<const NativeUpdateArchiveExtracting> extractor,
                        std::shared_ptr<const NativeAppReleaseVerifying> verifier, NativeAppReleaseIdentity identity);

    // Checks archive as the release of version, working in a new private folder inside scratchParent
    // that is removed again on every path. Throws the first refusal unchanged (the extractor's and
    // the verifier's errors, SystemError for the file system).
    void check(const std::filesystem::path& archive, const std::string& version,
               const std::filesystem::path& scratchParent) const;

private:
    std::shared_ptr<const NativeUpdateArchiveExtracting> extractor_;
    std::shared_ptr<const NativeAppReleaseVerifying> verifier_;
    NativeAppReleaseIdentity identity_;
};

}  // namespace vintrel::release
