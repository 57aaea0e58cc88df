/*
 * Converts the transition kind to and from its stored text.
 */
#include "core/update/AuthorizedNativeUpdateTransition.h"

namespace vintrel {

std::string_view rawValue(AuthorizedNativeUpdateTransition::Kind kind) {
    // Any kind other than ordinaryUpgrade gives "emergencyRollback".
    return kind == AuthorizedNativeUpdateTransition::Kind::ordinaryUpgrade ? "ordinaryUpgrade" : "emergencyRollback";
}

std::optional<AuthorizedNativeUpdateTransition::Kind> authorizedNativeUpdateTransitionKind(std::string_view raw) {
    // Only exact, case-sensitive matches are accepted.
    if (raw == "ordinaryUpgrade") return AuthorizedNativeUpdateTransition::Kind::ordinaryUpgrade;
    if (raw == "emergencyRollback") return AuthorizedNativeUpdateTransition::Kind::emergencyRollback;
    return std::nullopt;
}

}  // namespace vintrel
