#include "releasecheck/ReleaseArchiveCheck.h"

#include <utility>

#include "core/platform/Uuid.h"
#include "core/update/NativeUpdateFileTree.h"
#include "core/update/NativeUpdateInstallPaths.h"

namespace vintrel::release {

namespace {

namespace fs = std::filesystem;
using Names = NativeUpdateInstallPaths;

// Removes the scratch folder however the check ends; a failure to remove it does not hide the
// check's own answer.
class ScratchFolder {
public:
    explicit ScratchFolder(fs::path path) : path_(std::move(path)) { ensurePrivateDirectory(path_); }
    ~ScratchFolder() {
        try {
            removeTree(path_);
        } catch (...) {
            // Left in the temporary folder; the answer stands.
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

ReleaseArchiveCheck::ReleaseArchiveCheck(std::shared_ptr<const NativeUpdateArchiveExtracting> extractor,
                                         std::shared_ptr<const NativeAppReleaseVerifying> verifier,
                                         NativeAppReleaseIdentity identity)
    : extractor_(std::move(extractor)), verifier_(std::move(verifier)), identity_(std::move(identity)) {}

void ReleaseArchiveCheck::check(const fs::path& archive, const std::string& version,
                                const fs::path& scratchParent) const {
    const auto identity = identity_.validated();
    // The installer's own names and order: a private extraction folder in the state folder, the
    // extracted bundle verified, then copied durably as the candidate and verified again.
    const auto identifier = uuid::generateLowercase();
    const ScratchFolder scratch(scratchParent / ("vintrel-release-check-" + identifier));
    const auto extraction = Names::extractionDirectory(scratch.path(), identifier);
    ensurePrivateDirectory(extraction);
    const auto extracted = extractor_->extractVerifiedShape(archive, extraction);
    verifier_->verify(extracted, version, identity);
    const auto candidate = Names::transactionBundleURL(scratch.path(), identifier, Names::BundleRole::candidate);
    copyTreeDurably(extracted, candidate);
    verifier_->verify(candidate, version, identity);
}

}  // namespace vintrel::release
