#include "streaming/sdp/sdp_description.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/trace/notepad_trace.h"
#include "streaming/common/ascii_text.h"

namespace streaming {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII only: the result must not depend on the process locale.
std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Reads one line with sscanf's rules, so that lines cameras send match exactly as they always
// have: a space in a pattern matches any run of whitespace (also none), numeric and %s
// conversions skip leading whitespace, a set conversion does not and needs one character.
// Everything stays inside the line; numbers saturate instead of wrapping.
class LineScanner {
public:
    explicit LineScanner(std::string_view text, size_t position = 0)
        : m_text(text), m_pos(std::min(position, text.size())) {}

    size_t Position() const { return m_pos; }

    bool Expect(std::string_view pattern) {
        for (char p : pattern) {
            if (p == ' ') {
                SkipSpace();
            } else if (m_pos < m_text.size() && m_text[m_pos] == p) {
                ++m_pos;
            } else {
                return false;
            }
        }
        return true;
    }

    // %u; a minus sign is refused rather than wrapped.
    bool Unsigned(uint32_t& value) { return Digits(value, 10); }

    // %x, with the optional "0x" strtoul takes.
    bool Hex(uint32_t& value) { return Digits(value, 16); }

    // %hu; a value that does not fit is refused rather than truncated.
    bool UnsignedShort(uint16_t& value) {
        uint32_t wide = 0;
        if (!Unsigned(wide) || wide > std::numeric_limits<uint16_t>::max()) {
            return false;
        }
        value = static_cast<uint16_t>(wide);
        return true;
    }

    // %d, saturated to the int32 range.
    bool Integer(int32_t& value) {
        SkipSpace();
        bool negative = false;
        if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) {
            negative = m_text[m_pos] == '-';
            ++m_pos;
        }
        uint32_t magnitude = 0;
        if (m_pos >= m_text.size() || !IsDigit(m_text[m_pos])) {
            return false;
        }
        Digits(magnitude, 10);
        constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
        constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
        const int64_t wide = negative ? -int64_t{magnitude} : int64_t{magnitude};
        value = static_cast<int32_t>(std::clamp(wide, kMin, kMax));
        return true;
    }

    // %f and %g. A value beyond float's range is refused.
    bool Float(float& value) {
        SkipSpace();
        size_t start = m_pos;
        if (start < m_text.size() && m_text[start] == '+') {
            ++start;
            if (start < m_text.size() && m_text[start] == '-') {
                return false;
            }
        }
        const char* first = m_text.data() + start;
        const char* last = m_text.data() + m_text.size();
        float parsed = 0;
        auto [end, error] = std::from_chars(first, last, parsed, std::chars_format::general);
        if (error != std::errc()) {
            return false;
        }
        value = parsed;
        m_pos = static_cast<size_t>(end - m_text.data());
        return true;
    }

    // %s
    bool Word(std::string_view& value) {
        SkipSpace();
        const size_t start = m_pos;
        while (m_pos < m_text.size() && !IsSpace(m_text[m_pos])) {
            ++m_pos;
        }
        value = m_text.substr(start, m_pos - start);
        return m_pos > start;
    }

    // %[^stops]
    bool Until(std::string_view stops, std::string_view& value) {
        const size_t start = m_pos;
        while (m_pos < m_text.size() && stops.find(m_text[m_pos]) == std::string_view::npos) {
            ++m_pos;
        }
        value = m_text.substr(start, m_pos - start);
        return m_pos > start;
    }

private:
    void SkipSpace() {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) {
            ++m_pos;
        }
    }

    bool Digits(uint32_t& value, uint32_t base) {
        SkipSpace();
        size_t pos = m_pos;
        if (pos < m_text.size() && m_text[pos] == '+') {
            ++pos;
        }
        auto digit = [&](size_t at) {
            if (at >= m_text.size()) {
                return -1;
            }
            const int d = HexDigit(m_text[at]);
            return d < static_cast<int>(base) ? d : -1;
        };
        const bool hexPrefix = base == 16 && digit(pos) == 0 && pos + 1 < m_text.size() &&
                               (m_text[pos + 1] == 'x' || m_text[pos + 1] == 'X') &&
                               digit(pos + 2) >= 0;
        if (hexPrefix) {
            pos += 2;
        }
        if (digit(pos) < 0) {
            return false;
        }
        uint64_t wide = 0;
        constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
        for (int d = digit(pos); d >= 0; d = digit(++pos)) {
            wide = std::min(wide * base + static_cast<uint64_t>(d), kMax + 1);
        }
        value = static_cast<uint32_t>(std::min(wide, kMax));
        m_pos = pos;
        return true;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

bool IsValidLine(std::string_view line) {
    return line.size() >= 2 && line[1] == '=' && line[0] >= 'a' && line[0] <= 'z';
}

// Each bound only ever grows, so a later narrower range does not shrink the stream.
bool ReadRange(std::string_view line, float& start, float& end) {
    LineScanner scan(line);
    float first = 0;
    float second = 0;
    if (!(scan.Expect("a=range: npt = ") && scan.Float(first) && scan.Expect(" - ") &&
          scan.Float(second))) {
        return false;
    }
    start = std::max(start, first);
    end = std::max(end, second);
    return true;
}

bool ReadConnection(std::string_view line, std::string& address) {
    LineScanner scan(line);
    std::string_view value;
    if (scan.Expect("c=IN IP4 ") && scan.Until("/ ", value)) {
        address = value;
        return true;
    }
    return false;
}

void ParseSessionLine(std::string_view line, SdpDescription& out) {
    std::string_view value;
    uint32_t number = 0;
    if (LineScanner scan(line); scan.Expect("s=") && scan.Until("", value)) {
        out.sessionName = value;
        return;
    }
    if (LineScanner scan(line); scan.Expect("i=") && scan.Until("", value)) {
        out.information = value;
        if (LineScanner mode(value); mode.Expect("ba:") && mode.Unsigned(number)) {
            out.twoWayMode = number;
        }
        return;
    }
    if (ReadConnection(line, out.connectionAddress) ||
        ReadRange(line, out.rangeStart, out.rangeEnd)) {
        return;
    }
    if (LineScanner scan(line); scan.Expect("a=type: ") && scan.Until(" ", value)) {
        out.type = value;
        return;
    }
    if (LineScanner scan(line); scan.Expect("a=bc:") && scan.Unsigned(number)) {
        out.bc = number;
        return;
    }
    if (LineScanner scan(line); scan.Expect("a=control: ") && scan.Word(value)) {
        out.control = value;
    }
}

std::optional<SdpMedium> ParseMediumLine(std::string_view line) {
    struct Form {
        std::string_view transport;
        bool portCount;  // "<port>/<count>"
        const char* protocol;
    };
    static constexpr Form kForms[] = {
        {" RTP/AVP ", false, "RTP"}, {" RTP/AVP ", true, "RTP"},      {" UDP ", false, "UDP"},
        {" udp ", false, "UDP"},     {" RAW/RAW/UDP ", false, "UDP"},
    };
    for (const Form& form : kForms) {
        LineScanner scan(line);
        std::string_view name;
        uint16_t port = 0;
        uint32_t count = 0;
        uint32_t payloadType = 0;
        if (!scan.Expect("m=") || !scan.Word(name) || !scan.Expect(" ") ||
            !scan.UnsignedShort(port)) {
            return std::nullopt;
        }
        if (form.portCount && !(scan.Expect("/") && scan.Unsigned(count))) {
            continue;
        }
        if (!scan.Expect(form.transport) || !scan.Unsigned(payloadType) || payloadType > 127) {
            continue;
        }
        SdpMedium medium;
        medium.mediumName = name;
        medium.protocol = form.protocol;
        medium.port = port;
        medium.payloadType = static_cast<uint8_t>(payloadType);
        return medium;
    }
    return std::nullopt;
}

// "<pt> <name>/<rate>/<channels>", "<pt> <name>/<rate>" or "<pt> <name>": a line without a
// usable rate still names the codec and leaves the rate to the default rule.
void ReadRtpmap(std::string_view line, SdpMedium& medium) {
    LineScanner scan(line);
    uint32_t payloadType = 0;
    if (!(scan.Expect("a=rtpmap: ") && scan.Unsigned(payloadType) && scan.Expect(" "))) {
        return;
    }
    const size_t nameStart = scan.Position();
    std::string_view name;
    uint32_t clockRate = 0;
    uint32_t channels = 1;
    if (!(scan.Until("/", name) && scan.Expect("/") && scan.Unsigned(clockRate))) {
        clockRate = 0;
        if (!LineScanner(line, nameStart).Word(name)) {
            return;
        }
    } else if (scan.Expect("/")) {
        scan.Unsigned(channels);
    }
    if (payloadType != medium.payloadType) {
        return;
    }
    medium.codecName = ToUpperAscii(name);
    medium.clockRate = clockRate;
    medium.channels = channels;
}

struct NumericParameter {
    std::string_view pattern;
    uint32_t SdpFormatParameters::*field;
    bool hex;
    bool flag;  // stored as 0 or 1
};

using Fmtp = SdpFormatParameters;
constexpr NumericParameter kNumericParameters[] = {
    {" auxiliarydatasizelength = ", &Fmtp::auxiliaryDataSizeLength, false, false},
    {" constantduration = ", &Fmtp::constantDuration, false, false},
    {" constantsize = ", &Fmtp::constantSize, false, false},
    {" crc = ", &Fmtp::crc, false, false},
    {" ctsdeltalength = ", &Fmtp::ctsDeltaLength, false, false},
    {" de-interleavebuffersize = ", &Fmtp::deInterleaveBufferSize, false, false},
    {" dtsdeltalength = ", &Fmtp::dtsDeltaLength, false, false},
    {" indexdeltalength = ", &Fmtp::indexDeltaLength, false, false},
    {" indexlength = ", &Fmtp::indexLength, false, false},
    {" interleaving = ", &Fmtp::interleaving, false, false},
    {" maxdisplacement = ", &Fmtp::maxDisplacement, false, false},
    {" objecttype = ", &Fmtp::objectType, false, false},
    {" octet-align = ", &Fmtp::octetAlign, false, false},
    {" profile-level-id = ", &Fmtp::profileLevelId, true, false},
    {" robust-sorting = ", &Fmtp::robustSorting, false, false},
    {" sizelength = ", &Fmtp::sizeLength, false, false},
    {" streamstateindication = ", &Fmtp::streamStateIndication, false, false},
    {" streamtype = ", &Fmtp::streamType, false, false},
    {" cpresent = ", &Fmtp::cpresent, false, true},
    {" randomaccessindication = ", &Fmtp::randomAccessIndication, false, true},
};

struct FlagParameter {
    std::string_view name;
    uint32_t SdpFormatParameters::*field;
};

constexpr FlagParameter kFlagParameters[] = {
    {"octet-align", &Fmtp::octetAlign},
    {"cpresent", &Fmtp::cpresent},
    {"crc", &Fmtp::crc},
    {"robust-sorting", &Fmtp::robustSorting},
    {"randomaccessindication", &Fmtp::randomAccessIndication},
};

constexpr std::string_view kValueStops = "; \t";

// lower and original are the same text from the same offset; names are matched without regard
// to case, and case-sensitive values are taken from original.
void ReadFmtpParameter(std::string_view lower, std::string_view original,
                       SdpFormatParameters& fmtp) {
    for (const NumericParameter& parameter : kNumericParameters) {
        LineScanner scan(lower);
        uint32_t value = 0;
        if (scan.Expect(parameter.pattern) &&
            (parameter.hex ? scan.Hex(value) : scan.Unsigned(value))) {
            fmtp.*parameter.field = parameter.flag ? (value != 0 ? 1 : 0) : value;
            return;
        }
    }
    std::string_view value;
    if (LineScanner scan(lower); scan.Expect(" config = ") && scan.Until(kValueStops, value)) {
        fmtp.config = value;
        return;
    }
    if (LineScanner scan(lower); scan.Expect(" mode = ") && scan.Until(kValueStops, value)) {
        fmtp.mode = value;
        return;
    }
    if (LineScanner key(lower); key.Expect(" sprop-parameter-sets = ")) {
        if (LineScanner(original, key.Position()).Until(kValueStops, value)) {
            fmtp.spropParameterSets = value;
            return;
        }
    }
    if (LineScanner scan(lower); scan.Expect(" ") && scan.Until(kValueStops, value)) {
        for (const FlagParameter& flag : kFlagParameters) {
            if (value == flag.name) {
                fmtp.*flag.field = 1;
            }
        }
    }
}

constexpr std::string_view kFmtpPrefix = "a=fmtp:";

// "a=fmtp:<any payload type> name=value;...": the payload type is not compared.
void ReadFmtp(std::string_view line, SdpFormatParameters& fmtp) {
    std::string_view original = line.substr(kFmtpPrefix.size());
    while (!original.empty() && IsDigit(original.front())) {
        original.remove_prefix(1);
    }
    const std::string lowerCopy = ToLowerAscii(original);
    const std::string_view lower = lowerCopy;
    size_t pos = 0;
    while (pos < lower.size()) {
        ReadFmtpParameter(lower.substr(pos), original.substr(pos), fmtp);
        pos = lower.find(';', pos);
        if (pos == std::string_view::npos) {
            break;
        }
        pos = lower.find_first_not_of(';', pos);
        if (pos == std::string_view::npos) {
            break;
        }
    }
}

// Width and height are u16; a value outside that is not a picture size.
void SetSize(int32_t width, int32_t height, SdpMedium& medium) {
    constexpr int32_t kMax = std::numeric_limits<uint16_t>::max();
    if (width >= 0 && width <= kMax && height >= 0 && height <= kMax) {
        medium.width = static_cast<uint16_t>(width);
        medium.height = static_cast<uint16_t>(height);
    }
}

bool ReadSizeLine(std::string_view line, SdpMedium& medium, const SdpParseOptions& options) {
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    int32_t d = 0;
    if (LineScanner scan(line);
        scan.Expect("a=x-dimensions:") && scan.Integer(a) && scan.Expect(",") && scan.Integer(b)) {
        SetSize(a, b, medium);
        return true;
    }
    if (!options.pictureSizeLines) {
        return false;
    }
    if (LineScanner scan(line); scan.Expect("a=framesize:") && scan.Integer(a) &&
                                scan.Expect(" ") && scan.Integer(b) && scan.Expect("-") &&
                                scan.Integer(c)) {
        SetSize(b, c, medium);
        return true;
    }
    if (LineScanner scan(line); scan.Expect("a=cliprect:") && scan.Integer(a) && scan.Expect(",") &&
                                scan.Integer(b) && scan.Expect(",") && scan.Integer(c) &&
                                scan.Expect(",") && scan.Integer(d)) {
        SetSize(std::max(c, d), std::min(c, d), medium);
        return true;
    }
    return false;
}

void ReadFrameRate(std::string_view line, SdpMedium& medium) {
    float rate = 0;
    int32_t whole = 0;
    if (LineScanner scan(line); scan.Expect("a=framerate: ") && scan.Float(rate)) {
        // Truncation is only defined for values that fit.
        if (std::isfinite(rate) && rate >= 0 && rate < 4294967296.0f) {
            medium.frameRate = static_cast<uint32_t>(rate);
        }
    } else if (LineScanner x(line); x.Expect("a=x-framerate: ") && x.Integer(whole)) {
        if (whole >= 0) {
            medium.frameRate = static_cast<uint32_t>(whole);
        }
    }
}

void ParseMediumAttribute(std::string_view line, SdpMedium& medium,
                          const SdpParseOptions& options) {
    if (ReadConnection(line, medium.connectionAddress)) {
        return;
    }
    if (line.starts_with("a=rtpmap:")) {
        ReadRtpmap(line, medium);
        return;
    }
    if (LineScanner scan(line); scan.Expect("a=control: ")) {
        if (std::string_view value; scan.Word(value)) {
            medium.control = value;
        }
        return;
    }
    if (ReadRange(line, medium.rangeStart, medium.rangeEnd)) {
        return;
    }
    if (line.starts_with(kFmtpPrefix)) {
        ReadFmtp(line, medium.fmtp);
        return;
    }
    if (!ReadSizeLine(line, medium, options)) {
        ReadFrameRate(line, medium);
    }
}

struct StaticPayload {
    uint8_t payloadType;
    const char* codecName;
    uint32_t clockRate;
    uint32_t channels;
};

// RFC 3551, tables 4 and 5.
constexpr StaticPayload kStaticPayloads[] = {
    {0, "PCMU", 8000, 1},   {2, "G726-32", 8000, 1}, {3, "GSM", 8000, 1},    {4, "G723", 8000, 1},
    {5, "DVI4", 8000, 1},   {6, "DVI4", 16000, 1},   {7, "LPC", 8000, 1},    {8, "PCMA", 8000, 1},
    {9, "G722", 8000, 1},   {10, "L16", 44100, 2},   {11, "L16", 44100, 1},  {12, "QCELP", 8000, 1},
    {14, "MPA", 90000, 1},  {15, "G728", 8000, 1},   {16, "DVI4", 11025, 1}, {17, "DVI4", 22050, 1},
    {18, "G729", 8000, 1},  {25, "CELB", 90000, 1},  {26, "JPEG", 90000, 1}, {28, "NV", 90000, 1},
    {31, "H261", 90000, 1}, {32, "MPV", 90000, 1},   {33, "MP2T", 90000, 1}, {34, "H263", 90000, 1},
};

// False when the medium's codec cannot be named; the caller stops there.
bool FinishMedium(SdpMedium& medium) {
    if (medium.codecName.empty()) {
        const auto* entry = std::find_if(
            std::begin(kStaticPayloads), std::end(kStaticPayloads),
            [&](const StaticPayload& p) { return p.payloadType == medium.payloadType; });
        if (entry == std::end(kStaticPayloads)) {
            platform::NotepadTrace("Unknown codec name for RTP payload type %u\r\n",
                                   unsigned{medium.payloadType});
            return false;
        }
        medium.codecName = entry->codecName;
        medium.clockRate = entry->clockRate;
        medium.channels = entry->channels;
    }
    if (medium.clockRate == 0) {
        const std::string& codec = medium.codecName;
        if (codec == "L16") {
            medium.clockRate = 44100;
        } else if (codec == "MPA" || codec == "MPA-ROBUST" || codec == "X-MP3-DRAFT-00") {
            medium.clockRate = 90000;
        } else {
            medium.clockRate = medium.mediumName == "video" ? 90000 : 8000;
        }
    }
    return true;
}

}  // namespace

bool ParseSdp(std::string_view text, SdpDescription& out, const SdpParseOptions& options) {
    // Cameras may count a terminating NUL into the body; the text ends there.
    text = text.substr(0, text.find('\0'));
    enum class Section { kSession, kMedium, kDroppedMedium };
    Section section = Section::kSession;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
        const std::string_view line = text.substr(pos, end - pos);
        pos = std::min(text.find_first_not_of("\r\n", end), text.size());
        if (line.empty()) {
            continue;
        }
        if (!IsValidLine(line)) {
            return false;
        }
        if (line[0] == 'm') {
            if (section == Section::kMedium && !FinishMedium(out.media.back())) {
                return false;
            }
            if (std::optional<SdpMedium> medium = ParseMediumLine(line)) {
                out.media.push_back(std::move(*medium));
                section = Section::kMedium;
            } else {
                section = Section::kDroppedMedium;
            }
            continue;
        }
        switch (section) {
            case Section::kSession:
                ParseSessionLine(line, out);
                break;
            case Section::kMedium:
                ParseMediumAttribute(line, out.media.back(), options);
                break;
            case Section::kDroppedMedium:
                break;
        }
    }
    return section != Section::kMedium || FinishMedium(out.media.back());
}

}  // namespace streaming
