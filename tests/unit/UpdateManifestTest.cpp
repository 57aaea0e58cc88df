#include "core/update/UpdateManifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/update/SignedUpdateChecker.h"
#include "core/update/UpdateCheckError.h"
#include "support/ErrorCodeOf.h"

namespace vintrel {
namespace {

using CheckCode = UpdateCheckError::Code;
using Channel = UpdateChannelConfig::Channel;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

UpdateManifest validManifest() {
    return UpdateManifest{1,       Channel::stable, "1.2.0", "https://downloads.example.com/VintrelHost-1.2.0.zip",
                          kDigest, 1024,            "c2lnbmF0dXJl", std::nullopt};
}

std::optional<CheckCode> validationError(const UpdateManifest& manifest) {
    return test::errorCodeOf<UpdateCheckError>([&] { manifest.validateSignedFields(); });
}

std::optional<UpdateManifest> decodeText(const std::string& text) {
    return UpdateManifest::decode(Bytes(text.begin(), text.end()));
}

TEST(UpdateManifestTest, DecodesTheFeedDocument) {
    const auto full = decodeText(R"({"schema_version":1,"channel":"beta","version":"2.0.0-rc.1",
        "download_url":"https://cdn.example.com/a.zip","sha256":")" + kDigest + R"(",
        "artifact_size_bytes":1073741824,"ed25519_signature_base64":"AAAA","minimum_system_version":"2.36",
        "release_notes":"ignored"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (UpdateManifest{1, Channel::beta, "2.0.0-rc.1", "https://cdn.example.com/a.zip", kDigest,
                                     1073741824, "AAAA", "2.36"}));

    auto json = validManifest().toJson();
    EXPECT_FALSE(json.contains("minimum_system_version"));
    EXPECT_EQ(UpdateManifest::fromJson(json), validManifest());
    json["minimum_system_version"] = nullptr;
    EXPECT_EQ(UpdateManifest::fromJson(json), validManifest());

    auto withMinimum = validManifest();
    withMinimum.minimumSystemVersion = "14.4";
    EXPECT_EQ(withMinimum.toJson()["minimum_system_version"], "14.4");
    EXPECT_EQ(UpdateManifest::fromJson(withMinimum.toJson()), withMinimum);
    // Decoding does not judge the values: that is the signed-field check's job.
    auto odd = validManifest();
    odd.schemaVersion = 7;
    odd.artifactSizeBytes = -5;
    odd.version = "nonsense";
    EXPECT_EQ(UpdateManifest::fromJson(odd.toJson()), odd);
}

TEST(UpdateManifestTest, RefusesDocumentsWithMissingOrMistypedKeys) {
    const std::vector<std::pair<std::string, std::function<void(nlohmann::ordered_json&)>>> cases = {
        {"no signature", [](auto& j) { j.erase("ed25519_signature_base64"); }},
        {"no schema", [](auto& j) { j.erase("schema_version"); }},
        {"no channel", [](auto& j) { j.erase("channel"); }},
        {"no version", [](auto& j) { j.erase("version"); }},
        {"no url", [](auto& j) { j.erase("download_url"); }},
        {"no digest", [](auto& j) { j.erase("sha256"); }},
        {"no size", [](auto& j) { j.erase("artifact_size_bytes"); }},
        {"size as string", [](auto& j) { j["artifact_size_bytes"] = "1024"; }},
        {"size as fraction", [](auto& j) { j["artifact_size_bytes"] = 1024.5; }},
        {"size beyond 64 bits", [](auto& j) { j["artifact_size_bytes"] = 9223372036854775808ULL; }},
        {"schema as string", [](auto& j) { j["schema_version"] = "1"; }},
        {"schema as boolean", [](auto& j) { j["schema_version"] = true; }},
        {"null signature", [](auto& j) { j["ed25519_signature_base64"] = nullptr; }},
        {"unknown channel", [](auto& j) { j["channel"] = "nightly"; }},
        {"capitalised channel", [](auto& j) { j["channel"] = "Stable"; }},
        {"version as number", [](auto& j) { j["version"] = 1; }},
        {"minimum as number", [](auto& j) { j["minimum_system_version"] = 14; }},
    };
    for (const auto& [name, mutate] : cases) {
        auto json = validManifest().toJson();
        mutate(json);
        EXPECT_EQ(UpdateManifest::fromJson(json), std::nullopt) << name;
    }
    for (const char* text : {"", "[]", "null", "\"manifest\"", "{\"schema_version\":1", "{} trailing"}) {
        EXPECT_EQ(decodeText(text), std::nullopt) << text;
    }
}

TEST(UpdateManifestTest, ValidatesSignedFieldsInOrder) {
    const std::vector<std::tuple<std::string, std::function<void(UpdateManifest&)>, std::optional<CheckCode>>> cases = {
        {"valid", [](auto&) {}, std::nullopt},
        {"schema 2 before everything",
         [](auto& m) {
             m.schemaVersion = 2;
             m.version = "1.0";
             m.downloadURL = "http://x";
             m.sha256 = "X";
             m.artifactSizeBytes = 0;
             m.minimumSystemVersion = "";
         },
         CheckCode::unsupportedManifestSchema},
        {"schema 0", [](auto& m) { m.schemaVersion = 0; }, CheckCode::unsupportedManifestSchema},
        {"version before url",
         [](auto& m) {
             m.version = "v1.2.0";
             m.downloadURL = "http://x";
         },
         CheckCode::invalidManifestVersion},
        {"url before digest",
         [](auto& m) {
             m.downloadURL = "http://downloads.example.com/a.zip";
             m.sha256 = "";
         },
         CheckCode::invalidDownloadURL},
        {"digest before size",
         [](auto& m) {
             m.sha256 = kDigest.substr(1);
             m.artifactSizeBytes = 0;
         },
         CheckCode::invalidArtifactDigest},
        {"size before minimum",
         [](auto& m) {
             m.artifactSizeBytes = -1;
             m.minimumSystemVersion = "14..1";
         },
         CheckCode::invalidArtifactSize},
        {"minimum before control characters",
         [](auto& m) {
             m.minimumSystemVersion = "14.";
             m.version = "1.2.0-a\u200d";
         },
         CheckCode::invalidMinimumSystemVersion},
        {"zero-width joiner in version", [](auto& m) { m.version = "1.2.0-a\u200d"; },
         CheckCode::ambiguousManifestField},
        {"format character in url", [](auto& m) { m.downloadURL = "https://cdn.example.com/a\u200b.zip"; },
         CheckCode::ambiguousManifestField},
        {"signature and channel not examined",
         [](auto& m) {
             m.ed25519SignatureBase64 = "not base64 at all\n";
             m.channel = Channel::beta;
         },
         std::nullopt},
    };
    for (const auto& [name, mutate, expected] : cases) {
        auto manifest = validManifest();
        mutate(manifest);
        EXPECT_EQ(validationError(manifest), expected) << name;
    }
}

TEST(UpdateManifestTest, ChecksEachFieldsEdgeValues) {
    struct Case {
        std::function<void(UpdateManifest&)> mutate;
        std::optional<CheckCode> expected;
        const char* name;
    };
    const auto digest = [](std::string value) { return [value](UpdateManifest& m) { m.sha256 = value; }; };
    const auto size = [](std::int64_t value) { return [value](UpdateManifest& m) { m.artifactSizeBytes = value; }; };
    const auto minimum = [](std::string value) { return [value](UpdateManifest& m) { m.minimumSystemVersion = value; }; };
    const auto url = [](std::string value) { return [value](UpdateManifest& m) { m.downloadURL = value; }; };
    std::string upper = kDigest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& c : std::vector<Case>{
             {digest(upper), CheckCode::invalidArtifactDigest, "upper-case digest"},
             {digest(kDigest.substr(0, 63)), CheckCode::invalidArtifactDigest, "63 characters"},
             {digest(kDigest + "0"), CheckCode::invalidArtifactDigest, "65 characters"},
             {digest(kDigest.substr(0, 63) + "g"), CheckCode::invalidArtifactDigest, "not hexadecimal"},
             {digest(std::string(64, 'f')), std::nullopt, "64 lower-case digits"},
             {size(0), CheckCode::invalidArtifactSize, "size 0"},
             {size(-1), CheckCode::invalidArtifactSize, "size -1"},
             {size(1), std::nullopt, "size 1"},
             {size(1073741824), std::nullopt, "size 1 GiB"},
             {size(1073741825), CheckCode::invalidArtifactSize, "size 1 GiB + 1"},
             {minimum("14"), std::nullopt, "minimum 14"},
             {minimum("14.4"), std::nullopt, "minimum 14.4"},
             {minimum("14.4.1"), std::nullopt, "minimum 14.4.1"},
             {minimum("014.0"), std::nullopt, "minimum 014.0"},
             {minimum("14.4.1.2"), CheckCode::invalidMinimumSystemVersion, "four pieces"},
             {minimum(""), CheckCode::invalidMinimumSystemVersion, "empty minimum"},
             {minimum("14."), CheckCode::invalidMinimumSystemVersion, "trailing dot"},
             {minimum("14..1"), CheckCode::invalidMinimumSystemVersion, "empty piece"},
             {minimum("\u0661\u0664"), CheckCode::invalidMinimumSystemVersion, "Arabic-Indic digits"},
             {url("http://downloads.example.com/a.zip"), CheckCode::invalidDownloadURL, "http"},
             {url("https:///a.zip"), CheckCode::invalidDownloadURL, "no host"},
             {url("https://user@downloads.example.com/a.zip"), CheckCode::invalidDownloadURL, "user name"},
             {url("https://u:p@downloads.example.com/a.zip"), CheckCode::invalidDownloadURL, "password"},
             {url("downloads.example.com/a.zip"), CheckCode::invalidDownloadURL, "relative"},
             {url("HTTPS://downloads.example.com/a.zip"), std::nullopt, "upper-case scheme"},
         }) {
        auto manifest = validManifest();
        c.mutate(manifest);
        EXPECT_EQ(validationError(manifest), c.expected) << c.name;
    }
}

TEST(UpdateManifestTest, SignedTextIsExactBytes) {
    auto manifest = validManifest();
    manifest.channel = Channel::beta;
    manifest.version = "1.2.0-beta.1+build.7";
    manifest.minimumSystemVersion = "14.4";
    const Bytes withMinimum = manifest.canonicalSigningPayload();
    EXPECT_EQ(std::string(withMinimum.begin(), withMinimum.end()),
              "vintrel-update-manifest-v1\n"
              "schema_version=1\n"
              "channel=beta\n"
              "version=1.2.0-beta.1+build.7\n"
              "download_url=https://downloads.example.com/VintrelHost-1.2.0.zip\n"
              "sha256=" + kDigest + "\n"
              "artifact_size_bytes=1024\n"
              "minimum_system_version=14.4\n");

    const Bytes withoutMinimum = validManifest().canonicalSigningPayload();
    const std::string text(withoutMinimum.begin(), withoutMinimum.end());
    EXPECT_EQ(text,
              "vintrel-update-manifest-v1\n"
              "schema_version=1\n"
              "channel=stable\n"
              "version=1.2.0\n"
              "download_url=https://downloads.example.com/VintrelHost-1.2.0.zip\n"
              "sha256=" + kDigest + "\n"
              "artifact_size_bytes=1024\n"
              "minimum_system_version=\n");

    // The signature field is not part of the text; the URL is kept exactly as received.
    auto resigned = validManifest();
    resigned.ed25519SignatureBase64 = "other";
    EXPECT_EQ(resigned.canonicalSigningPayload(), withoutMinimum);
    auto casedUrl = validManifest();
    casedUrl.downloadURL = "HTTPS://Downloads.Example.com/VintrelHost-1.2.0.zip";
    const Bytes cased = casedUrl.canonicalSigningPayload();
    EXPECT_NE(std::string(cased.begin(), cased.end()).find("download_url=HTTPS://Downloads.Example.com/"),
              std::string::npos);

    auto invalid = validManifest();
    invalid.schemaVersion = 2;
    // An invalid manifest has no signed text.
    EXPECT_EQ(test::errorCodeOf<UpdateCheckError>([&] { invalid.canonicalSigningPayload(); }),
              CheckCode::unsupportedManifestSchema);
}

TEST(UpdateManifestTest, EqualityCoversEveryField) {
    auto other = validManifest();
    EXPECT_EQ(other, validManifest());
    other.ed25519SignatureBase64 = "c2lnbmF0dXJm";
    EXPECT_NE(other, validManifest());
    other = validManifest();
    other.minimumSystemVersion = "";
    EXPECT_NE(other, validManifest());
}

TEST(UpdateManifestTest, CheckErrorsCarryTheirTexts) {
    struct Case {
        CheckCode code;
        const char* text;
    };
    for (const auto& c : std::initializer_list<Case>{
             {CheckCode::feedUnreachable,
              "Could not reach the update feed. Check the configured URL and network connection."},
             {CheckCode::manifestTooLarge, "The update feed response exceeded the one-megabyte safety limit."},
             {CheckCode::malformedManifest, "The update feed is not a valid Vintrel update manifest."},
             {CheckCode::unsupportedManifestSchema, "The update manifest uses an unsupported signing schema."},
             {CheckCode::invalidManifestVersion, "The update manifest contains an invalid semantic version."},
             {CheckCode::invalidDownloadURL, "The update artifact URL must be HTTPS and must not contain credentials."},
             {CheckCode::invalidArtifactDigest, "The update manifest contains an invalid SHA-256 digest."},
             {CheckCode::invalidArtifactSize, "The update manifest contains an invalid artifact size."},
             {CheckCode::invalidMinimumSystemVersion, "The update manifest contains an invalid minimum glibc version."},
             {CheckCode::ambiguousManifestField, "The update manifest contains an ambiguous control character."},
             {CheckCode::missingOrInvalidTrustedPublicKey,
              "No valid pinned 32-byte Ed25519 update public key is configured."},
             {CheckCode::channelMismatch, "The signed update manifest belongs to a different release channel."},
             {CheckCode::invalidManifestSignature, "The update manifest signature is invalid. Nothing was downloaded."},
             {CheckCode::systemVersionTooOld, "This computer does not meet the update's minimum glibc version."},
             {CheckCode::noNewerVerifiedUpdate, "No newer verified update is available."},
             {CheckCode::rollbackTargetNotOlder,
              "Emergency rollback preparation requires a target strictly older than the running host."},
             {CheckCode::artifactUnreachable, "The verified update artifact could not be downloaded."},
             {CheckCode::artifactTooLarge, "The update artifact exceeded its signed size ceiling."},
             {CheckCode::artifactSizeMismatch, "The update artifact byte count does not match its signed manifest."},
             {CheckCode::artifactDigestMismatch, "The update artifact SHA-256 does not match its signed manifest."},
         }) {
        EXPECT_EQ(UpdateCheckError(c.code).localizedDescription(), c.text);
    }
}

}  // namespace
}  // namespace vintrel
