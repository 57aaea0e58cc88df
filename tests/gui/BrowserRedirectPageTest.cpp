/*
 * Checks that BrowserRedirectPage writes an HTML page into a given folder that forwards the
 * browser to a URL by both a meta refresh and a script. The page must be readable by its owner
 * only and must replace, not follow, a link planted at its path. The file must be deleted when the
 * page object goes out of scope, and characters that could break out of the attribute or script
 * must be percent-escaped.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/BrowserRedirectPage.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BrowserRedirectPage, WritesAPrivatePageThatForwardsToTheAddress) {
    test::TemporaryDirectory folder;
    BrowserRedirectPage page(folder.path());
    const std::string url = "http://127.0.0.1:41234/#token=abc-DEF_123";
    const auto path = page.write(url);

    EXPECT_EQ(path.parent_path(), folder.path());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // 0600 means read and write for the owner and nothing for group or others. The mask drops the
    // file-type bits of st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string html = contents(path);
    // This URL's characters are left as they are, so it must appear verbatim in both the meta
    // refresh and the script call.
    EXPECT_NE(html.find("content=\"0; url=" + url + "\""), std::string::npos);
    EXPECT_NE(html.find("location.replace(\"" + url + "\")"), std::string::npos);
    EXPECT_NE(html.find("no-referrer"), std::string::npos);
}

TEST(BrowserRedirectPage, EachOpenReplacesThePageAndTheOwnerRemovesIt) {
    test::TemporaryDirectory folder;
    std::filesystem::path path;
    {
        BrowserRedirectPage page(folder.path());
        path = page.write("http://127.0.0.1:1/#token=first");
        // A link planted under the page's name is replaced, never written through.
        std::filesystem::remove(path);
        const auto target = folder / "elsewhere";
        std::ofstream(target) << "keep";
        std::filesystem::create_symlink(target, path);
        page.write("http://127.0.0.1:2/#token=second");
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        // The target still reads "keep", so the second write replaced the link instead of writing
        // through it.
        EXPECT_EQ(contents(target), "keep");
        EXPECT_EQ(contents(path).find("first"), std::string::npos);
        EXPECT_NE(contents(path).find("second"), std::string::npos);
    }
    // The page was destroyed at the closing brace above, and that removes the file it last wrote.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(BrowserRedirectPage, CharactersThatCouldLeaveTheAttributeOrScriptAreEscaped) {
    const std::string html = BrowserRedirectPage::html("http://127.0.0.1:1/#token=\"></script><b x='y'>\\");
    EXPECT_EQ(html.find("<b x"), std::string::npos);
    EXPECT_EQ(html.find("'y'"), std::string::npos);
    // The quote, angle brackets, space, apostrophes and backslash each become a percent code,
    // while '/' and '=' are kept.
    EXPECT_NE(html.find("%22%3E%3C/script%3E%3Cb%20x=%27y%27%3E%5C"), std::string::npos);
}

}  // namespace
}  // namespace vintrel
