#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/update/UpdateManifest.h"

namespace vintrel {

// What an update check found: up to date, a verified newer release, or one this system is too old for.
class UpdateCheckOutcome {
public:
    enum class Kind { upToDate, verifiedUpdateAvailable, updateRequiresNewerSystem };

    static UpdateCheckOutcome upToDate(std::string currentVersion) {
        return UpdateCheckOutcome(Kind::upToDate, std::nullopt, std::move(currentVersion), {});
    }
    static UpdateCheckOutcome verifiedUpdateAvailable(UpdateManifest manifest) {
        return UpdateCheckOutcome(Kind::verifiedUpdateAvailable, std::move(manifest), {}, {});
    }
    static UpdateCheckOutcome updateRequiresNewerSystem(UpdateManifest manifest, std::string currentSystemVersion) {
        return UpdateCheckOutcome(Kind::updateRequiresNewerSystem, std::move(manifest), {},
                                  std::move(currentSystemVersion));
    }

    Kind kind() const noexcept { return kind_; }
    // The configured version text (upToDate only).
    const std::string& currentVersion() const noexcept { return currentVersion_; }
    // The verified manifest (the two other cases).
    const std::optional<UpdateManifest>& manifest() const noexcept { return manifest_; }
    // The running system's version as "major.minor.patch" (updateRequiresNewerSystem only).
    const std::string& currentSystemVersion() const noexcept { return currentSystemVersion_; }

    friend bool operator==(const UpdateCheckOutcome&, const UpdateCheckOutcome&) = default;

private:
    UpdateCheckOutcome(Kind kind, std::optional<UpdateManifest> manifest, std::string currentVersion,
                       std::string currentSystemVersion)
        : kind_(kind),
          manifest_(std::move(manifest)),
          currentVersion_(std::move(currentVersion)),
          currentSystemVersion_(std::move(currentSystemVersion)) {}

    Kind kind_;
    std::optional<UpdateManifest> manifest_;
    std::string currentVersion_;
    std::string currentSystemVersion_;
};

}  // namespace vintrel
