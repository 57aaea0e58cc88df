/*
 * Tests the downloader that streams an HTTP body from a scripted client into a new UUID-named
 * folder inside an updates folder under a temporary root. The root comes from a callback or, by
 * default, from the per-user cache location under XDG_CACHE_HOME. Tests check the copied bytes,
 * the file name taken from the final URL, 0600 and 0700 modes, and the size ceiling both before
 * and during streaming, with no folder left after a refusal. They also cover the refusal of a
 * symlinked updates folder and the rules for download folder names.
 */
#include "core/update/UpdateArtifactDownloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/update/UpdateCheckError.h"
#include "support/ErrorCodeOf.h"
#include "support/FileContents.h"
#include "support/FolderContents.h"
#include "support/ScriptedHttpClient.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

using Reply = test::ScriptedHttpClient::Reply;

// The address the test replies are routed to; download() uses it unless a test passes another.
constexpr const char* kURL = "https://cdn.updates.test/releases/VintrelHost.zip";

using test::modeOf;
using test::readBytes;

class UpdateArtifactDownloaderTest : public ::testing::Test {
protected:
    // Routes the reply before downloading, and dereferences Url::parse, so the url given must
    // parse.
    std::filesystem::path download(Reply reply, std::int64_t maximumBytes, const std::string& url = kURL) {
        client->route(url, std::move(reply));
        return downloader.downloadArtifact(*Url::parse(url), maximumBytes);
    }

    // Per-download folders left in the updates folder.
    std::size_t downloadsLeft() const { return test::entryCount(temp / "VintrelHostUpdates"); }

    test::TemporaryDirectory temp;
    std::shared_ptr<test::ScriptedHttpClient> client = std::make_shared<test::ScriptedHttpClient>();
    // The callback points the downloader at this test's temporary folder, so the default location
    // is never used here.
    UpdateArtifactDownloader downloader{client, [this] { return temp.path(); }};
};

TEST_F(UpdateArtifactDownloaderTest, StreamsPiecesAcrossBufferBoundariesIntoAPrivateFile) {
    Reply reply;
    // 200003 bytes cycling through 0 to 250, sent in 7777-byte pieces: 25 full pieces and a last
    // one of 5578, so pieces do not line up with any power-of-two buffer.
    for (int i = 0; i < 200003; ++i) reply.body.push_back(static_cast<std::uint8_t>(i % 251));
    reply.chunkBytes = 7777;
    // A ceiling equal to the body size is allowed; only a larger body is refused.
    const auto file = download(reply, 200003);  // exactly at the ceiling

    EXPECT_EQ(readBytes(file), reply.body);
    EXPECT_EQ(file.filename(), "VintrelHost.zip");
    const auto folder = file.parent_path();
    EXPECT_EQ(folder.parent_path(), temp / "VintrelHostUpdates");
    // 36 characters is the length of a UUID in text form.
    EXPECT_EQ(folder.filename().string().size(), 36u);  // a UUID in text form
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder.parent_path()), 0700u);

    // Every download gets a folder of its own.
    const auto second = download(reply, 200003);
    EXPECT_NE(second.parent_path(), folder);
    EXPECT_EQ(downloadsLeft(), 2u);
}

TEST_F(UpdateArtifactDownloaderTest, NamesTheFileAfterTheFinalUrl) {
    struct Case {
        const char* finalURL;
        const char* name;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"https://cdn.example.com/a/VintrelHost-2.0.0.zip", "VintrelHost-2.0.0.zip"},
             {"https://cdn.example.com/a/b.zip?sig=1#x", "b.zip"},
             {"https://cdn.example.com/a/My%20App.zip", "My App.zip"},
             {"https://cdn.example.com/releases/", "releases"},
             {"https://cdn.example.com", "update.artifact"},
             {"https://cdn.example.com/", "update.artifact"},
             {"https://cdn.example.com/a/..", "update.artifact"},
             {"https://cdn.example.com/a/%2e%2e", "update.artifact"},
             {"https://cdn.example.com/a/%2E", "update.artifact"},
             {"https://cdn.example.com/a/x%2Fy", "update.artifact"},
             {"https://cdn.example.com/a/x%00y", "update.artifact"},
         }) {
        EXPECT_EQ(UpdateArtifactDownloader::fileNameFor(c.finalURL), c.name) << c.finalURL;
    }

    Reply redirected;
    redirected.body = Bytes{1, 2, 3};
    redirected.finalUrl = "https://mirror.example.com";
    // The name comes from the final URL after redirects, here a bare host, not from the requested
    // one.
    EXPECT_EQ(download(redirected, 3).filename(), "update.artifact");
}

TEST_F(UpdateArtifactDownloaderTest, EnforcesTheCeilingWhileStreaming) {
    Reply announced;
    // A Content-Length above the ceiling is refused before any body byte is delivered.
    announced.contentLength = 101;
    announced.bodySize = 101;
    EXPECT_EQ(test::errorCodeOf<UpdateCheckError>([&] { download(announced, 100); }),
              UpdateCheckError::Code::artifactTooLarge);
    EXPECT_EQ(client->deliveredBodyBytes(kURL), 0u);
    EXPECT_EQ(downloadsLeft(), 0u);

    Reply unannounced;
    // Without a Content-Length, one-byte pieces stop after 100 delivered, the refusal coming when
    // the next byte would pass the ceiling; both refusals remove their download folder.
    unannounced.bodySize = 101;
    unannounced.chunkBytes = 1;
    EXPECT_EQ(test::errorCodeOf<UpdateCheckError>([&] { download(unannounced, 100); }),
              UpdateCheckError::Code::artifactTooLarge);
    EXPECT_EQ(client->deliveredBodyBytes(kURL), 100u);
    EXPECT_EQ(downloadsLeft(), 0u);
}

TEST_F(UpdateArtifactDownloaderTest, RefusesAnUpdatesFolderThatIsNotPrivate) {
    std::filesystem::create_directories(temp / "elsewhere");
    // A symlinked updates folder throws SystemError, and nothing is written into the folder it
    // points to.
    std::filesystem::create_directory_symlink(temp / "elsewhere", temp / "VintrelHostUpdates");
    Reply reply;
    reply.body = Bytes{1};
    EXPECT_THROW(download(reply, 1), SystemError);
    EXPECT_TRUE(std::filesystem::is_empty(temp / "elsewhere"));

    std::filesystem::remove(temp / "VintrelHostUpdates");
    std::filesystem::create_directory(temp / "VintrelHostUpdates");
    // An existing real folder with 0755 is accepted but tightened to 0700.
    std::filesystem::permissions(temp / "VintrelHostUpdates", std::filesystem::perms(0755));
    download(reply, 1);
    EXPECT_EQ(modeOf(temp / "VintrelHostUpdates"), 0700u);
}

TEST_F(UpdateArtifactDownloaderTest, AnEmptyBodyStillGivesAFile) {
    const auto file = download(Reply{}, 10);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST(UpdateArtifactDownloaderDefaultFolderTest, DownloadsIntoThePerUserPrivateTemporaryFolder) {
    test::TemporaryDirectory cache;
    // The previous value is saved so the test can restore it, or unset the variable if it was
    // absent.
    const char* previous = std::getenv("XDG_CACHE_HOME");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);

    auto client = std::make_shared<test::ScriptedHttpClient>();
    Reply reply;
    reply.body = Bytes{1, 2, 3};
    client->route(kURL, reply);
    UpdateArtifactDownloader downloader(client);
    const auto file = downloader.downloadArtifact(*Url::parse(kURL), 3);

    // Restored before the expectations run, so a failing check does not leave the variable changed
    // for later tests.
    if (saved) {
        ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
    EXPECT_EQ(file.parent_path().parent_path(), cache / "vintrel-host" / "tmp" / "VintrelHostUpdates");
    EXPECT_EQ(readBytes(file), reply.body);
    EXPECT_EQ(modeOf(cache / "vintrel-host" / "tmp"), 0700u);
    // The download's folder is named by a UUID in its standard upper-case form, which the sweep
    // of earlier downloads recognises.
    const auto folderName = file.parent_path().filename().string();
    EXPECT_EQ(folderName.size(), 36u);
    // No lower-case hex letters means the upper-case form, which isDownloadFolderName must accept.
    EXPECT_EQ(folderName.find_first_of("abcdef"), std::string::npos) << folderName;
    EXPECT_TRUE(UpdateArtifactDownloader::isDownloadFolderName(folderName)) << folderName;
}

TEST(UpdateArtifactDownloadsFolderTest, TheFolderAndItsDownloadFolderNames) {
    // downloadsFolder appends the updates folder name to the given root.
    EXPECT_EQ(UpdateArtifactDownloader::downloadsFolder("/home/u/.cache/vintrel-host/tmp"),
              "/home/u/.cache/vintrel-host/tmp/VintrelHostUpdates");
    const struct {
        const char* name;
        bool isDownload;
    } cases[] = {
        {"1B4E28BA-2FA1-41D2-883F-0016D3CCA427", true}, {"1b4e28ba-2fa1-41d2-883f-0016d3cca427", true},
        {"1B4E28BA-2FA1-41D2-883F-0016D3CCA42", false}, {"update.zip", false}, {"", false},
    };
    // Both letter cases count as download folders; 35 characters, a plain file name or an empty
    // name do not.
    for (const auto& c : cases) EXPECT_EQ(UpdateArtifactDownloader::isDownloadFolderName(c.name), c.isDownload) << c.name;
}

}  // namespace
}  // namespace vintrel
