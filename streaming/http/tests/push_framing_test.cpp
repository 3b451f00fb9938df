#include "streaming/http/push_framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace streaming {
namespace {

using Kind = PushEvent::Kind;

// An event as a test compares it: the bytes it carries copied, and the pieces of one body (or
// of skipped bytes) merged, as how they are cut depends on how the bytes arrived.
struct Token {
    Kind kind;
    size_t size = 0;
    uint64_t length = 0;
    std::string data;
    bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Token& t) {
    static const char* const kNames[] = {"need", "header", "body", "end",
                                         "size", "chunk",  "skip", "broken"};
    return out << kNames[static_cast<int>(t.kind)] << "(" << t.size << "," << t.length << ",\""
               << t.data << "\")";
}

using Tokens = std::vector<Token>;

Token Header(size_t size, uint64_t length) {
    return {Kind::kPartHeader, size, length, ""};
}
Token Body(const std::string& data) {
    return {Kind::kPartBody, data.size(), 0, data};
}
Token End(size_t size, uint64_t length) {
    return {Kind::kPartEnd, size, length, ""};
}
Token Size(size_t size, uint64_t length) {
    return {Kind::kChunkSize, size, length, ""};
}
Token Chunk(const std::string& data) {
    return {Kind::kChunk, data.size(), 0, data};
}
Token Skip(size_t size) {
    return {Kind::kSkip, size, 0, ""};
}
Token Broken(uint64_t length) {
    return {Kind::kBroken, 0, length, ""};
}

void Append(Tokens& tokens, Token token) {
    if (!tokens.empty() && tokens.back().kind == token.kind &&
        (token.kind == Kind::kPartBody || token.kind == Kind::kSkip)) {
        tokens.back().size += token.size;
        tokens.back().data += token.data;
        return;
    }
    tokens.push_back(std::move(token));
}

std::span<const uint8_t> Span(const std::string& s, size_t from, size_t to) {
    return {reinterpret_cast<const uint8_t*>(s.data()) + from, to - from};
}

// Hands the framer what is pending (stream[start, fed)) until it needs more; with stopHere, the
// wait after these bytes then runs out. False once the stream is broken.
bool Drain(PushFramer& framer, const std::string& stream, size_t& start, size_t fed, bool stopHere,
           Tokens& out) {
    bool stopDue = stopHere;
    for (;;) {
        const auto bytes = Span(stream, start, fed);
        PushEvent event = framer.Next(bytes);
        if (event.kind == Kind::kNeedMore) {
            EXPECT_GT(event.need, bytes.size());
            if (!stopDue) {
                return true;
            }
            stopDue = false;
            event = framer.Stopped(bytes);
            if (event.kind == Kind::kNeedMore) {
                return true;
            }
        }
        if (event.kind == Kind::kBroken) {
            Append(out, Broken(event.length));
            return false;
        }
        EXPECT_LE(event.size, bytes.size());
        Token token{event.kind, event.size, 0, ""};
        if (event.kind == Kind::kPartHeader || event.kind == Kind::kPartEnd ||
            event.kind == Kind::kChunkSize) {
            token.length = event.length;
        }
        if (event.kind == Kind::kPartBody || event.kind == Kind::kChunk) {
            EXPECT_EQ(event.data.data(), bytes.data());
            token.data.assign(reinterpret_cast<const char*>(event.data.data()), event.data.size());
        }
        Append(out, std::move(token));
        start += event.size;
    }
}

// The events of a stream read in one piece up to each stop (the data pausing there); the end
// of the stream is a stop too.
Tokens Events(PushFramer framer, const std::string& stream, std::vector<size_t> stops = {}) {
    stops.push_back(stream.size());
    Tokens out;
    size_t start = 0;
    for (size_t stop : stops) {
        if (!Drain(framer, stream, start, stop, true, out)) {
            break;
        }
    }
    return out;
}

// Every way of cutting the stream into reads (stops fixed) gives the same events. The framer's
// state after a read depends only on the bytes so far, so the ways that meet in one state are
// followed once.
class AllCuts {
public:
    AllCuts(const std::string& stream, std::vector<size_t> stops) : m_stream(stream) {
        stops.push_back(stream.size());
        m_stops = std::move(stops);
    }

    Tokens From(const PushFramer& framer, size_t start, size_t fed) {
        if (fed == m_stream.size()) {
            return {};
        }
        auto& seen = m_memo[{start, fed}];
        for (const auto& [state, tokens] : seen) {
            if (state == framer) {
                return tokens;
            }
        }
        const size_t limit = *std::upper_bound(m_stops.begin(), m_stops.end(), fed);
        std::optional<Tokens> first;
        for (size_t to = fed + 1; to <= limit && !::testing::Test::HasFailure(); ++to) {
            PushFramer next = framer;
            size_t taken = start;
            Tokens tokens;
            const bool going = Drain(next, m_stream, taken, to, to == limit, tokens);
            if (going) {
                for (Token& token : From(next, taken, to)) {
                    Append(tokens, std::move(token));
                }
            }
            if (!first) {
                first = std::move(tokens);
            } else {
                EXPECT_EQ(tokens, *first) << "reads from " << fed << " cut at " << to;
            }
        }
        seen.emplace_back(framer, *first);
        return *first;
    }

private:
    std::string m_stream;
    std::vector<size_t> m_stops;
    std::map<std::pair<size_t, size_t>, std::vector<std::pair<PushFramer, Tokens>>> m_memo;
};

void ExpectAnyCutSame(const PushFramer& framer, const std::string& stream,
                      const std::vector<size_t>& stops = {}) {
    AllCuts cuts(stream, stops);
    EXPECT_EQ(cuts.From(framer, 0, 0), Events(framer, stream, stops));
}

const std::string kHead = "--b\r\nContent-Type: text/plain\r\nContent-Length: ";

std::string Part(const std::string& body) {
    return kHead + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
}

size_t HeadSize(const std::string& body) {
    return kHead.size() + std::to_string(body.size()).size() + 4;
}

struct Case {
    const char* name;
    std::string stream;
    Tokens events;
    std::vector<size_t> stops = {};
};

TEST(PushFraming, MultipartParts) {
    const std::string five = "abcde";
    const std::string big(17, 'L');
    const std::string full(16, 'F');
    const std::string lfHead = "--b\nContent-Length: 3\n\n";
    const std::string noLength = "--b\r\nContent-Type: text/plain\r\n\r\n";
    const std::string zeroHead = kHead + "0\r\n\r\n";
    const std::vector<Case> cases = {
        {"nothing", "", {}},
        {"two parts",
         Part(five) + Part("xy"),
         {Header(HeadSize(five), 5), Body(five), End(2, 5), Header(HeadSize("xy"), 2), Body("xy"),
          End(2, 2)}},
        // a bare line feed ends the line after a part, so the next header is not swallowed
        {"line feeds only",
         lfHead + "xyz\n" + lfHead + "qrs\n",
         {Header(lfHead.size(), 3), Body("xyz"), End(1, 3), Header(lfHead.size(), 3), Body("qrs"),
          End(1, 3)}},
        {"a part larger than the buffer is skipped whole",
         Part(big) + Part(five),
         {Header(HeadSize(big), 17), Skip(17 + 2), Header(HeadSize(five), 5), Body(five),
          End(2, 5)}},
        {"a part as large as the buffer",
         Part(full),
         {Header(HeadSize(full), 16), Body(full), End(2, 16)}},
        // the line after the empty part is blank text before the next header
        {"no length and zero length deliver nothing",
         noLength + zeroHead + "\r\n" + Part(five),
         {Skip(noLength.size() + zeroHead.size()), Header(2 + HeadSize(five), 5), Body(five),
          End(2, 5)}},
        {"the line after a part may be the next boundary",
         kHead + "2\r\n\r\nab" + Part(five),
         {Header(HeadSize("ab"), 2), Body("ab"), End(5, 2), Header(HeadSize(five) - 5, 5),
          Body(five), End(2, 5)}},
        {"a line that does not end is cut at its limit",
         kHead + "1\r\n\r\nq" + std::string(300, '-') + "\r\n",
         {Header(HeadSize("q"), 1), Body("q"), End(kPushLineLimit, 1)}},
        {"a part still arriving",
         Part(five).substr(0, HeadSize(five) + 3),
         {Header(HeadSize(five), 5), Body("abc")}},
        {"a part that stopped arriving is dropped and its rest skipped",
         Part(five) + Part("xy"),
         {Header(HeadSize(five), 5), Body("ab"), Skip(3 + 2), Header(HeadSize("xy"), 2), Body("xy"),
          End(2, 2)},
         {HeadSize(five) + 2}},
        {"stopping before the line after a part drops it",
         Part(five),
         {Header(HeadSize(five), 5), Body(five), Skip(2)},
         {HeadSize(five) + 5}},
        {"a stop inside a header changes nothing",
         Part("xy") + Part(five),
         {Header(HeadSize("xy"), 2), Body("xy"), End(2, 2), Header(HeadSize(five), 5), Body(five),
          End(2, 5)},
         {HeadSize("xy") + 4 + 7}},
        {"a length that cannot be followed",
         kHead + "2147483648\r\n\r\n" + Part(five),
         {Broken(2147483648u)}},
        {"a negative length", kHead + "-1\r\n\r\n" + Part(five), {Broken(UINT64_MAX)}},
        {"the largest length that can be followed",
         kHead + "2147483647\r\n\r\nabc",
         {Header(kHead.size() + 14, 2147483647u), Skip(3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PushFramer framer = PushFramer::Multipart(16);
        EXPECT_EQ(Events(framer, c.stream, c.stops), c.events);
        ExpectAnyCutSame(framer, c.stream, c.stops);
    }
}

TEST(PushFraming, MultipartHeaderBeyondItsLimitIsSkipped) {
    // The part after it is still found.
    const std::string stream = std::string(70, 'n') + Part("ok");
    const PushFramer framer = PushFramer::Multipart(16, 64);
    EXPECT_EQ(Events(framer, stream),
              (Tokens{Skip(64), Header(6 + HeadSize("ok"), 2), Body("ok"), End(2, 2)}));
    ExpectAnyCutSame(framer, stream);
}

TEST(PushFraming, BodyPiecesCarryTheirPlace) {
    const std::string stream = Part("abcde");
    const auto bytes = Span(stream, 0, stream.size());
    PushFramer framer = PushFramer::Multipart(5);
    EXPECT_EQ(framer.Next(bytes.first(3)).need, 4u);
    PushEvent header = framer.Next(bytes);
    EXPECT_TRUE(header.fits);
    EXPECT_TRUE(framer.Delivering());
    size_t at = header.size;
    PushEvent first = framer.Next(bytes.subspan(at, 2));
    EXPECT_EQ(first.offset, 0u);
    at += first.size;
    PushEvent second = framer.Next(bytes.subspan(at, 10));
    EXPECT_EQ(second.offset, 2u);
    EXPECT_EQ(second.size, 3u);
    EXPECT_EQ(framer.CurrentPhase(), PushFramer::Phase::kPartLine);
    EXPECT_EQ(framer.Next(bytes.subspan(at + 3)).kind, Kind::kPartEnd);
    EXPECT_FALSE(framer.Delivering());

    PushFramer small = PushFramer::Multipart(4);
    EXPECT_FALSE(small.Next(bytes).fits);
    EXPECT_FALSE(small.Delivering());
}

TEST(PushFraming, ChunkedWindows) {
    const std::string two = "5\r\nabcde\r\n6\r\nabcdef\r\n";
    const std::vector<Case> cases = {
        {"one chunk", "5\r\nabcde\r\n", {Size(3, 5), Chunk("abcde\r\n")}},
        // a window is what arrives until the data pauses, whatever the sizes say
        {"two chunks without a pause are one window",
         two,
         {Size(3, 5), Chunk("abcde\r\n6\r\nabcdef\r\n")}},
        {"two chunks with a pause",
         two,
         {Size(3, 5), Chunk("abcde\r\n"), Size(3, 6), Chunk("abcdef\r\n")},
         {10}},
        {"the announced size does not bound the window",
         "2\r\nabcdef\r\n",
         {Size(3, 2), Chunk("abcdef\r\n")}},
        {"the last chunk", "0\r\n\r\n", {Size(3, 0), Chunk("\r\n")}},
        {"nothing after a size line", "5\r\n", {Size(3, 5), Chunk("")}},
        {"lines that are no size are skipped",
         "zz\r\n\r\n1a;x=y\r\nq",
         {Skip(6), Size(8, 26), Chunk("q")}},
        {"line feeds only",
         "5\nabcde\n6\nabcdef\n",
         {Size(2, 5), Chunk("abcde\n"), Size(2, 6), Chunk("abcdef\n")},
         {8}},
        {"a window is cut at the capacity, the rest read as lines",
         "28\r\n" + std::string(40, 'q') + "\r\n",
         {Size(4, 40), Chunk(std::string(32, 'q')), Skip(10)}},
        {"a line that does not end is cut at its limit",
         std::string(300, 'x'),
         {Skip(kPushLineLimit)}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PushFramer framer = PushFramer::Chunked(32);
        EXPECT_EQ(Events(framer, c.stream, c.stops), c.events);
        ExpectAnyCutSame(framer, c.stream, c.stops);
    }
}

}  // namespace
}  // namespace streaming
