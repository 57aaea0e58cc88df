/*
 * Drives SignedUpdateChecker end to end over HTTPS against a loopback feed that signs manifests
 * with its own key and serves them under a test certificate authority. Each test publishes
 * releases or routes custom answers on the feed, then asserts the outcome or error code of
 * checkForUpdates and prepareUpdate. The fixture rebuilds the checker for every call from a feed
 * fetcher and an artifact downloader that share one HTTP client, a trusted key and a system
 * version pinned at 2.36.0. Downloads go under the fixture's temporary directory. Besides results,
 * tests assert which paths the feed was asked for and how many downloads remain, to show that
 * refusals stop before fetching or leave nothing behind.
 */
#include "core/update/SignedUpdateChecker.h"

#include <gtest/gtest.h>

#include "core/platform/Crypto.h"
#include "core/platform/CurlHttpClient.h"
#include "core/update/UpdateArtifactDownloader.h"
#include "core/update/UpdateFeedFetcher.h"
#include "support/ErrorCodeOf.h"
#include "support/FakeUpdateFeed.h"
#include "support/FileContents.h"
#include "support/FolderContents.h"
#include "support/TemporaryDirectory.h"
#include "support/TestCertificateAuthority.h"

namespace vintrel {
namespace {

using CheckCode = UpdateCheckError::Code;
using Channel = UpdateChannelConfig::Channel;
using Route = test::FakeUpdateFeed::Route;

// Builds a repeatable byte pattern so downloads can be compared byte for byte. Byte i is the low
// eight bits of i*13+seed, so the default seed 3 gives 3, 16, 29, and so on. Seed 99 gives bytes
// of the same length with different content, which is how the digest-mismatch case is made.
Bytes artifactBytes(std::size_t size, std::uint8_t seed = 3) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return bytes;
}

using test::readBytes;

// The checker on the real libcurl client, against a loopback HTTPS feed whose CA the client trusts.
class SignedUpdateCheckerOverHttpsTest : public ::testing::Test {
protected:
    // Without a given client this makes a libcurl client that trusts only the fixture's
    // certificate authority, and the downloader writes into temp. Pinning the system version at
    // 2.36.0 is what the minimum-system cases are measured against.
    SignedUpdateChecker checker(std::optional<std::string> key, std::shared_ptr<HttpClient> client = nullptr) const {
        if (!client) client = std::make_shared<CurlHttpClient>(CurlHttpClient::Options{ca.certificateFile(), 10});
        return SignedUpdateChecker(std::make_shared<UpdateFeedFetcher>(client),
                                   std::make_shared<UpdateArtifactDownloader>(client, [this] { return temp.path(); }),
                                   std::move(key), [] { return OperatingSystemVersion{2, 36, 0}; });
    }
    // Trusts the feed's own public key, so every manifest the feed signs verifies.
    SignedUpdateChecker checker() const { return checker(feed.key().publicKeyBase64()); }

    // Turns a thrown UpdateCheckError into its code so EXPECT_EQ can compare it with the expected
    // CheckCode.
    static std::optional<CheckCode> checkError(const std::function<void()>& action) {
        return test::errorCodeOf<UpdateCheckError>(action);
    }

    // Tests expect 1 entry after a successful prepare and 0 after every refusal, so a failed
    // download must not leave its file in this folder.
    std::size_t downloadsLeft() const { return test::entryCount(temp / "VintrelHostUpdates"); }

    // Serves the manifest of a signed 1000-byte release with its artifact answered by route.
    UpdateManifest publishWithArtifactRoute(Route route, std::int64_t signedSize = 1000) {
        // The manifest is signed for signedSize bytes before the artifact route is replaced, so
        // route can answer with a body whose length or content disagrees with what was signed.
        auto manifest = feed.publish("2.0.0", artifactBytes(static_cast<std::size_t>(signedSize)));
        feed.route("/artifacts/VintrelHost-2.0.0.zip", std::move(route));
        return manifest;
    }

    // Members initialize in declaration order, and this order matters because feed is built from
    // ca and config from feed.
    test::TestCertificateAuthority ca;
    test::FakeUpdateFeed feed{ca};
    test::TemporaryDirectory temp;
    // Stable channel with 1.0.0 installed; some tests change feedURL on this copy.
    UpdateChannelConfig config{feed.feedURL(), Channel::stable, "1.0.0"};
};

// A release needing 2.36 matches the pinned 2.36.0, so it is offered. The artifact is 300000 bytes
// long, and prepareUpdate must hand back a local file named after the artifact path that holds
// exactly those bytes and is the only download left.
TEST_F(SignedUpdateCheckerOverHttpsTest, DownloadsAVerifiedNewerRelease) {
    const Bytes artifact = artifactBytes(300000);
    const auto manifest = feed.publish("2.0.0", artifact, Channel::stable, "2.36");
    EXPECT_EQ(checker().checkForUpdates(config), UpdateCheckOutcome::verifiedUpdateAvailable(manifest));
    const auto prepared = checker().prepareUpdate(config);
    EXPECT_EQ(prepared.manifest, manifest);
    EXPECT_EQ(readBytes(prepared.localURL), artifact);
    EXPECT_EQ(prepared.localURL.filename(), "VintrelHost-2.0.0.zip");
    EXPECT_EQ(downloadsLeft(), 1u);
}

// The later publish calls change what the feed answers, so the steps run in sequence. An equal
// version is up to date, an older one has no newer verified update, and a beta release on a stable
// config is a channel mismatch. A release needing 2.37 against 2.36.0 is reported but refused for
// preparation.
TEST_F(SignedUpdateCheckerOverHttpsTest, OffersNothingOlderOrForAnotherChannelOrTooNewASystem) {
    feed.publish("1.0.0", artifactBytes(10));
    EXPECT_EQ(checker().checkForUpdates(config), UpdateCheckOutcome::upToDate("1.0.0"));
    feed.publish("0.9.0", artifactBytes(10));
    EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::noNewerVerifiedUpdate);
    feed.publish("2.0.0", artifactBytes(10), Channel::beta);
    EXPECT_EQ(checkError([&] { checker().checkForUpdates(config); }), CheckCode::channelMismatch);
    const auto tooNew = feed.publish("2.0.0", artifactBytes(10), Channel::stable, "2.37");
    EXPECT_EQ(checker().checkForUpdates(config), UpdateCheckOutcome::updateRequiresNewerSystem(tooNew, "2.36.0"));
    EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::systemVersionTooOld);
    // None of these outcomes needed the artifact; each was decided from the manifest alone.
    EXPECT_EQ(feed.requestCount("/artifacts/VintrelHost-2.0.0.zip"), 0u);
}

TEST_F(SignedUpdateCheckerOverHttpsTest, ATamperedSignatureDownloadsNothing) {
    auto manifest = feed.publish("2.0.0", artifactBytes(1000));
    // Changing a signed field after signing leaves the signature over different content, so
    // verification must fail before any artifact request is made.
    manifest.artifactSizeBytes = 999;
    feed.serveManifest(manifest);
    EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::invalidManifestSignature);
    EXPECT_EQ(feed.requestCount("/artifacts/VintrelHost-2.0.0.zip"), 0u);
    EXPECT_EQ(downloadsLeft(), 0u);
}

TEST_F(SignedUpdateCheckerOverHttpsTest, WithoutATrustKeyNothingIsFetched) {
    // With no trusted key, both calls fail before the network is used, as the zero request count
    // for the feed path shows.
    feed.publish("2.0.0", artifactBytes(1000));
    EXPECT_EQ(checkError([&] { checker(std::nullopt).checkForUpdates(config); }),
              CheckCode::missingOrInvalidTrustedPublicKey);
    EXPECT_EQ(checkError([&] { checker(std::nullopt).prepareUpdate(config); }),
              CheckCode::missingOrInvalidTrustedPublicKey);
    EXPECT_EQ(feed.requestCount(test::FakeUpdateFeed::kFeedPath), 0u);
}

TEST_F(SignedUpdateCheckerOverHttpsTest, RefusesFeedAnswersOtherThanASecure200) {
    // Only a 200 answer is accepted. A 204 or 304 carries no manifest and a 500 is an error, and
    // all three are reported as feedUnreachable.
    for (const int status : {204, 304, 500}) {
        Route route;
        route.status = status;
        feed.route(test::FakeUpdateFeed::kFeedPath, route);
        EXPECT_EQ(checkError([&] { checker().checkForUpdates(config); }), CheckCode::feedUnreachable) << status;
    }
    const auto manifest = feed.publish("2.0.0", artifactBytes(10));
    Route toPlain;
    // Redirecting from https to plain http is refused as feedUnreachable, even though the plain
    // endpoint serves a validly signed manifest.
    toPlain.redirectTo = feed.plainURL("/plain/appcast.json");
    feed.route("/moved.json", toPlain);
    Route manifestRoute;
    const std::string json = manifest.toJson().dump();
    manifestRoute.body = Bytes(json.begin(), json.end());
    feed.route("/plain/appcast.json", manifestRoute);
    config.feedURL = feed.url("/moved.json");
    EXPECT_EQ(checkError([&] { checker().checkForUpdates(config); }), CheckCode::feedUnreachable);

    // A redirect that stays on https is followed.
    Route toSecure;
    toSecure.redirectTo = feed.feedURL();
    feed.route("/moved.json", toSecure);
    EXPECT_EQ(checker().checkForUpdates(config), UpdateCheckOutcome::verifiedUpdateAvailable(manifest));

    // A client that does not trust the feed's authority never gets an answer.
    config.feedURL = feed.feedURL();
    // A default libcurl client lacks the test authority, so the connection itself fails. The test
    // expects a SystemError here rather than an UpdateCheckError code.
    EXPECT_THROW(checker(feed.key().publicKeyBase64(), std::make_shared<CurlHttpClient>()).checkForUpdates(config),
                 SystemError);
}

// The limit is one mebibyte, 1048576 bytes. Newlines pad the signed JSON to exactly
// kMaximumManifestBytes; trailing whitespace is still valid JSON, and this body is accepted. One
// byte more is refused, both when it is streamed in chunks with no announced length and when a
// Content-Length announces it.
TEST_F(SignedUpdateCheckerOverHttpsTest, CapsTheManifestAtOneMebibyte) {
    const auto manifest = feed.key().signManifest(
        UpdateManifest{1, Channel::stable, "2.0.0", feed.url("/a.zip"), std::string(64, 'a'), 5, "", std::nullopt});
    std::string json = manifest.toJson().dump();
    // If the dump is n bytes long, appending kMaximumManifestBytes - n newlines brings the body to
    // exactly the limit.
    json.append(UpdateFeedFetcher::kMaximumManifestBytes - json.size(), '\n');
    Route exact;
    exact.body = Bytes(json.begin(), json.end());
    feed.route(test::FakeUpdateFeed::kFeedPath, exact);
    EXPECT_EQ(checker().checkForUpdates(config), UpdateCheckOutcome::verifiedUpdateAvailable(manifest));

    // Copying exact keeps the body at the limit; one more newline makes it limit + 1.
    Route chunkedOneMore = exact;
    chunkedOneMore.body.push_back('\n');
    chunkedOneMore.chunked = true;
    feed.route(test::FakeUpdateFeed::kFeedPath, chunkedOneMore);
    EXPECT_EQ(checkError([&] { checker().checkForUpdates(config); }), CheckCode::manifestTooLarge);

    Route announcedOneMore = chunkedOneMore;
    announcedOneMore.chunked = false;
    feed.route(test::FakeUpdateFeed::kFeedPath, announcedOneMore);
    EXPECT_EQ(checkError([&] { checker().checkForUpdates(config); }), CheckCode::manifestTooLarge);
}

// Each case republishes the same signed 1000-byte manifest and changes only the artifact route,
// and each refusal must remove the file it began writing.
TEST_F(SignedUpdateCheckerOverHttpsTest, RemovesArtifactsThatDoNotMatchOrDoNotArrive) {
    Route shorter;
    shorter.body = artifactBytes(999);
    publishWithArtifactRoute(shorter);
    EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::artifactSizeMismatch);
    EXPECT_EQ(downloadsLeft(), 0u);

    Route otherBytes;
    otherBytes.body = artifactBytes(1000, 99);
    publishWithArtifactRoute(otherBytes);
    EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::artifactDigestMismatch);
    EXPECT_EQ(downloadsLeft(), 0u);

    Route truncated;
    truncated.body = artifactBytes(600);
    truncated.announcedLength = 1000;  // announces the signed size, then the connection drops
    publishWithArtifactRoute(truncated);
    // A body cut short after announcing the signed length comes back as a transport SystemError,
    // and the partial file is still removed.
    EXPECT_THROW(checker().prepareUpdate(config), SystemError);
    EXPECT_EQ(downloadsLeft(), 0u);

    Route toPlain;
    // Redirecting the artifact to plain http is refused as artifactUnreachable, even though the
    // target serves the right 1000 bytes.
    toPlain.redirectTo = feed.plainURL("/artifacts/plain.zip");
    publishWithArtifactRoute(toPlain);
    Route plain;
    plain.body = artifactBytes(1000);
    feed.route("/artifacts/plain.zip", plain);
    EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::artifactUnreachable);
    EXPECT_EQ(downloadsLeft(), 0u);
}

// Here the manifest signs 100000 bytes. A chunked body of 200000 must be stopped as it grows past
// that ceiling. A body of exactly 100000 bytes that announces 100001 is refused for its announced
// length, even though its bytes would fit.
TEST_F(SignedUpdateCheckerOverHttpsTest, EnforcesTheSignedCeilingWhileStreaming) {
    Route growing;
    growing.body = artifactBytes(200000);
    growing.chunked = true;
    publishWithArtifactRoute(growing, 100000);
    EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::artifactTooLarge);
    EXPECT_EQ(downloadsLeft(), 0u);

    Route lying;
    lying.body = artifactBytes(100000);
    lying.announcedLength = 100001;
    publishWithArtifactRoute(lying, 100000);
    EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::artifactTooLarge);
    EXPECT_EQ(downloadsLeft(), 0u);
}

TEST_F(SignedUpdateCheckerOverHttpsTest, RefusesMoreThanAOneGibibyteCeilingBeforeWriting) {
    // A signed size equal to maximumArtifactBytes is itself allowed. The server then announces one
    // byte more, and that header alone must end the download: one request is made and nothing is
    // left on disk.
    const auto manifest = feed.key().signManifest(UpdateManifest{1, Channel::stable, "2.0.0", feed.url("/huge.zip"),
                                                                 std::string(64, 'a'),
                                                                 SignedUpdateChecker::maximumArtifactBytes, "", {}});
    feed.serveManifest(manifest);
    Route huge;
    huge.body = artifactBytes(1000);  // announced as 1 GiB + 1; never read
    huge.announcedLength = SignedUpdateChecker::maximumArtifactBytes + 1;
    feed.route("/huge.zip", huge);
    EXPECT_EQ(checkError([&] { checker().prepareUpdate(config); }), CheckCode::artifactTooLarge);
    EXPECT_EQ(feed.requestCount("/huge.zip"), 1u);
    EXPECT_EQ(downloadsLeft(), 0u);
}

}  // namespace
}  // namespace vintrel
