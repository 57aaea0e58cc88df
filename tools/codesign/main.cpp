// vintrel-codesign: seals, staples, verifies, describes and assesses release bundles. It answers
// the command lines of the platform's code-signing, staple and assessment tools:
//   --verify [--deep] [--strict] [--verbose=N] [-R=<requirement>] <path>
//   --display [--verbose=N] <path>
//   stapler validate <path>
//   --assess --type execute [--verbose=N] <path>
// and signs:
//   sign --identifier <id> --certificate <pem> --key <pem> [--chain <pem>]... [--runtime] <path>
//   staple --certificate <pem> --key <pem> [--chain <pem>]... <bundle>
// Exit status 0 only on success; otherwise one line says why and the status (CodesignExit) says
// which kind of refusal it is.
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "codesign/CodeRequirement.h"
#include "codesign/CodeSeal.h"
#include "codesign/CodesignExit.h"
#include "codesign/ReleaseAnchor.h"

namespace {

using namespace vintrel::codesign;

// Thrown for any malformed command line. main catches it before the general std::exception
// handler, so it maps to the usage exit status rather than a seal refusal.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// rfind anchored at position 0 matches only at the start, so "--verbose=2" starts with "--verbose"
// but "x--verbose" does not.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Formats the flag word as lowercase hex with a 0x prefix, so 65536 becomes "0x10000". Thirty-two
// bytes hold the longest 64-bit value with its prefix and terminator.
std::string hexText(std::uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

// Flags may come in any order, with at most one path; a second non-dash argument falls through to
// a usage error. Any verifier failure propagates to main, which reports it with the seal-rejected
// status.
int verifyCommand(const std::vector<std::string>& arguments) {
    bool deep = false;
    std::optional<std::string> requirementText;
    std::optional<std::string> path;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        if (argument == "--deep") {
            deep = true;
        } else if (argument == "--strict" || startsWith(argument, "--verbose")) {
            // Strict checking is the only mode; verbosity does not change the one-line answer.
        } else if (startsWith(argument, "-R=")) {
            // Takes everything after "-R=", so "-R=identifier x" yields "identifier x".
            requirementText = argument.substr(3);
        } else if (argument == "-R" && i + 1 < arguments.size()) {
            // The separate form consumes the next argument even if it starts with a dash; a
            // trailing "-R" with nothing after it is a usage error.
            requirementText = arguments[++i];
        } else if (!startsWith(argument, "-") && !path) {
            path = argument;
        } else {
            throw UsageError("unexpected argument " + argument);
        }
    }
    if (!path) throw UsageError("no path to verify");
    std::optional<CodeRequirement> requirement;
    if (requirementText) {
        try {
            // The requirement is parsed before the seal is read, so a malformed requirement gets
            // its own exit status and no verification happens.
            requirement = CodeRequirement::parse(*requirementText);
        } catch (const RequirementError& error) {
            std::cout << "invalid requirement: " << error.what() << "\n";
            return exitStatus(CodesignExit::invalidRequirement);
        }
    }
    // Passing nullptr skips the requirement check. The verifier signals failure by throwing, so
    // reaching the next line means the seal passed.
    SealVerifier(releaseAnchorCertificatePem()).verify(*path, deep, requirement ? &*requirement : nullptr);
    std::cout << *path << ": valid on disk\n";
    if (requirement) std::cout << *path << ": satisfies its Designated Requirement\n";
    return 0;
}

// Returns the one non-dash argument at or after from, skipping any --verbose form. A second path,
// any other dash argument, or no path at all is a usage error.
std::string singlePath(const std::vector<std::string>& arguments, std::size_t from) {
    std::optional<std::string> path;
    for (std::size_t i = from; i < arguments.size(); ++i) {
        if (startsWith(arguments[i], "--verbose")) continue;
        if (path || startsWith(arguments[i], "-")) throw UsageError("unexpected argument " + arguments[i]);
        path = arguments[i];
    }
    if (!path) throw UsageError("no path given");
    return *path;
}

int displayCommand(const std::vector<std::string>& arguments) {
    const auto path = singlePath(arguments, 0);
    const auto description = SealVerifier(releaseAnchorCertificatePem()).describe(path);
    // The hardened runtime bit selects the suffix; for example, flags 0 prints "0x0(none)".
    const bool runtime = (description.flags & kHardenedRuntimeFlag) != 0;
    std::cout << "Executable=" << path << "\n"
              << "Identifier=" << description.identifier << "\n"
              << "Format=" << description.format << "\n"
              << "CodeDirectory v=20500 flags=" << hexText(description.flags) << (runtime ? "(runtime)" : "(none)")
              << " hashes=" << description.sealedItems << "\n";
    // Prints one line per authority, in the order describe returned them; an empty list prints
    // none.
    for (const auto& authority : description.authorities) std::cout << "Authority=" << authority << "\n";
    std::cout << "TeamIdentifier=" << (description.teamIdentifier.empty() ? "not set" : description.teamIdentifier)
              << "\n";
    return 0;
}

// The --type pair is pulled out wherever it appears; everything else goes through singlePath, so
// only --verbose forms and one path may remain.
int assessCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> rest;
    bool execute = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--type" && i + 1 < arguments.size()) {
            // Any value other than execute is refused at once. Without a --type pair, execute
            // stays false and the check below refuses.
            execute = arguments[++i] == "execute";
            if (!execute) throw UsageError("only the execute type is assessed");
        } else {
            rest.push_back(arguments[i]);
        }
    }
    if (!execute) throw UsageError("--assess needs --type execute");
    const auto path = singlePath(rest, 0);
    // Only SealFailure becomes a rejection line here; other exceptions reach main's seal-rejected
    // handler.
    try {
        SealVerifier(releaseAnchorCertificatePem()).assess(path);
    } catch (const SealFailure& failure) {
        std::cout << path << ": rejected (" << failure.what() << ")\n";
        return exitStatus(CodesignExit::assessmentRejected);
    }
    std::cout << path << ": accepted\nsource=Notarized Developer ID\n";
    return 0;
}

// Filled by signingArguments; identity carries the certificate, key and chain paths exactly as
// given on the command line.
struct SigningArguments {
    SigningIdentity identity;
    std::string identifier;
    bool runtime = false;
    std::string path;
};

// When needsIdentifier is false, as for staple, --identifier and --runtime are not recognised and
// become usage errors. A value flag given as the last argument also falls through to the usage
// error, since hasValue is false. Each --chain occurrence is appended in order.
SigningArguments signingArguments(const std::vector<std::string>& arguments, bool needsIdentifier) {
    SigningArguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--identifier" && hasValue && needsIdentifier) {
            parsed.identifier = arguments[++i];
        } else if (argument == "--certificate" && hasValue) {
            parsed.identity.certificate = arguments[++i];
        } else if (argument == "--key" && hasValue) {
            parsed.identity.key = arguments[++i];
        } else if (argument == "--chain" && hasValue) {
            parsed.identity.chain.emplace_back(arguments[++i]);
        } else if (argument == "--runtime" && needsIdentifier) {
            parsed.runtime = true;
        } else if (!startsWith(argument, "-") && parsed.path.empty()) {
            parsed.path = argument;
        } else {
            throw UsageError("unexpected argument " + argument);
        }
    }
    // Certificate, key and path are always required; the identifier is required only for sign.
    if (parsed.path.empty() || parsed.identity.certificate.empty() || parsed.identity.key.empty() ||
        (needsIdentifier && parsed.identifier.empty())) {
        throw UsageError("missing signing arguments");
    }
    return parsed;
}

int signCommand(const std::vector<std::string>& arguments) {
    const auto parsed = signingArguments(arguments, true);
    // Only the hardened runtime bit can be set here; without --runtime the flag word is zero.
    const std::uint64_t flags = parsed.runtime ? kHardenedRuntimeFlag : 0;
    // symlink_status does not follow links, so a symlink to a directory is sealed as a single
    // program, not as a bundle.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(parsed.path))) {
        sealBundle(parsed.path, parsed.identifier, flags, parsed.identity);
    } else {
        sealProgram(parsed.path, parsed.identifier, flags, parsed.identity);
    }
    std::cout << parsed.path << ": signed\n";
    return 0;
}

int stapleCommand(const std::vector<std::string>& arguments) {
    const auto parsed = signingArguments(arguments, false);
    // stapleBundle reports failure by throwing, so the success line appears only after it returns.
    stapleBundle(parsed.path, parsed.identity);
    std::cout << parsed.path << ": the staple action worked\n";
    return 0;
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("no command");
    const auto& command = arguments.front();
    // The first argument picks the command; the remaining arguments are passed on without it.
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (command == "--verify") return verifyCommand(rest);
    if (command == "--display") return displayCommand(rest);
    if (command == "--assess") return assessCommand(rest);
    // The stapler form needs exactly "validate" and one path. Any other shape falls through to the
    // unknown-command error.
    if (command == "stapler" && rest.size() == 2 && rest[0] == "validate") {
        try {
            SealVerifier(releaseAnchorCertificatePem()).validateStaple(rest[1]);
        } catch (const SealFailure& failure) {
            std::cout << rest[1] << ": " << failure.what() << "\n";
            return exitStatus(CodesignExit::stapleRejected);
        }
        std::cout << "The validate action worked!\n";
        return 0;
    }
    if (command == "sign") return signCommand(rest);
    if (command == "staple") return stapleCommand(rest);
    throw UsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
    // The vector excludes the program name, so an empty command line gives an empty vector and run
    // reports "no command".
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        return run(arguments);
    } catch (const UsageError& error) {
        std::cout << "usage: " << error.what() << "\n";
        return exitStatus(CodesignExit::usage);
    } catch (const std::exception& error) {
        // Non-usage failures are reported against the last argument, which is the path for every
        // command form shown above.
        const auto path = arguments.empty() ? std::string() : arguments.back();
        std::cout << path << ": " << error.what() << "\n";
        return exitStatus(CodesignExit::sealRejected);
    }
}
