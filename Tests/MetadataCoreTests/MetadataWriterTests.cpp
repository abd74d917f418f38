// The writer against real files, read back with an independent reader.

#include "MetadataCore/MetadataWriter.h"
#include "MetadataCore/MetadataWriterError.h"
#include "Platform/PropertyList.h"
#include "Support/AttributeReadout.h"
#include "Support/TemporaryDirectory.h"

#include <boost/json/array.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace brindle {
namespace {

using testing::readAttributesIndependently;
using testing::setRawAttribute;
using testing::TemporaryDirectory;
using testing::writeFile;
using Strings = std::vector<std::string>;

constexpr const char* whereFromsAttribute = "user.com.apple.metadata:kMDItemWhereFroms";
constexpr const char* commentAttribute = "user.com.apple.metadata:kMDItemFinderComment";
constexpr const char* dateAttribute = "user.com.apple.metadata:kMDItemDownloadedDate";

std::string block(const std::string& lines) {
    return "—— Kavo ——\n" + lines + "\n—— /Kavo ——";
}

class MetadataWriterTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(file, "downloaded bytes"); }

    // Runs `write` and returns the error message it throws ("" when it succeeds).
    std::string failure(const std::string& path, std::optional<std::string> resource,
                        std::optional<std::string> page = {},
                        std::optional<std::string> frame = {}) const {
        try {
            writer.write(path, resource, page, frame);
        } catch (const MetadataWriterError& error) {
            return error.what();
        }
        return "";
    }

    boost::json::object attributes() const { return readAttributesIndependently(file); }
    std::string comment() const {
        const auto read = attributes();
        return read.contains("comment") ? std::string(read.at("comment").as_string()) : "";
    }

    TemporaryDirectory directory;
    std::string file = directory.file("photo.png");
    MetadataWriter writer;
};

TEST_F(MetadataWriterTest, UnusablePathsAreRefused) {
    const std::string invalid = "下载路径无效";
    EXPECT_EQ(failure("", "https://a.example/x"), invalid);
    EXPECT_EQ(failure("relative/photo.png", "https://a.example/x"), invalid);
    EXPECT_EQ(failure(std::string("/tmp/a\0b", 8), "https://a.example/x"), invalid);
    EXPECT_EQ(failure("/" + std::string(8192, 'a'), "https://a.example/x"), invalid);
    EXPECT_EQ(failure(directory.path(), "https://a.example/x"), "拒绝修改非普通文件");
    EXPECT_EQ(failure(directory.file("missing"), "https://a.example/x"),
              "无法安全打开下载文件：" + std::string(std::strerror(ENOENT)));

    const std::string link = directory.file("link.png");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(failure(link, "https://a.example/x"),
              "无法安全打开下载文件：" + std::string(std::strerror(ELOOP)));
    EXPECT_FALSE(attributes().contains("whereFroms")); // the link's target was not touched
}

TEST_F(MetadataWriterTest, FileOfAnotherOwnerIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(failure(file, "https://a.example/x"), "下载文件不属于当前用户");
}

TEST_F(MetadataWriterTest, WithoutAWebURLNothingIsWritten) {
    const std::string none = "没有可写入的 HTTP/HTTPS 来源 URL";
    EXPECT_EQ(failure(file, std::nullopt), none);
    EXPECT_EQ(failure(file, "ftp://files.example/a.png", "file:///home/user/page.html"), none);
    EXPECT_EQ(failure(file, "https:///a.png", "http:/page", "https://"), none);
    EXPECT_EQ(failure(file, "not a url", "javascript:alert(1)", "data:text/plain,x"), none);
    EXPECT_EQ(attributes(), (boost::json::object{{"binary", true}}));
}

TEST_F(MetadataWriterTest, RecordsSourcesWithoutCredentialsWhereBothSystemsShowThem) {
    const auto before = std::chrono::system_clock::now();
    const MetadataWriteResult result =
        writer.write(file, "https://cdn.example.com/img/a.png?size=full",
                     "HTTPS://alice:secret@example.com/gallery", "https://frame.example/");
    EXPECT_EQ(result, (MetadataWriteResult{{"https://example.com/gallery"}}));

    const boost::json::object read = attributes();
    EXPECT_TRUE(read.at("binary").as_bool());
    EXPECT_EQ(read.at("whereFroms"), (boost::json::array{"https://example.com/gallery"}));
    const std::string expectedComment =
        block("页面来源：https://example.com/gallery\n资源地址：https://cdn.example.com/img/"
              "a.png?size=full");
    EXPECT_EQ(read.at("comment"), expectedComment.c_str());
    EXPECT_EQ(read.at("xdgComment"), expectedComment.c_str());
    EXPECT_EQ(read.at("origin"), "https://example.com/gallery");
    EXPECT_EQ(read.at("tags"), "https://example.com/gallery");

    // The download date is the file's birth time (or now, where none is recorded).
    const double date = read.at("downloadedDate").as_array().at(0).as_double();
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double start = std::chrono::duration<double>(before.time_since_epoch()).count();
    EXPECT_GT(date, start - 60);
    EXPECT_LE(date, now + 1);
}

TEST_F(MetadataWriterTest, FrameStandsInForAMissingPage) {
    const auto result =
        writer.write(file, "https://cdn.example/v.mp4", std::nullopt, "https://frame.example/p");
    EXPECT_EQ(result.urls, Strings{"https://frame.example/p"});
    EXPECT_EQ(comment(),
              block("页面来源：https://frame.example/p\n资源地址：https://cdn.example/v.mp4"));
}

TEST_F(MetadataWriterTest, ResourceAloneIsTheSource) {
    const auto result = writer.write(file, "https://u:p@cdn.example/v.mp4", "ftp://x/", {});
    EXPECT_EQ(result.urls, Strings{"https://cdn.example/v.mp4"});
    EXPECT_EQ(comment(), block("资源地址：https://cdn.example/v.mp4"));
}

TEST_F(MetadataWriterTest, IdenticalPageAndResourceGiveOnePageLine) {
    writer.write(file, "https://example.com/a.jpg", "https://example.com/a.jpg", {});
    EXPECT_EQ(comment(), block("页面来源：https://example.com/a.jpg"));
}

TEST_F(MetadataWriterTest, UserTextIsKeptAroundANewBlock) {
    const std::string old =
        "  My own note\n第二行\n\n" + block("页面来源：https://old.example/") + "\n";
    setRawAttribute(file, commentAttribute, platform::binaryPropertyList(old));
    writer.write(file, {}, "https://new.example/", {});
    EXPECT_EQ(comment(), "My own note\n第二行\n\n" + block("页面来源：https://new.example/"));
}

TEST_F(MetadataWriterTest, CommentEditedInTheFileManagerIsTheOneMerged) {
    setRawAttribute(file, commentAttribute,
                    platform::binaryPropertyList(block("页面来源：https://old.example/")));
    setRawAttribute(file, "user.xdg.comment",
                    "edited by hand\n" + block("页面来源：https://old.example/"));
    writer.write(file, {}, "https://new.example/", {});
    const std::string expected = "edited by hand\n\n" + block("页面来源：https://new.example/");
    const auto read = attributes();
    EXPECT_EQ(read.at("comment"), expected.c_str());
    EXPECT_EQ(read.at("xdgComment"), expected.c_str());
}

TEST_F(MetadataWriterTest, LegacyBlockIsReplacedByTheNewBlockAlone) {
    setRawAttribute(file, commentAttribute,
                    platform::binaryPropertyList(
                        "—— Brindle ——\n页面来源：https://old.example/\n—— /Brindle ——"));
    writer.write(file, {}, "https://new.example/", {});
    EXPECT_EQ(comment(), block("页面来源：https://new.example/"));
}

TEST_F(MetadataWriterTest, SecondRunChangesNothingAndKeepsTheFirstDate) {
    const std::string knownDate = platform::binaryPropertyListOfDates({1000000000.5});
    setRawAttribute(file, dateAttribute, knownDate);
    setRawAttribute(file, "user.xdg.tags", "work");
    writer.write(file, "https://cdn.example/a.png", "https://example.com/", {});
    const boost::json::object first = attributes();
    writer.write(file, "https://cdn.example/a.png", "https://example.com/", {});
    EXPECT_EQ(attributes(), first);
    EXPECT_EQ(first.at("downloadedDate"), (boost::json::array{1000000000.5}));
    EXPECT_EQ(first.at("tags"), "work,https://example.com/");
}

TEST_F(MetadataWriterTest, AnEmptyDateIsLeftAlone) {
    setRawAttribute(file, dateAttribute, "");
    writer.write(file, {}, "https://example.com/", {});
    char buffer[8];
    EXPECT_EQ(getxattr(file.c_str(), dateAttribute, buffer, sizeof buffer), 0);
}

TEST_F(MetadataWriterTest, CommentThatIsNotAPropertyListFailsAfterWhereFromsAndDate) {
    setRawAttribute(file, commentAttribute, "plain text, no property list");
    EXPECT_EQ(failure(file, {}, "https://example.com/"), "现有下载来源 metadata 格式无效");
    // The where-from list and the date were written before the comment was looked at.
    EXPECT_EQ(writer.readURLs(file), Strings{"https://example.com/"});
    char buffer[64];
    EXPECT_GT(getxattr(file.c_str(), dateAttribute, buffer, sizeof buffer), 0);
}

TEST_F(MetadataWriterTest, LongPageTagIsCutAndReplacedOnTheNextRun) {
    const std::string longPage = "https://example.com/" + std::string(580, 'p');
    ASSERT_EQ(longPage.size(), 600u);
    setRawAttribute(file, "user.xdg.tags", "来源：https://older.example/,keep%2Cme");
    writer.write(file, {}, longPage, {});
    const std::string cutTag = longPage.substr(0, 479) + "…";
    EXPECT_EQ(attributes().at("tags"), ("keep%2Cme," + cutTag).c_str());
    EXPECT_EQ(comment(), block("页面来源：" + longPage)); // the comment keeps the whole URL

    writer.write(file, {}, "https://other.example/", {});
    EXPECT_EQ(attributes().at("tags"), "keep%2Cme,https://other.example/");
}

TEST_F(MetadataWriterTest, ReadURLsGivesAtMost64AndRefusesOtherValues) {
    EXPECT_EQ(writer.readURLs(file), Strings{});
    Strings many;
    for (int i = 0; i < 70; ++i)
        many.push_back("https://example.com/" + std::to_string(i));
    setRawAttribute(file, whereFromsAttribute, platform::binaryPropertyList(many));
    const Strings read = writer.readURLs(file);
    ASSERT_EQ(read.size(), 64u);
    EXPECT_EQ(read.back(), "https://example.com/63");

    setRawAttribute(file, whereFromsAttribute, platform::binaryPropertyList("one string"));
    EXPECT_THROW(writer.readURLs(file), MetadataWriterError);
    setRawAttribute(file, whereFromsAttribute, "garbage");
    EXPECT_THROW(writer.readURLs(file), MetadataWriterError);
    EXPECT_THROW(writer.readURLs(directory.path()), MetadataWriterError);
}

} // namespace
} // namespace brindle
