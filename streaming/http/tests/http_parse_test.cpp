#include "streaming/http/http_parse.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace streaming {
namespace {

constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();

TEST(HttpParse, RequestText) {
    EXPECT_EQ(HttpGetRequest("/cgi-bin/a.cgi?x=1", "Authorization: Basic dTpw\r\n", "10.1.2.3",
                             "User-Agent: kelvarostine (Streaming Media v)\r\n"),
              "GET /cgi-bin/a.cgi?x=1 HTTP/1.1\r\nAuthorization: Basic dTpw\r\nAccept: */*\r\n"
              "Connection: Keep-Alive\r\nHost: 10.1.2.3\r\n"
              "User-Agent: kelvarostine (Streaming Media v)\r\n\r\n");
}

TEST(HttpParse, MapPathIgnoresTheLocale) {
    // A locale with a decimal comma must not reach the request line.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    std::string path = MapRequestPath(25.033, -121.5654321, 15, 320, 240);
    if (previous != nullptr) {
        std::setlocale(LC_NUMERIC, "C");
    }
    EXPECT_EQ(path,
              "/maps/api/staticmap?center=25.033000,-121.565432&zoom=15&size=320x240&format=jpg"
              "&sensor=false");
}

TEST(HttpParse, HeaderLinesAfterTheStatusLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", "A: 1\r\n\r\n"},
        {"HTTP/1.1 200 OK\nA: 1\n\n", "A: 1\n\n"},
        {"HTTP/1.1 200 OK\rA: 1", "A: 1"},
        {"HTTP/1.1 200 OK", ""},
        {"", ""},
    };
    for (auto [block, lines] : cases) {
        EXPECT_EQ(HeaderLinesText(block), lines) << block;
    }
}

TEST(HttpParse, PushReplyType) {
    struct Case {
        std::vector<std::string> lines;
        const char* boundary;
        const char* contentType;
    };
    const Case cases[] = {
        {{"Content-Type: multipart/x-mixed-replace; boundary=ev"},
         "ev",
         "multipart/x-mixed-replace"},
        {{"Content-type: multipart/mixed;boundary=\"q\"", "Server: cam"},
         "\"q\"",
         "multipart/mixed"},
        // any "=" gives a boundary; later lines replace earlier values
        {{"Content-Type: text/plain", "X-A: k=first", "X-B: k=second"}, "second", "text/plain"},
        {{"Boundary: --abc", "Content-Type: text/plain"}, "abc", "text/plain"},
        {{"X-Boundary: is--abc"}, "", ""},
        {{"Content-Type: text/plain", "Content-Length: 5"}, "", "text/plain"},
        {{"=novalue-before", "Content-Type:"}, "", ""},
        {{"X: a=", "Y: b-- "}, "", ""},
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        PushReplyType type = ParsePushReply(c.lines);
        std::string all = c.lines.empty() ? "" : c.lines.front();
        EXPECT_EQ(type.boundary, c.boundary) << all;
        EXPECT_EQ(type.contentType, c.contentType) << all;
    }
}

TEST(HttpParse, PartLengths) {
    const std::pair<const char*, std::optional<uint64_t>> cases[] = {
        {"--b\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\n", 12u},
        {"\r\n--b\r\nContent-length:7\r\n\r\n", 7u},
        {"--b\r\nCONTENT-LENGTH: \t0\r\n\r\n", 0u},
        {"--b\r\nContent-Length: 2147483648\r\n\r\n", 2147483648u},
        {"--b\r\nContent-Length: 99999999999999999999999\r\n\r\n", kHuge},
        {"--b\r\nContent-Length: -1\r\n\r\n", kHuge},
        {"--b\r\nContent-Length: x\r\n\r\n", std::nullopt},
        {"--b\r\nContent-Type: text/plain\r\n\r\n", std::nullopt},
        // lines after the blank line belong to the part, not its header
        {"--b\r\n\r\nContent-Length: 5\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (auto [block, length] : cases) {
        EXPECT_EQ(PartContentLength(block), length) << block;
    }
}

TEST(HttpParse, ChunkSizes) {
    const std::pair<const char*, std::optional<uint64_t>> cases[] = {
        {"1a\r\n", 26u},
        {"1A;name=value\r\n", 26u},
        {"  0x10\r\n", 16u},
        {"0\r\n", 0u},
        {"0x\r\n", 0u},
        {"4e20\r\n", 20000u},
        {"fffffffffffffffffffffff\r\n", kHuge},
        {"\r\n", std::nullopt},
        {"zz\r\n", std::nullopt},
        {"-5\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (auto [line, size] : cases) {
        EXPECT_EQ(ParseChunkSize(line), size) << line;
    }
}

TEST(HttpParse, TransferEncodingAndContentLength) {
    std::vector<std::string> lines = {"Date: x", "transfer-encoding:  chunked ",
                                      "Content-Length: 40"};
    EXPECT_EQ(TransferEncodingValue(lines), "chunked");
    EXPECT_EQ(HeaderContentLength(lines), 40u);
    EXPECT_FALSE(TransferEncodingValue({"Transfer-Encoding:"}).has_value());
    EXPECT_FALSE(TransferEncodingValue({"Transfer-Encodings: chunked"}).has_value());
    EXPECT_FALSE(HeaderContentLength(std::vector<std::string>{"X-Content-Length: 4"}));
}

TEST(HttpParse, ContentLengthsThatDisagree) {
    struct Case {
        std::vector<std::string> lines;
        bool disagree;
    };
    const Case cases[] = {
        {{"Content-Length: 5"}, false},
        {{"Content-Length: 5", "Content-Length: 5"}, false},
        {{"Content-Length: 5", "Server: cam", "content-length:05"}, false},
        {{"Content-Length: 42, 42"}, false},
        {{"Content-Length: 42,", "Content-Length: ,42"}, false},
        {{"Content-Length: x", "Content-Length: x"}, false},
        {{"X-Content-Length: 7", "Content-Length: 5"}, false},
        {{}, false},
        {{"Content-Length: 5", "Content-Length: 7"}, true},
        {{"Content-Length: 7", "Content-Length: 5"}, true},
        {{"Content-Length: 42, 7"}, true},
        {{"Content-Length: 5", "Content-Length: 5", "Content-Length: 6"}, true},
        {{"Content-Length: 5", "Content-Length: x"}, true},
    };
    for (const Case& c : cases) {
        std::string all;
        for (const std::string& line : c.lines) {
            all += line + " | ";
        }
        EXPECT_EQ(ContentLengthsDisagree(c.lines), c.disagree) << all;
    }
}

}  // namespace
}  // namespace streaming
