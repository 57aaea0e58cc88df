#pragma once

#include <string>

namespace vintrel::codesign {

// The release anchor certificate (PEM) this build of the tool trusts; empty when none was
// configured, and then every verification fails.
std::string releaseAnchorCertificatePem();

}  // namespace vintrel::codesign
