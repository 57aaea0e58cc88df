/*
 * Decides whether an application bundle at a path may be installed as a given release, throwing
 * NativeUpdateSecurityError with a code for the first check that fails. verify checks its inputs
 * and the bundle's layout on disk without running anything, then reads the Info property list.
 * Only after that does it run the sealing tool through the shared command runner, in a fixed
 * order. The tool's path is asked of the locator once per verify call, so every run in one
 * verification uses the same program.
 */
#include "core/update/SystemNativeAppReleaseVerifier.h"

#include <cstdint>
#include <system_error>
#include <vector>

#include "core/platform/AsciiText.h"
#include "core/platform/BundleLayout.h"
#include "core/platform/PropertyList.h"
#include "core/update/NativeUpdateFileTree.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateSecurityError.h"
#include "core/update/SemanticVersion.h"

namespace vintrel {
namespace {

using Code = NativeUpdateSecurityError::Code;

constexpr std::uint64_t kHardenedRuntimeFlag = 0x10000;

// Marked noreturn so each check below can be a single if statement with nothing after it.
[[noreturn]] void refuse(Code code) { throw NativeUpdateSecurityError(code); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string SystemNativeAppReleaseVerifier::helperIdentifier() { return BundleLayout::qualifiedName("update-helper"); }

SystemNativeAppReleaseVerifier::SystemNativeAppReleaseVerifier(std::shared_ptr<const NativeUpdateCommandRunning> runner,
                                                               std::filesystem::path codesignTool)
    : commandRunner_(std::move(runner)), codesignTool_([tool = std::move(codesignTool)] { return tool; }) {}

SystemNativeAppReleaseVerifier::SystemNativeAppReleaseVerifier(std::shared_ptr<const NativeUpdateCommandRunning> runner,
                                                               std::function<std::filesystem::path()> codesignToolLocator)
    : commandRunner_(std::move(runner)), codesignTool_(std::move(codesignToolLocator)) {}

std::string SystemNativeAppReleaseVerifier::helperRequirement(const std::string& teamIdentifier) {
    return "identifier \"" + helperIdentifier() + "\" and anchor apple generic and certificate leaf[subject.OU] = \"" +
           teamIdentifier + "\"";
}

bool SystemNativeAppReleaseVerifier::hasHardenedRuntimeFlag(std::string_view output) {
    constexpr std::string_view marker = "flags=0x";
    std::size_t lineStart = 0;
    // Using <= rather than < also visits the text after the last newline. An empty output is
    // checked as one empty line, and lineStart passes size only after the final line is taken.
    while (lineStart <= output.size()) {
        auto lineEnd = output.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = output.size();
        const auto line = output.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        const auto at = line.find(marker);
        if (at == std::string_view::npos) continue;
        std::uint64_t value = 0;
        std::size_t digits = 0;
        bool overflow = false;
        for (auto i = at + marker.size(); i < line.size() && ascii::hexDigitValue(line[i]) >= 0; ++i, ++digits) {
            // Checked before the shift, because when any of the top four bits is set a shift by 4
            // would drop them. For example, a run of 17 digits starting with 1 trips this on its
            // seventeenth digit.
            if (value >> 60) overflow = true;
            value = (value << 4) | static_cast<std::uint64_t>(ascii::hexDigitValue(line[i]));
        }
        // A run too long for 64 bits does not convert, so that line shows no flag.
        if (digits > 0 && !overflow && (value & kHardenedRuntimeFlag) != 0) return true;
    }
    return false;
}

void SystemNativeAppReleaseVerifier::verify(const std::filesystem::path& appAt, const std::string& expectedVersion,
                                            const NativeAppReleaseIdentity& releaseIdentity) const {
    // The release identity is validated before any file-system access, and every check below uses
    // the validated copy rather than the argument.
    const auto identity = releaseIdentity.validated();
    if (!SemanticVersion::parse(expectedVersion)) refuse(Code::invalidExpectedVersion);

    // Normalizing removes "." and ".." steps by text alone, without consulting the disk. For
    // example "/Apps/./X.app/" becomes "/Apps/X.app/", and the next line strips its empty filename
    // to give "/Apps/X.app".
    auto bundle = appAt.lexically_normal();
    // A directory path may end in "/"; it names the same bundle.
    if (bundle.has_parent_path() && !bundle.has_filename()) bundle = bundle.parent_path();
    if (!bundle.is_absolute() || bundle.extension() != BundleLayout::bundleExtension) {
        refuse(Code::invalidApplicationBundle);
    }
    if (!directoryExistsWithoutFollowingSymbolicLink(bundle)) refuse(Code::invalidApplicationBundle);
    rejectLinksAndSpecialFiles(bundle);

    const auto info = PropertyList::readFile(BundleLayout::infoPropertyList(bundle));
    if (!info.isDictionary()) refuse(Code::applicationIdentityMismatch);
    if (info.string("CFBundleIdentifier") != identity.bundleIdentifier) refuse(Code::applicationIdentityMismatch);
    if (info.string("CFBundleShortVersionString") != expectedVersion) refuse(Code::applicationIdentityMismatch);
    const auto executable = info.string("CFBundleExecutable");
    if (!executable || !isSafePathComponent(*executable)) refuse(Code::applicationIdentityMismatch);
    if (!regularFileExistsWithoutFollowingSymbolicLink(NativeUpdateInstallPaths::executableURL(bundle, *executable))) {
        refuse(Code::invalidApplicationBundle);
    }
    const auto helper = NativeUpdateInstallPaths::helperURL(bundle);
    if (!regularFileExistsWithoutFollowingSymbolicLink(helper)) refuse(Code::invalidApplicationBundle);

    const auto tool = codesignTool_();
    const auto run = [&](std::vector<std::string> arguments) { return commandRunner_->run(tool, arguments); };

    if (run({"--verify", "--deep", "--strict", "--verbose=4", "-R=" + identity.designatedRequirement, bundle.string()})
            .exitCode != 0) {
        refuse(Code::codeSignatureRejected);
    }
    const auto teamLine = "TeamIdentifier=" + identity.teamIdentifier;
    const std::string authority = "Authority=Developer ID Application:";
    const auto bundleDisplay = run({"--display", "--verbose=4", bundle.string()});
    // The display must succeed and carry the exact team line, a Developer ID Application authority
    // and the hardened-runtime flag. Any miss counts as an identity mismatch rather than a
    // rejected seal.
    if (bundleDisplay.exitCode != 0 || !contains(bundleDisplay.output, teamLine) ||
        !contains(bundleDisplay.output, authority) || !hasHardenedRuntimeFlag(bundleDisplay.output)) {
        refuse(Code::releaseSignatureIdentityMismatch);
    }
    // The helper is checked separately against the team-bound helper requirement, and its display
    // must also show its own identifier.
    if (run({"--verify", "--strict", "--verbose=4", "-R=" + helperRequirement(identity.teamIdentifier), helper.string()})
            .exitCode != 0) {
        refuse(Code::codeSignatureRejected);
    }
    const auto helperDisplay = run({"--display", "--verbose=4", helper.string()});
    if (helperDisplay.exitCode != 0 || !contains(helperDisplay.output, "Identifier=" + helperIdentifier()) ||
        !contains(helperDisplay.output, teamLine) || !contains(helperDisplay.output, authority) ||
        !hasHardenedRuntimeFlag(helperDisplay.output)) {
        refuse(Code::releaseSignatureIdentityMismatch);
    }
    // Staple validation and the execute assessment come last, each with its own refusal code, so a
    // caller can tell which stage failed.
    if (run({"stapler", "validate", bundle.string()}).exitCode != 0) refuse(Code::notarizationStapleRejected);
    if (run({"--assess", "--type", "execute", "--verbose=4", bundle.string()}).exitCode != 0) {
        refuse(Code::gatekeeperAssessmentRejected);
    }
}

std::filesystem::path runningBundleCodesignTool() {
    std::error_code error;
    // On failure read_symlink returns an empty path and sets error. The bundle lookup still runs,
    // but its answer is used only when error is clear.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (const auto bundle = BundleLayout::bundleOfProgram(self); !error && bundle) {
        return NativeUpdateInstallPaths::codesignToolURL(*bundle);
    }
    // With an empty self this yields just the tool's name as a relative path.
    return self.parent_path() / NativeUpdateInstallPaths::codesignToolName;
}

}  // namespace vintrel
