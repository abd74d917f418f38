// "optimizeImage" through the built host: real cwebp, real files, and cancellation from a second
// host process while the first one converts.

#include "Support/AttributeReadout.h"
#include "Support/HostProcess.h"
#include "Support/MediaTools.h"
#include "Support/TemporaryDirectory.h"

#include <boost/json/array.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace brindle::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::object;

class OptimizeImageAction : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(images());
        fs::create_directories(tools());
        fs::create_symlink("/usr/bin/cwebp", tools() + "/cwebp");
        options.environment = {{"BRINDLE_TOOLS_DIR", tools()},
                               {"BRINDLE_IMAGE_CANCEL_DIR", markers()}};
    }

    std::string images() const { return root.file("images"); }
    std::string tools() const { return root.file("tools"); }
    std::string markers() const { return root.file("markers"); }

    // Flat colour areas: lossless WebP is much smaller than the PNG.
    std::string makePNG(const std::string& name) {
        const std::string path = images() + "/" + name;
        makeImage(path, "testsrc=size=128x96", {"-f", "image2", "-c:v", "png"});
        return path;
    }

    object optimize(const std::string& path, const std::optional<std::string>& requestId = {}) {
        object request{{"action", "optimizeImage"},
                       {"path", path},
                       {"resourceUrl", "https://cdn.example.com/a.png"},
                       {"pageUrl", "https://user:secret@example.com/gallery"}};
        if (requestId)
            request["requestId"] = *requestId;
        return singleReply(request, options);
    }

    TemporaryDirectory root;
    ProcessOptions options;
};

TEST_F(OptimizeImageAction, ImagesAreTaggedWhereTheyEndUpConvertedOrNot) {
    const std::string png = makePNG("picture.png");
    const std::string pixels = decodedRGBA(png);
    const auto originalBytes = static_cast<int64_t>(fs::file_size(png));
    const std::string jpeg = images() + "/photo.jpg";
    makeImage(jpeg, "testsrc=size=64x48", {"-f", "image2", "-c:v", "mjpeg"});
    const auto jpegBytes = static_cast<int64_t>(fs::file_size(jpeg));

    const std::string webp = images() + "/picture.webp";
    const boost::json::array urls{"https://example.com/gallery"};
    const object converted = optimize(png);
    EXPECT_EQ(converted, (object{{"ok", true},
                                 {"urls", urls},
                                 {"optimized", true},
                                 {"path", webp},
                                 {"originalBytes", originalBytes},
                                 {"outputBytes", static_cast<int64_t>(fs::file_size(webp))},
                                 {"reason", "smaller"}}));
    EXPECT_EQ(optimize(jpeg, "jpeg-1"), (object{{"ok", true},
                                                {"urls", urls},
                                                {"optimized", false},
                                                {"path", jpeg},
                                                {"originalBytes", jpegBytes},
                                                {"outputBytes", jpegBytes},
                                                {"reason", "lossy-source"}}));
    EXPECT_EQ(entries(images()), (std::vector<std::string>{"photo.jpg", "picture.webp"}));
    EXPECT_EQ(decodedWebPRGBA(webp), pixels);
    for (const std::string& path : {webp, jpeg})
        EXPECT_EQ(readAttributesIndependently(path).at("whereFroms"), urls);
}

TEST_F(OptimizeImageAction, FailuresNameTheirStage) {
    fs::create_symlink(makePNG("target.png"), images() + "/link.png");
    EXPECT_EQ(optimize(images() + "/link.png"),
              (object{{"ok", false},
                      {"error", "下载图片文件尚未就绪：Too many levels of symbolic links"},
                      {"stage", "optimize"},
                      {"retryable", false}}));

    // The conversion stays when only the tagging fails afterwards.
    const object untagged = singleReply(
        {{"action", "optimizeImage"}, {"path", makePNG("untagged.png")}, {"pageUrl", "ftp://x/"}},
        options);
    EXPECT_EQ(untagged, (object{{"ok", false},
                                {"error", "没有可写入的 HTTP/HTTPS 来源 URL"},
                                {"stage", "metadata"},
                                {"retryable", false}}));
    EXPECT_TRUE(exists(images() + "/untagged.webp"));
}

TEST_F(OptimizeImageAction, SecondHostCancelsARunningConversion) {
    // An encoder that announces itself and then takes far longer than the test may wait.
    const std::string started = root.file("encoder-started");
    fs::remove(tools() + "/cwebp");
    writeFile(tools() + "/cwebp", "#!/bin/sh\n: > '" + started + "'\nexec sleep 600\n", 0755);
    const std::string png = makePNG("slow.png");
    const std::string before = readFile(png);

    object firstReply;
    std::thread first([&] { firstReply = optimize(png, "running-1"); });
    for (int attempt = 0; attempt < 600 && !exists(started); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(exists(started)) << "the encoder never started";

    const object cancel =
        singleReply({{"action", "cancelImageOptimization"}, {"requestId", "running-1"}}, options);
    first.join();

    EXPECT_EQ(cancel, (object{{"ok", true}, {"cancelled", true}, {"requestId", "running-1"}}));
    EXPECT_EQ(firstReply, (object{{"ok", false},
                                  {"error", "已取消无损 WebP 转换"},
                                  {"stage", "optimize"},
                                  {"retryable", false},
                                  {"requestId", "running-1"}}));
    EXPECT_EQ(readFile(png), before);
    EXPECT_FALSE(exists(markers() + "/running-1"));
    EXPECT_EQ(entries(images()), std::vector<std::string>{"slow.png"});
}

TEST_F(OptimizeImageAction, HostFindsTheEncoderOnlyInItsOwnBundle) {
    // No override (an empty one is ignored) and an empty data folder: only the bundle's own
    // tools folder can supply the encoder.
    options.environment["BRINDLE_TOOLS_DIR"] = "";
    options.environment["XDG_DATA_HOME"] = root.file("data");
    const object request{{"action", "optimizeImage"},
                         {"path", makePNG("bundled.png")},
                         {"pageUrl", "https://example.com/"}};

    const object loose = singleReply(request, options);
    EXPECT_EQ(loose.at("optimized"), false);
    EXPECT_EQ(loose.at("reason"), "encoder-missing");

    const ProcessResult bundled =
        runProcess(std::string(BRINDLE_BUNDLE_DIR) + "/Contents/MacOS/brindle-host",
                   frameJSON(request), options);
    const auto replies = parseFrames(bundled.standardOutput);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].at("optimized"), true) << replies[0];
    EXPECT_EQ(replies[0].at("path"), (images() + "/bundled.webp").c_str());
}

} // namespace
} // namespace brindle::testing
