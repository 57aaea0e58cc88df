#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "codesign/CodeRequirement.h"

// Sealing of release bundles and single programs with X.509 certificates and CMS signatures.
//
// A bundle's seal is Contents/_CodeSignature/CodeResources (JSON: identifier, flags, and every
// other item of the bundle with its type, mode and, for files, SHA-256) plus
// Contents/_CodeSignature/CodeSignature, a detached CMS signature of CodeResources carrying the
// signer's chain. A single program's seal is an attached CMS signature of a small descriptor
// (identifier, flags, SHA-256 of the program's bytes) appended to the file behind a fixed trailer.
// The staple, Contents/CodeResources, is an attached CMS signature by a notary certificate over the
// seal's digests.
namespace vintrel::codesign {

// Why a seal, staple or assessment was refused: one line for the tool's output.
class SealFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t kHardenedRuntimeFlag = 0x10000;

// A certificate and its private key (PEM files), with any intermediate certificates to carry.
struct SigningIdentity {
    std::filesystem::path certificate;
    std::filesystem::path key;
    std::vector<std::filesystem::path> chain;
};

// Seals the bundle folder (replacing an earlier seal). Throws SealFailure.
void sealBundle(const std::filesystem::path& bundle, const std::string& identifier, std::uint64_t flags,
                const SigningIdentity& signer);
// Seals a single program in place (replacing an earlier appended seal). Throws SealFailure.
void sealProgram(const std::filesystem::path& program, const std::string& identifier, std::uint64_t flags,
                 const SigningIdentity& signer);
// Staples a sealed bundle with a notary's signature over its seal. Throws SealFailure.
void stapleBundle(const std::filesystem::path& bundle, const SigningIdentity& notary);

// What a seal says about itself.
struct SealDescription {
    std::string format;  // "app bundle" or "program"
    std::string identifier;
    std::uint64_t flags = 0;
    std::vector<std::string> authorities;  // common names of the signer's chain, signer first
    std::string teamIdentifier;            // the signer's subject OU; empty when it has none
    std::size_t sealedItems = 0;
};

// Checks seals against one anchor certificate (PEM). With an empty anchor every check fails.
class SealVerifier {
public:
    explicit SealVerifier(std::string anchorPem);

    // Verifies the seal of a bundle folder or a single program, and with deep every sealed program
    // inside a bundle; then requirement, when given. Throws SealFailure.
    SealDescription verify(const std::filesystem::path& path, bool deep, const CodeRequirement* requirement) const;

    // Reads a seal whose signature matches its contents, without judging its signer. Throws SealFailure.
    SealDescription describe(const std::filesystem::path& path) const;

    // Verifies a bundle's staple against its current seal. Throws SealFailure.
    void validateStaple(const std::filesystem::path& bundle) const;

    // Accepts only a bundle with a valid deep seal by a Developer ID Application certificate with
    // a team, and a valid staple. Throws SealFailure.
    void assess(const std::filesystem::path& bundle) const;

private:
    std::string anchorPem_;
};

}  // namespace vintrel::codesign
