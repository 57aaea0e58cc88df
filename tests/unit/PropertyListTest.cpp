/*
 * Checks that PropertyList reads both the XML and binary forms of a property list, from a file or
 * from raw bytes, and answers typed lookups on its top level. Each test loads one list, then
 * probes isDictionary and string. string gives no value for a missing key, for a non-string value,
 * or when the top level is not a dictionary. Malformed bytes and unreadable paths both surface as
 * SystemError.
 */
#include "core/platform/PropertyList.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/platform/Error.h"
#include "support/ErrorCodeOf.h"
#include "support/FileContents.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"
#include "support/UpdateBundleFixture.h"

namespace vintrel {
namespace {

const std::filesystem::path kFixtures = test::fixturesDir() / "update-install";

using test::bytesOf;

TEST(PropertyListTest, ReadsTheXmlForm) {
    test::TemporaryDirectory folder;
    // writeInfoPlist places the list at Contents/Info.plist under the folder, which is why the
    // read path adds both parts.
    test::writeInfoPlist(folder.path(), {"com.vintrel.host", "1.2.3-beta.1", "VintrelHost"});
    const auto list = PropertyList::readFile(folder / "Contents" / "Info.plist");
    EXPECT_TRUE(list.isDictionary());
    EXPECT_EQ(list.string("CFBundleIdentifier"), "com.vintrel.host");
    EXPECT_EQ(list.string("CFBundleShortVersionString"), "1.2.3-beta.1");
    EXPECT_FALSE(list.string("Missing").has_value());
}

TEST(PropertyListTest, ReadsTheBinaryFormAndKeepsValueKinds) {
    const auto list = PropertyList::readFile(kFixtures / "Info-binary.plist");
    EXPECT_TRUE(list.isDictionary());
    EXPECT_EQ(list.string("CFBundleIdentifier"), "com.vintrel.host");
    EXPECT_EQ(list.string("CFBundleExecutable"), "VintrelHost");
    // string answers only for string-kind values, so per the test message this integer entry must
    // give nothing rather than be turned into text.
    EXPECT_FALSE(list.string("CFBundleVersion").has_value()) << "an integer is not a string";
}

TEST(PropertyListTest, ATopLevelArrayIsNotADictionary) {
    const auto list = PropertyList::readFile(kFixtures / "array-binary.plist");
    EXPECT_FALSE(list.isDictionary());
    // "0" would name the first element if indices were treated as keys; lookups must refuse it on
    // an array.
    EXPECT_FALSE(list.string("0").has_value());
}

TEST(PropertyListTest, RefusesWhatIsNotAPropertyList) {
    // Each input fails in a different way: no bytes, plain text, the binary header with no body,
    // and XML cut off inside a dictionary.
    for (const std::string text : {"", "not a plist", "bplist00", "<plist><dict><key>a</key>"}) {
        EXPECT_THROW(PropertyList::parse(bytesOf(text)), SystemError) << text;
    }
}

TEST(PropertyListTest, ReadFileReportsMissingFilesAndFolders) {
    test::TemporaryDirectory folder;
    // A missing file must report ENOENT as the error's code; for a folder only the exception kind
    // is checked.
    EXPECT_EQ(test::errorCodeOf<SystemError>([&] { PropertyList::readFile(folder / "Info.plist"); }), ENOENT);
    EXPECT_THROW(PropertyList::readFile(folder.path()), SystemError);
}

}  // namespace
}  // namespace vintrel
