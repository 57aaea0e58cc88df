#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// The layout of the application bundle, spelled once: the names an installation may have and the
// folders inside it (<bundle>/Contents/{Info.plist, MacOS, Helpers, Resources}). The host, the
// installer, the verifier and the update helper all ask here. Lexical only; touches no file.
class BundleLayout {
public:
    BundleLayout() = delete;

    // The identifier every host bundle's Info.plist names (CFBundleIdentifier). It also roots the
    // host's own names: the update state folder, the keyring services and the secret schema.
    static constexpr char bundleIdentifier[] = "com.vintrel.host";
    // bundleIdentifier, a dot and suffix: a name of this host's own, "<bundleIdentifier>.<suffix>".
    static std::string qualifiedName(std::string_view suffix);

    // The names an installed bundle may have: "VintrelHost.app" and the legacy "Vintrel Host.app".
    static constexpr std::array<std::string_view, 2> acceptedBundleNames{"VintrelHost.app", "Vintrel Host.app"};
    // How every bundle folder's name ends, an accepted one or a transaction's.
    static constexpr std::string_view bundleExtension = ".app";

    // Whether name is one of acceptedBundleNames, exactly (case matters).
    static bool isAcceptedBundleName(std::string_view name);

    // <bundle>/Contents/Info.plist.
    static std::filesystem::path infoPropertyList(const std::filesystem::path& bundle);
    // <bundle>/Contents/MacOS, where the main executable lies.
    static std::filesystem::path executablesFolder(const std::filesystem::path& bundle);
    // <bundle>/Contents/Helpers, where the update helper and the sealing tool lie.
    static std::filesystem::path helpersFolder(const std::filesystem::path& bundle);
    // The file name of the program that starts the agent and follows all it starts.
    static constexpr char agentKeeperName[] = "vintrel-agent-keeper";
    // <bundle>/Contents/Helpers/<agentKeeperName>.
    static std::filesystem::path agentKeeper(const std::filesystem::path& bundle);
    // <bundle>/Contents/Resources.
    static std::filesystem::path resourcesFolder(const std::filesystem::path& bundle);

    // The folder whose name ends with bundleExtension holding program directly in its
    // Contents/MacOS or Contents/Helpers folder, taken lexically from the normalised path; nothing
    // when program lies anywhere else.
    static std::optional<std::filesystem::path> bundleOfProgram(const std::filesystem::path& program);
};

}  // namespace vintrel
