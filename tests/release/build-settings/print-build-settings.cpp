// Prints the release trust values compiled into BuildSettings.h, one per line.
#include <cstdio>
#include <initializer_list>

#include "BuildSettings.h"

int main() {
    for (const char* value : {vintrel::build::kUpdateReleaseSigningPublicKey, vintrel::build::kUpdateReleaseTeamIdentifier,
                              vintrel::build::kUpdateReleaseDesignatedRequirement}) {
        std::puts(value);
    }
    return 0;
}
