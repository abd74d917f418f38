// The writer against real files, read back with an independent reader.

#include "MetadataCore/MetadataWriter.h"
#include "MetadataCore/MetadataWriterError.h"
#include "Platform/DesktopServices.h"
#include "Support/AttributeReadout.h"
#include "Support/TemporaryDirectory.h"

#include <boost/json/array.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <sys/xattr.h>
#include <unistd.h>

namespace brindle {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;
using URL = std::optional<std::string>;
using Case = MetadataWriterError::Case;

constexpr const char* whereFromsAttribute = "user.com.apple.metadata:kMDItemWhereFroms";
constexpr const char* commentAttribute = "user.com.apple.metadata:kMDItemFinderComment";
constexpr const char* dateAttribute = "user.com.apple.metadata:kMDItemDownloadedDate";

std::string block(const std::string& lines) {
    return "—— Kavo ——\n" + lines + "\n—— /Kavo ——";
}

class MetadataWriterTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(file, "downloaded bytes"); }

    // Runs `write` and returns the case of the error it throws (nothing when it succeeds).
    std::optional<Case> failure(const std::string& path, URL resource = "https://a.example/x",
                                URL page = {}) const {
        return caseOf<MetadataWriterError>([&] { writer.write(path, resource, page, {}); });
    }

    boost::json::object attributes() const { return readAttributesIndependently(file); }

    TemporaryDirectory directory;
    std::string file = directory.file("photo.png");
    MetadataWriter writer;
};

TEST_F(MetadataWriterTest, UnusablePathsAndSourcesAreRefusedBeforeAnythingIsWritten) {
    const std::string link = directory.file("link.png");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    for (const std::string& path : {std::string(), std::string("relative/photo.png"),
                                    std::string("/tmp/a\0b", 8), "/" + std::string(8192, 'a')})
        EXPECT_EQ(failure(path), Case::invalidPath) << path;
    // A folder's refusal is the tag action's reply.
    EXPECT_EQ(failure(directory.file("missing")), Case::openFailed);
    EXPECT_EQ(failure(link), Case::openFailed);
    EXPECT_EQ(failure(file, "ftp://a.example/x", "file:///x"), Case::noUsableURLs);
    EXPECT_EQ(attributes(), (boost::json::object{{"binary", true}}));
    if (geteuid() == 0) { // only root can give a file to another user
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
        EXPECT_EQ(failure(file), Case::ownerMismatch);
    }
}

TEST_F(MetadataWriterTest, RecordsSourcesWithoutCredentialsWhereBothSystemsShowThem) {
    const double start =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_EQ(writer.write(file, "https://cdn.example.com/img/a.png?size=full",
                           "HTTPS://alice:secret@example.com/gallery", "https://frame.example/"),
              (MetadataWriteResult{{"https://example.com/gallery"}}));

    boost::json::object read = attributes();
    // The download date is the file's birth time (or now, where none is recorded).
    EXPECT_NEAR(read.at("downloadedDate").as_array().at(0).as_double(), start, 60);
    read.erase("downloadedDate");
    const std::string page = "https://example.com/gallery";
    const boost::json::string comment(
        block("页面来源：" + page + "\n资源地址：https://cdn.example.com/img/a.png?size=full"));
    EXPECT_EQ(read, (boost::json::object{{"binary", true},
                                         {"whereFroms", boost::json::array{page}},
                                         {"comment", comment},
                                         {"xdgComment", comment},
                                         {"origin", page},
                                         {"tags", page}}));
}

TEST_F(MetadataWriterTest, PageFallsBackToTheFrameThenTheResource) {
    const std::string frame = "https://frame.example/p", video = "https://cdn.example/v.mp4";
    EXPECT_EQ(writer.write(file, video, {}, frame).urls, Strings{frame});
    EXPECT_EQ(attributes().at("comment"),
              block("页面来源：" + frame + "\n资源地址：" + video).c_str());
    EXPECT_EQ(writer.write(file, "https://u:p@cdn.example/v.mp4", "ftp://x/", {}).urls,
              Strings{video});
    EXPECT_EQ(attributes().at("comment"), block("资源地址：" + video).c_str());
}

TEST_F(MetadataWriterTest, UserTextIsKeptOldBlocksAreReplacedAndUnreadableCommentsFail) {
    // `stored` is the copy kept for macOS, `edited` the file manager's, `kept` what must remain.
    const auto expectKept = [&](const std::string& stored, URL edited, const std::string& kept) {
        setRawAttribute(file, commentAttribute, stored);
        lremovexattr(file.c_str(), "user.xdg.comment");
        if (edited)
            setRawAttribute(file, "user.xdg.comment", *edited);
        writer.write(file, {}, "https://new.example/", {});
        const boost::json::string expected(kept + block("页面来源：https://new.example/"));
        EXPECT_EQ(attributes().at("comment"), expected) << kept;
        EXPECT_EQ(attributes().at("xdgComment"), expected) << kept;
    };
    const std::string old = block("页面来源：https://old.example/");
    const std::string oldList = platform::binaryPropertyList(old).value();
    // A string holding U+0000, as other programs may store one, is read whole.
    expectKept(utf16StringWithNUL, {}, std::string("a\0b\n\n", 5));
    // The file manager's copy, edited by hand, is the one merged, all of it.
    expectKept(oldList, "edited by hand\n" + old, "edited by hand\n\n");
    expectKept(oldList, std::string("cut\0here\n", 9) + old, std::string("cut\0here\n\n", 10));

    // An unreadable comment fails the write, but only after the where-from list and the date.
    const std::string xml = "<plist version=\"1.0\"><string>a";
    for (const std::string& stored :
         {std::string("plain text, no property list"),
          xml + std::string("\0b</string></plist>", 19), xml + "\xff</string></plist>"}) {
        setRawAttribute(file, commentAttribute, stored);
        for (const char* name : {"user.xdg.comment", whereFromsAttribute, dateAttribute})
            lremovexattr(file.c_str(), name);
        EXPECT_EQ(failure(file, {}, "https://example.com/"), Case::invalidExistingAttribute);
        EXPECT_EQ(writer.readURLs(file), Strings{"https://example.com/"});
        EXPECT_NE(rawAttribute(file, dateAttribute).value_or(""), "");
    }
}

// A second run changes nothing and keeps the first date; the next page's source tag replaces the
// previous one (and a legacy one) beside the user's tags. "%" is escaped too, so a URL holding
// "%2C" is found again and replaced.
TEST_F(MetadataWriterTest, RunsAgainKeepTheFirstDateAndReplaceOnlyTheSourceTag) {
    setRawAttribute(file, dateAttribute,
                    platform::binaryPropertyListOfDates({1000000000.5}).value());
    setRawAttribute(file, "user.xdg.tags", "来源：https://older.example/,keep%2Cme");
    writer.write(file, "https://cdn.example/a.png", "https://other.example/a%2Cb", {});
    const boost::json::object first = attributes();
    writer.write(file, "https://cdn.example/a.png", "https://other.example/a%2Cb", {});
    EXPECT_EQ(attributes(), first);
    EXPECT_EQ(first.at("downloadedDate"), (boost::json::array{1000000000.5}));
    EXPECT_EQ(first.at("tags"), "keep%2Cme,https://other.example/a%252Cb");
    writer.write(file, {}, "https://other.example/", {});
    EXPECT_EQ(attributes().at("tags"), "keep%2Cme,https://other.example/");
}

// ext4 gives all of a file's attributes one 4 KiB block: what the file manager shows comes first,
// and copies that do not fit leave no older copy of themselves behind. The long page's tag is cut
// and replaces the previous run's.
TEST_F(MetadataWriterTest, OriginAndCommentComeFirstWhenAttributeRoomRunsOut) {
    writer.write(file, "https://cdn.example/old.png", "https://example.com/old", {});
    const std::string page = "https://example.com/" + std::string(980, 'p');
    const std::string resource = "https://cdn.example/" + std::string(980, 'r');
    EXPECT_EQ(writer.write(file, resource, page, {}).urls, Strings{page});
    const auto read = attributes();
    const std::string expected = block("页面来源：" + page + "\n资源地址：" + resource);
    EXPECT_EQ(read.at("origin"), page.c_str());
    EXPECT_EQ(read.at("xdgComment"), expected.c_str());
    EXPECT_EQ(read.at("tags"), (page.substr(0, 479) + "…").c_str());
    EXPECT_TRUE(!read.contains("whereFroms") || read.at("whereFroms") == boost::json::array{page});
    EXPECT_TRUE(!read.contains("comment") || read.at("comment") == expected.c_str());
}

TEST_F(MetadataWriterTest, ReadURLsGivesAtMost64AndRefusesOtherValues) {
    EXPECT_EQ(writer.readURLs(file), Strings{});
    Strings many;
    for (int i = 0; i < 70; ++i)
        many.push_back("https://example.com/" + std::to_string(i));
    setRawAttribute(file, whereFromsAttribute, platform::binaryPropertyList(many).value());
    EXPECT_EQ(writer.readURLs(file), Strings(many.begin(), many.begin() + 64));

    for (const std::string& value :
         {platform::binaryPropertyList("one string").value(), std::string("garbage")}) {
        setRawAttribute(file, whereFromsAttribute, value);
        EXPECT_THROW(writer.readURLs(file), MetadataWriterError);
    }
    EXPECT_THROW(writer.readURLs(directory.path()), MetadataWriterError);
}

} // namespace
} // namespace brindle
