/*
 * Tests a checker that fetches a signed JSON manifest from a feed URL, verifies it against a
 * configured base64 public key, and compares its channel, version and minimum system version with
 * the running configuration. It then downloads the named artifact into a private per-download
 * folder and checks the artifact's size and SHA-256 digest. The fixture builds a fresh checker for
 * every call, all sharing one scripted HTTP client, a throwaway signing key and a temporary
 * folder. `publish` signs a manifest and routes both URLs. Each test then inspects the outcome or
 * error code, the request counts and the folders left behind.
 */
#include "core/update/SignedUpdateChecker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/platform/Base64.h"
#include "core/platform/Crypto.h"
#include "core/update/NativeUpdateLedgerError.h"
#include "core/update/UpdateArtifactDownloader.h"
#include "core/update/UpdateFeedFetcher.h"
#include "support/ErrorCodeOf.h"
#include "support/FileContents.h"
#include "support/FolderContents.h"
#include "support/ScriptedHttpClient.h"
#include "support/TemporaryDirectory.h"
#include "support/TestSigningKey.h"

namespace vintrel {
namespace {

using CheckCode = UpdateCheckError::Code;
using Channel = UpdateChannelConfig::Channel;
using Reply = test::ScriptedHttpClient::Reply;

// The feed URL the fixture's config points at; a later route for it replaces an earlier one, so
// loops can re-serve a different manifest each pass.
constexpr const char* kFeedURL = "https://updates.test/vintrel-host/appcast.json";
// The last path component becomes the local file name, so a prepared file is named
// VintrelHost-2.0.0.zip.
constexpr const char* kArtifactURL = "https://cdn.updates.test/releases/VintrelHost-2.0.0.zip";

using test::bytesOf;

// Byte i is (i * 7 + seed) mod 256, so the output is deterministic. For example, seed 1 gives 1,
// 8, 15, … and seed 2 shifts every byte by one, which yields an equal-sized artifact with a
// different digest.
Bytes artifactBytes(std::size_t size, std::uint8_t seed = 1) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

// Lower-case hex SHA-256, the same form the manifest's digest field and `sha256Hex` use, so the
// values compare as strings.
std::string hex(const Bytes& bytes) { return crypto::hexLower(crypto::sha256(bytes)); }

// A feed and artifact host scripted in memory, a signing key made for the test, a private
// temporary folder, and a checker wired to them through the real fetcher and downloader.
class SignedUpdateCheckerTest : public ::testing::Test {
protected:
    // Both lambdas capture `this` and read `temp` and `system` when called, so a test that changes
    // `system` sees the new value on its next checker call.
    SignedUpdateChecker checker(std::optional<std::string> key) const {
        return SignedUpdateChecker(std::make_shared<UpdateFeedFetcher>(client),
                                   std::make_shared<UpdateArtifactDownloader>(client, [this] { return temp.path(); }),
                                   std::move(key), [this] { return system; });
    }
    // Trusts the fixture key, so every manifest signed through `key` verifies.
    SignedUpdateChecker checker() const { return checker(key.publicKeyBase64()); }

    // A signed manifest for artifact, served at the feed, with the artifact served at kArtifactURL.
    UpdateManifest publish(const std::string& version, const Bytes& artifact, Channel channel = Channel::stable,
                           std::optional<std::string> minimum = std::nullopt) {
        // `signManifest` returns the manifest carrying a signature over these fields: schema 1,
        // channel, version, artifact URL, digest, size and minimum.
        const auto manifest = key.signManifest(UpdateManifest{1, channel, version, kArtifactURL, hex(artifact),
                                                              static_cast<std::int64_t>(artifact.size()), "", minimum});
        serveManifest(manifest);
        Reply reply;
        reply.body = artifact;
        reply.contentLength = artifact.size();
        // The artifact reply announces its true length, so a normal download sees a Content-Length
        // equal to the signed size.
        client->route(kArtifactURL, reply);
        return manifest;
    }

    // Replaces only the feed route and leaves the artifact route alone, so tests can serve a
    // tampered or oversized manifest next to a published artifact.
    void serveManifest(const UpdateManifest& manifest) {
        Reply reply;
        reply.body = bytesOf(manifest.toJson().dump());
        client->route(kFeedURL, reply);
    }

    void serveArtifact(Reply reply) { client->route(kArtifactURL, std::move(reply)); }

    // Yields the UpdateCheckError code thrown by `action`, or nothing when the action returns
    // normally.
    static std::optional<CheckCode> checkError(const std::function<void()>& action) {
        return test::errorCodeOf<UpdateCheckError>(action);
    }

    // Per-download folders left in the updates folder.
    std::size_t downloadsLeft() const { return test::entryCount(temp / "VintrelHostUpdates"); }

    // Root of the downloads; the checker creates VintrelHostUpdates beneath it.
    test::TemporaryDirectory temp;
    test::TestSigningKey key;
    std::shared_ptr<test::ScriptedHttpClient> client = std::make_shared<test::ScriptedHttpClient>();
    // The running system the checker is told about; minimums such as "14.4" are met by 14.4.0 but
    // "14.4.1" is not.
    OperatingSystemVersion system{14, 4, 0};
    // Stable channel, running version 1.0.0, so any published 2.0.0 on stable counts as newer.
    UpdateChannelConfig config{kFeedURL, Channel::stable, "1.0.0"};
};

// Happy path: a check reports the signed manifest, and a prepare downloads, verifies and stores
// the artifact with private permissions.
TEST_F(SignedUpdateCheckerTest, OffersAndPreparesAVerifiedNewerRelease) {
    const Bytes artifact = artifactBytes(200000);
    const auto manifest = publish("2.0.0", artifact);

    EXPECT_EQ(checker().checkForUpdates(config), UpdateCheckOutcome::verifiedUpdateAvailable(manifest));

    const PreparedUpdateArtifact prepared = checker().prepareUpdate(config);
    EXPECT_EQ(prepared.manifest, manifest);
    EXPECT_EQ(prepared.byteCount, 200000);
    EXPECT_EQ(prepared.localURL.filename(), "VintrelHost-2.0.0.zip");
    // Two parent steps because the file sits in its own per-download subfolder inside
    // VintrelHostUpdates.
    EXPECT_EQ(prepared.localURL.parent_path().parent_path(), temp / "VintrelHostUpdates");
    EXPECT_EQ(SignedUpdateChecker::sha256Hex(prepared.localURL), hex(artifact));
    struct stat info {};
    ASSERT_EQ(::stat(prepared.localURL.c_str(), &info), 0);
    // The file is readable and writable only by its owner, and its folder is owner-only too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(prepared.localURL.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // Each operation fetched the manifest afresh; the artifact was fetched once, asking for bytes.
    EXPECT_EQ(client->requestCount(kFeedURL), 2u);
    EXPECT_EQ(client->requestCount(kArtifactURL), 1u);
    const auto requests = client->requests();
    // The feed request comes first and asks for JSON; the last request is the artifact download.
    EXPECT_EQ(requests.front().headers, (HttpHeaders{{"Accept", "application/json"}}));
    // Their limits are idle limits; the whole-transfer ceilings are far longer, so a slow line still
    // finishes: a 1 GiB release arriving at 100 kB/s takes about three hours.
    EXPECT_EQ(requests.front().idleTimeout, std::chrono::seconds(20));
    EXPECT_GE(requests.front().timeout, std::chrono::minutes(5));
    EXPECT_EQ(requests.back().headers, (HttpHeaders{{"Accept", "application/octet-stream"}}));
    EXPECT_EQ(requests.back().idleTimeout, std::chrono::seconds(300));
    // 2^30 / 100000 ≈ 10737 seconds, so the artifact transfer limit must be at least that long.
    EXPECT_GE(requests.back().timeout, std::chrono::seconds((std::int64_t{1} << 30) / 100'000));
}

TEST_F(SignedUpdateCheckerTest, NeverOffersTheSameOrAnOlderRelease) {
    // Build metadata is ignored, so "1.0.0+other.build" equals 1.0.0, and a prerelease like
    // "1.0.0-rc.1" ranks below 1.0.0; none of the four is offered.
    for (const char* version : {"1.0.0", "1.0.0+other.build", "0.9.9", "1.0.0-rc.1"}) {
        publish(version, artifactBytes(10));
        EXPECT_EQ(checker().checkForUpdates(config), UpdateCheckOutcome::upToDate("1.0.0")) << version;
        EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::noNewerVerifiedUpdate) << version;
    }
    // A refused prepare never reaches the artifact URL.
    EXPECT_EQ(client->requestCount(kArtifactURL), 0u);

    // A running prerelease is older than its release.
    publish("1.0.0", artifactBytes(10));
    // The reverse case: a running "1.0.0-beta.2" sees the published 1.0.0 as newer.
    config.currentVersion = "1.0.0-beta.2";
    EXPECT_EQ(checker().checkForUpdates(config).kind(), UpdateCheckOutcome::Kind::verifiedUpdateAvailable);
}

TEST_F(SignedUpdateCheckerTest, HonoursTheMinimumSystemVersion) {
    const Bytes artifact = artifactBytes(64);
    // A minimum of "14.4" is met by the running 14.4.0.
    auto manifest = publish("2.0.0", artifact, Channel::stable, "14.4");
    EXPECT_EQ(checker().checkForUpdates(config), UpdateCheckOutcome::verifiedUpdateAvailable(manifest));

    manifest = publish("2.0.0", artifact, Channel::stable, "14.4.1");
    // The outcome carries the running system's text, "14.4.0", next to the manifest.
    EXPECT_EQ(checker().checkForUpdates(config), UpdateCheckOutcome::updateRequiresNewerSystem(manifest, "14.4.0"));
    EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::systemVersionTooOld);
    EXPECT_EQ(client->requestCount(kArtifactURL), 0u);

    // Only a newer release is measured against the system.
    manifest = publish("0.5.0", artifact, Channel::stable, "99");
    EXPECT_EQ(checker().checkForUpdates(config), UpdateCheckOutcome::upToDate("1.0.0"));
}

TEST_F(SignedUpdateCheckerTest, PreparesAnAuthorizedEmergencyRollbackOnlyForExactlyTheOfferedOlderRelease) {
    // A fixed clock passed to the rollback, so the authorization window is exact: valid from 60 s
    // before to 3600 s after.
    constexpr std::int64_t now = 1'800'000'000;
    // A second key, separate from the manifest key; rollback authorizations verify only against
    // the key passed in per call.
    const test::TestSigningKey rollbackKey;
    const Bytes artifact = artifactBytes(4096);
    config.currentVersion = "2.0.0";
    // The feed offers 1.5.0 while 2.0.0 runs, which is the older release the authorization must
    // name exactly.
    const auto manifest = publish("1.5.0", artifact, Channel::stable, "14.4");
    const auto authorization = rollbackKey.signRollback(
        {1, "1.5.0", hex(artifact), now - 60, now + 3600, "incident-2031-0001", "bad-release", ""});
    const auto rollbackError = [&](const EmergencyRollbackAuthorization& a, std::optional<std::string> pinned) {
        return test::errorCodeOf<NativeUpdateLedgerError>(
            [&] { checker().prepareEmergencyRollback(config, a, pinned, now); });
    };

    // Succeeds and downloads once; the authorization's version and digest match the offered
    // manifest and the artifact.
    const auto prepared = checker().prepareEmergencyRollback(config, authorization, rollbackKey.publicKeyBase64(), now);
    EXPECT_EQ(prepared.manifest, manifest);
    EXPECT_EQ(SignedUpdateChecker::sha256Hex(prepared.localURL), hex(artifact));
    EXPECT_EQ(client->requestCount(kArtifactURL), 1u);

    // The authorization is checked before anything is downloaded.
    EXPECT_EQ(rollbackError(authorization, std::nullopt), NativeUpdateLedgerError::Code::invalidRollbackSignature);
    // Repeating the valid call succeeds and downloads again, which is why the artifact count
    // reaches two below; the refusals in between add nothing.
    EXPECT_EQ(rollbackError(authorization, rollbackKey.publicKeyBase64()), std::nullopt);
    auto otherTarget = authorization;
    otherTarget.targetVersion = "1.4.0";
    EXPECT_EQ(rollbackError(rollbackKey.signRollback(otherTarget), rollbackKey.publicKeyBase64()),
              NativeUpdateLedgerError::Code::rollbackTargetMismatch);
    auto otherDigest = authorization;
    // A signed but different digest (64 'e' characters) no longer matches the offered artifact.
    otherDigest.targetSHA256 = std::string(64, 'e');
    EXPECT_EQ(rollbackError(rollbackKey.signRollback(otherDigest), rollbackKey.publicKeyBase64()),
              NativeUpdateLedgerError::Code::rollbackTargetMismatch);
    auto expired = authorization;
    // Expired one second before `now`; the window is judged against the passed-in clock.
    expired.expiresAtUnixSeconds = now - 1;
    EXPECT_EQ(rollbackError(rollbackKey.signRollback(expired), rollbackKey.publicKeyBase64()),
              NativeUpdateLedgerError::Code::expiredOrInvalidRollbackWindow);
    EXPECT_EQ(client->requestCount(kArtifactURL), 2u);

    // The offered release must be older than the running one, and fit the system.
    const auto checkErrorOf = [&] {
        return checkError([&] {
            checker().prepareEmergencyRollback(config, authorization, rollbackKey.publicKeyBase64(), now);
        });
    };
    // Target equal to the running version is refused; only a strictly older release can be a
    // rollback.
    config.currentVersion = "1.5.0";
    EXPECT_EQ(checkErrorOf(), CheckCode::rollbackTargetNotOlder);
    config.currentVersion = "2.0.0";
    // 14.3.9 is below the manifest's minimum of 14.4, so even an authorized rollback is refused.
    system = {14, 3, 9};
    EXPECT_EQ(checkErrorOf(), CheckCode::systemVersionTooOld);
    // Both refusals come before any download.
    EXPECT_EQ(client->requestCount(kArtifactURL), 2u);
}

TEST_F(SignedUpdateCheckerTest, RefusesAManifestOfAnotherChannel) {
    // A beta manifest while the config asks for stable is an error, not an up-to-date result.
    publish("2.0.0", artifactBytes(64), Channel::beta);
    EXPECT_EQ(checkError([&] { checker().checkForUpdates(config); }), CheckCode::channelMismatch);
    config.channel = Channel::beta;
    EXPECT_EQ(checker().checkForUpdates(config).kind(), UpdateCheckOutcome::Kind::verifiedUpdateAvailable);
}

// Every tampering must fail the signature check, and neither check nor prepare may fetch the
// artifact or leave a folder.
TEST_F(SignedUpdateCheckerTest, RefusesBadSignaturesAndDownloadsNothing) {
    const auto signedManifest = publish("2.0.0", artifactBytes(64));
    const test::TestSigningKey otherKey;
    // The raw signature bytes, used to build a one-byte-short variant.
    const Bytes signature = *base64::decode(signedManifest.ed25519SignatureBase64);
    const std::vector<std::pair<std::string, std::function<void(UpdateManifest&)>>> tamperings = {
        {"altered version", [](auto& m) { m.version = "2.0.1"; }},
        {"altered digest", [](auto& m) { m.sha256[0] = m.sha256[0] == 'a' ? 'b' : 'a'; }},
        {"altered size", [](auto& m) { m.artifactSizeBytes += 1; }},
        {"added minimum", [](auto& m) { m.minimumSystemVersion = "1"; }},
        {"another key", [&](auto& m) { m = otherKey.signManifest(m); }},
        {"63-byte signature", [&](auto& m) { m.ed25519SignatureBase64 = base64::encode(Bytes(signature.begin(), signature.end() - 1)); }},
        {"line break", [](auto& m) { m.ed25519SignatureBase64.insert(44, "\n"); }},
        {"empty", [](auto& m) { m.ed25519SignatureBase64.clear(); }},
        {"not base64", [](auto& m) { m.ed25519SignatureBase64[5] = '*'; }},
    };
    // The signature covers version, digest, size and minimum, and its encoding must be exact. A
    // line break inserted mid-string, an empty value or a non-base64 character are all treated as
    // an invalid signature, not a parse error.
    for (const auto& [name, tamper] : tamperings) {
        auto manifest = signedManifest;
        tamper(manifest);
        serveManifest(manifest);
        EXPECT_EQ(checkError([&] { checker().checkForUpdates(config); }), CheckCode::invalidManifestSignature) << name;
        EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::invalidManifestSignature) << name;
    }
    EXPECT_EQ(client->requestCount(kArtifactURL), 0u);
    EXPECT_EQ(downloadsLeft(), 0u);
}

// A missing or malformed trust key stops both operations before any network request.
TEST_F(SignedUpdateCheckerTest, FetchesNothingWithoutAValidTrustKey) {
    publish("2.0.0", artifactBytes(64));
    // Cases: no key, an empty key, 31- and 33-byte keys (a key must be 32 bytes), a trailing
    // newline, and the 44-character encoding cut to 43.
    const std::vector<std::optional<std::string>> keys = {
        std::nullopt,
        "",
        base64::encode(Bytes(31, 1)),
        base64::encode(Bytes(33, 1)),
        key.publicKeyBase64() + "\n",
        key.publicKeyBase64().substr(0, 43),
    };
    for (const auto& badKey : keys) {
        const auto withoutTrust = checker(badKey);
        EXPECT_FALSE(withoutTrust.hasConfiguredTrustAnchor()) << badKey.value_or("<none>");
        EXPECT_EQ(checkError([&] { withoutTrust.checkForUpdates(config); }),
                  CheckCode::missingOrInvalidTrustedPublicKey);
        EXPECT_EQ(checkError([&] { withoutTrust.prepareUpdate(config); }), CheckCode::missingOrInvalidTrustedPublicKey);
    }
    // Not even the feed was requested.
    EXPECT_TRUE(client->requests().empty());
    EXPECT_TRUE(checker().hasConfiguredTrustAnchor());
}

TEST_F(SignedUpdateCheckerTest, ConfigurationErrorsComeFirstAndUnchanged) {
    publish("2.0.0", artifactBytes(64));
    const auto channelError = [&](const std::function<void()>& action) {
        return test::errorCodeOf<UpdateChannelConfig::UpdateChannelError>(action);
    };
    // An http feed URL is a channel-configuration error, reported even though the checker also has
    // no trust key, so configuration is checked before the key.
    config.feedURL = "http://updates.test/vintrel-host/appcast.json";
    EXPECT_EQ(channelError([&] { checker(std::nullopt).checkForUpdates(config); }),
              UpdateChannelConfig::UpdateChannelError::Code::invalidFeedURL);
    config.feedURL = kFeedURL;
    // "1.0" is refused as a current version before anything is fetched.
    config.currentVersion = "1.0";
    EXPECT_THROW(checker().prepareUpdate(config), UpdateChannelConfig::UpdateChannelError);
    EXPECT_TRUE(client->requests().empty());
}

// Feed transport and content failures map to specific codes; a lost connection surfaces as the
// transport's own SystemError.
TEST_F(SignedUpdateCheckerTest, ReportsFeedFailures) {
    const auto served = [](const std::string& body) {
        Reply reply;
        reply.body = bytesOf(body);
        return reply;
    };
    const auto status = [](int code) {
        Reply reply;
        reply.status = code;
        return reply;
    };
    Reply toHttp;
    // A redirect that ends on plain http is treated as unreachable, like an error status.
    toHttp.finalUrl = "http://updates.test/vintrel-host/appcast.json";
    Reply broken;
    broken.transportFailure = true;
    // Validly signed, then its schema raised to 2. The expected code is unsupportedManifestSchema,
    // not invalidManifestSignature, so the schema is checked before the signature.
    auto invalid = key.signManifest(UpdateManifest{1, Channel::stable, "2.0.0", kArtifactURL, std::string(64, 'a'), 5, "", {}});
    invalid.schemaVersion = 2;
    struct Case {
        const char* name;
        Reply reply;
        std::optional<CheckCode> code;  // nothing: the transport's own error
    };
    for (const auto& c :
         std::vector<Case>{{"204", status(204), CheckCode::feedUnreachable},
                           {"304", status(304), CheckCode::feedUnreachable},
                           {"404", status(404), CheckCode::feedUnreachable},
                           {"500", status(500), CheckCode::feedUnreachable},
                           {"redirect to http", toHttp, CheckCode::feedUnreachable},
                           {"no connection", broken, std::nullopt},
                           {"empty body", served(""), CheckCode::malformedManifest},
                           {"empty object", served("{}"), CheckCode::malformedManifest},
                           {"not JSON", served("<rss/>"), CheckCode::malformedManifest},
                           {"an array", served("[1,2]"), CheckCode::malformedManifest},
                           {"schema 2", served(invalid.toJson().dump()), CheckCode::unsupportedManifestSchema}}) {
        SCOPED_TRACE(c.name);
        client->route(kFeedURL, c.reply);
        if (c.code) {
            EXPECT_EQ(checkError([&] { checker().checkForUpdates(config); }), *c.code);
        } else {
            // Transport failures are passed through rather than wrapped in an UpdateCheckError.
            EXPECT_THROW(checker().checkForUpdates(config), SystemError);
        }
    }
}

// 2^30 = 1073741824 bytes is accepted; one byte more is refused as an invalid size.
TEST_F(SignedUpdateCheckerTest, OffersArtifactsOfUpToOneGibibyte) {
    constexpr std::int64_t kGibibyte = std::int64_t{1} << 30;
    for (const auto& [size, code] : {std::pair<std::int64_t, std::optional<CheckCode>>{kGibibyte, std::nullopt},
                                     {kGibibyte + 1, CheckCode::invalidArtifactSize}}) {
        SCOPED_TRACE(size);
        // Signed at the ceiling (a larger size has no signed text), then given the size under test.
        auto manifest = key.signManifest(
            UpdateManifest{1, Channel::stable, "2.0.0", kArtifactURL, std::string(64, 'a'), kGibibyte, "", std::nullopt});
        // The size is altered after signing. Yet the refusal at 2^30 + 1 is invalidArtifactSize,
        // not a signature error, so the size limit is checked before the signature.
        manifest.artifactSizeBytes = size;
        serveManifest(manifest);
        EXPECT_EQ(checkError([&] { checker().checkForUpdates(config); }), code);
    }
}

TEST_F(SignedUpdateCheckerTest, AcceptsAManifestOfExactlyOneMebibyteAndNoMore) {
    const auto manifest = key.signManifest(
        UpdateManifest{1, Channel::stable, "2.0.0", kArtifactURL, std::string(64, 'a'), 5, "", std::nullopt});
    std::string json = manifest.toJson().dump();
    // Pads with spaces to exactly kMaximumManifestBytes, so the body sits right at the limit and
    // still parses.
    json.append(UpdateFeedFetcher::kMaximumManifestBytes - json.size(), ' ');  // JSON allows trailing blanks
    Reply exact;
    exact.body = bytesOf(json);
    // Sent in 3000-byte pieces, so the limit is enforced across many reads, not within a single
    // buffer.
    exact.chunkBytes = 3000;
    client->route(kFeedURL, exact);
    EXPECT_EQ(checker().checkForUpdates(config), UpdateCheckOutcome::verifiedUpdateAvailable(manifest));

    Reply oneMore = exact;
    // One byte past the limit is refused even though the JSON itself is unchanged.
    oneMore.body.push_back(' ');
    client->route(kFeedURL, oneMore);
    EXPECT_EQ(checkError([&] { checker().checkForUpdates(config); }), CheckCode::manifestTooLarge);

    Reply announced = exact;
    // An announced Content-Length over the limit is refused from the header alone.
    announced.contentLength = UpdateFeedFetcher::kMaximumManifestBytes + 1;
    client->route(kFeedURL, announced);
    const auto deliveredBefore = client->deliveredBodyBytes(kFeedURL);
    EXPECT_EQ(checkError([&] { checker().checkForUpdates(config); }), CheckCode::manifestTooLarge);
    EXPECT_EQ(client->deliveredBodyBytes(kFeedURL), deliveredBefore);  // refused before any byte was read
}

// A wrong size or digest fails the prepare, and the downloaded file's folder is removed.
TEST_F(SignedUpdateCheckerTest, RemovesArtifactsWhoseSizeOrDigestDiffer) {
    const Bytes artifact = artifactBytes(5000);
    publish("2.0.0", artifact);
    struct Case {
        const char* name;
        Bytes body;
        CheckCode code;
    };
    for (const auto& c : std::vector<Case>{
             {"one byte short", Bytes(artifact.begin(), artifact.end() - 1), CheckCode::artifactSizeMismatch},
             {"other bytes", artifactBytes(5000, 2), CheckCode::artifactDigestMismatch}}) {
        SCOPED_TRACE(c.name);
        Reply reply;
        reply.body = c.body;
        serveArtifact(reply);
        EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), c.code);
        EXPECT_EQ(downloadsLeft(), 0u);
    }
    // One artifact request per case; each prepare downloads afresh.
    EXPECT_EQ(client->requestCount(kArtifactURL), 2u);
}

// With no announced length, a 1,000,000-byte body must be cut off at the signed 100,000 bytes, and
// the partial file must never exceed that size.
TEST_F(SignedUpdateCheckerTest, StopsAGrowingArtifactAtItsSignedSizeWithoutWritingPastIt) {
    const Bytes artifact = artifactBytes(100000);
    publish("2.0.0", artifact);
    Reply growing;
    growing.bodySize = 1000000;  // no announced length
    growing.fill = 0x5a;
    growing.chunkBytes = 7001;
    std::uint64_t largestFile = 0;
    // Runs after each delivered piece and records the largest file under the temp folder, catching
    // any write past the signed size while it happens.
    client->afterEachPiece = [&] {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.path())) {
            if (entry.is_regular_file()) largestFile = std::max<std::uint64_t>(largestFile, entry.file_size());
        }
    };
    serveArtifact(growing);
    EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::artifactTooLarge);
    EXPECT_EQ(downloadsLeft(), 0u);
    EXPECT_GT(largestFile, 0u);
    EXPECT_LE(largestFile, artifact.size());
    // The first piece that would cross the ceiling was refused.
    EXPECT_EQ(client->deliveredBodyBytes(kArtifactURL) / 7001, artifact.size() / 7001);
}

// A Content-Length above the ceiling (maximumArtifactBytes + 1) is refused before any body byte is
// read or any file is written.
TEST_F(SignedUpdateCheckerTest, RefusesAnAnnouncedLengthAboveAOneGibibyteCeilingBeforeWriting) {
    auto manifest = key.signManifest(UpdateManifest{1, Channel::stable, "2.0.0", kArtifactURL, std::string(64, 'a'),
                                                    SignedUpdateChecker::maximumArtifactBytes, "", std::nullopt});
    serveManifest(manifest);
    Reply huge;
    huge.contentLength = SignedUpdateChecker::maximumArtifactBytes + 1;
    // A one-byte body exists, so a reader that ignored the header would show a delivered byte.
    huge.bodySize = 1;  // would the downloader read, it would get a byte
    serveArtifact(huge);
    EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::artifactTooLarge);
    EXPECT_EQ(client->deliveredBodyBytes(kArtifactURL), 0u);
    EXPECT_EQ(downloadsLeft(), 0u);
}

// Each artifact failure leaves no download folder. HTTP errors, http redirects and credentials in
// the final URL map to artifactUnreachable; a truncated or failed transfer surfaces as
// SystemError.
TEST_F(SignedUpdateCheckerTest, ReportsArtifactTransferFailures) {
    publish("2.0.0", artifactBytes(5000));
    struct Case {
        const char* name;
        Reply reply;
        std::optional<CheckCode> code;  // nothing: the transport's own error
    };
    Reply notFound;
    notFound.status = 404;
    Reply toHttp;
    toHttp.body = artifactBytes(5000);
    toHttp.finalUrl = "http://cdn.updates.test/releases/VintrelHost-2.0.0.zip";
    Reply withCredentials = toHttp;
    // A final URL carrying a user name and password is refused even over https.
    withCredentials.finalUrl = "https://user:pw@cdn.updates.test/a.zip";
    Reply truncated;
    truncated.body = artifactBytes(5000);
    truncated.contentLength = 5000;
    // The connection fails after 4000 of the announced 5000 bytes, delivered in 1000-byte pieces.
    truncated.failAfterBytes = 4000;
    truncated.chunkBytes = 1000;
    Reply unreachable;
    unreachable.transportFailure = true;
    for (const auto& c : std::vector<Case>{{"404", notFound, CheckCode::artifactUnreachable},
                                           {"redirect to http", toHttp, CheckCode::artifactUnreachable},
                                           {"credentials", withCredentials, CheckCode::artifactUnreachable},
                                           {"truncated", truncated, std::nullopt},
                                           {"no connection", unreachable, std::nullopt}}) {
        serveArtifact(c.reply);
        if (c.code) {
            EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), *c.code) << c.name;
        } else {
            EXPECT_THROW(checker().prepareUpdate(config), SystemError) << c.name;
        }
        EXPECT_EQ(downloadsLeft(), 0u) << c.name;
    }
}

// Hashes a file of 3 MiB plus 17 bytes, which is not a whole number of pieces, then an empty file,
// then a missing path, which throws SystemError.
TEST(SignedUpdateCheckerStaticsTest, HashesFilesInPieces) {
    test::TemporaryDirectory temp;
    const Bytes content = artifactBytes(3 * 1024 * 1024 + 17);
    std::ofstream(temp / "big", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    std::ofstream(temp / "empty", std::ios::binary).flush();
    EXPECT_EQ(SignedUpdateChecker::sha256Hex(temp / "big"), hex(content));
    EXPECT_EQ(SignedUpdateChecker::sha256Hex(temp / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_THROW(SignedUpdateChecker::sha256Hex(temp / "missing"), SystemError);
}

TEST(SignedUpdateCheckerStaticsTest, ChecksSystemVersionTexts) {
    // One to three dot-separated ASCII decimal parts are valid; leading zeros are allowed, and
    // each part may reach 9223372036854775807, the largest signed 64-bit value.
    for (const char* valid : {"14", "14.4", "14.4.1", "014.0", "0", "9223372036854775807"}) {
        EXPECT_TRUE(SignedUpdateChecker::isValidSystemVersion(valid)) << valid;
    }
    // Refused: four parts, empty or stray dots, letters, signs, spaces, a part one past the signed
    // 64-bit maximum, and the two escaped texts, which are not ASCII digits.
    for (const char* invalid : {"14.4.1.2", "", "14.", ".14", "14..1", "14.a", "v14", "14 ", "+14", "-1",
                                "9223372036854775808", "\u0661\u0664", "\uff11\uff14"}) {
        EXPECT_FALSE(SignedUpdateChecker::isValidSystemVersion(invalid)) << invalid;
    }
}

TEST(SignedUpdateCheckerStaticsTest, ComparesTheRunningSystemWithAMinimum) {
    struct Case {
        OperatingSystemVersion running;
        const char* minimum;
        bool satisfied;
    };
    for (const auto& c : std::initializer_list<Case>{
             {{14, 4, 0}, "14.4", true},
             {{15, 0, 0}, "14.4", true},
             {{14, 3, 9}, "14.4", false},
             {{14, 4, 0}, "14.4.1", false},
             {{14, 4, 0}, "14.4.0", true},
             {{14, 4, 0}, "14", true},
             {{13, 99, 99}, "14", false},
             {{2, 36, 0}, "2.36", true},
             {{2, 36, 0}, "2.36.0.0", true},
             {{2, 36, 0}, "2.36.0.1", false},
             {{2, 36, 0}, "", true},
             {{2, 36, 0}, "x.y", true},
             {{2, 36, 0}, "3.x", false},
         }) {
        EXPECT_EQ(SignedUpdateChecker::systemVersionSatisfiesMinimum(c.running, c.minimum), c.satisfied)
            << c.running.text() << " vs " << c.minimum;
    }
}

}  // namespace
}  // namespace vintrel
