/*
 * Parses the Session and Transport values of RTSP replies and decides each medium's transport.
 * ParseTransportFields splits a Transport value into TransportFields. TransportFitsMode checks the
 * reply against the mode asked for. MediumTransportFor then takes ChooseMediumTransport's pick,
 * falling back to the asked channels or to the source address. Numbers and trimming come from the
 * common text helpers.
 */
#include "streaming/rtsp/rtsp_reply.h"

#include "streaming/common/ascii_text.h"
#include "streaming/common/records.h"

namespace streaming {
namespace {

// "A-B" (B optional: then A+1).
template <typename T>
std::optional<std::pair<T, T>> TakeRange(std::string_view text) {
    // The '-' is looked for right after the first number: '5000-5001' gives (5000, 5001), while
    // '5000' and '5000-x' both give (5000, 5001).
    auto first = TakeNumber<T>(text);
    if (!first) {
        return std::nullopt;
    }
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
        if (auto second = TakeNumber<T>(text)) {
            return std::pair<T, T>{*first, *second};
        }
    }
    // first + 1 wraps in the type: a lone 65535 gives (65535, 0) for uint16_t.
    return std::pair<T, T>{*first, static_cast<T>(*first + 1)};
}

// An SSRC is eight hex digits; cameras that drop leading zeros or write 0x are taken too.
std::optional<uint32_t> HexSsrc(std::string_view text) {
    text = TrimRight(SkipSpace(text));
    // Some cameras write it as a C literal.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    // More than eight digits would overflow 32 bits. A short form such as '1a2b' is read as
    // 0x00001A2B.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

bool VisibleText(std::string_view text) {
    for (unsigned char c : text) {
        // Space, control bytes, DEL and every byte above 0x7F refuse the text.
        if (c <= 0x20 || c >= 0x7F) {
            return false;
        }
    }
    return !text.empty();
}

}  // namespace

std::optional<SessionHeader> ParseSessionHeader(std::string_view value) {
    value = SkipSpace(value);
    size_t semicolon = value.find(';');
    SessionHeader header;
    // With no ';' the npos from find makes substr take the whole value. 'abc123;timeout=60' gives
    // id 'abc123' with timeout 60; 'abc123' alone leaves the timeout unset.
    std::string_view id = TrimRight(value.substr(0, semicolon));
    if (!VisibleText(id)) {
        return std::nullopt;
    }
    header.id.assign(id);
    if (semicolon != std::string_view::npos) {
        std::string_view rest = SkipSpace(value.substr(semicolon + 1));
        // Only a timeout directly after the first ';' is read. Any other parameter there, or a
        // timeout that is not a number, still keeps the id.
        if (StartsWithNoCase(rest, "timeout")) {
            rest = SkipSpace(rest.substr(7));
            if (!rest.empty() && rest.front() == '=') {
                rest.remove_prefix(1);
                if (auto seconds = TakeNumber<int>(rest)) {
                    header.timeout = *seconds;
                }
            }
        }
    }
    return header;
}

TransportFields ParseTransportFields(std::string_view value) {
    TransportFields fields;
    while (!value.empty()) {
        size_t end = value.find(';');
        // Fields are trimmed and matched by case-insensitive prefix. Unknown ones such as
        // 'RTP/AVP' are skipped, and a repeated field's last copy wins.
        std::string_view field = TrimRight(SkipSpace(value.substr(0, end)));
        auto after = [&](std::string_view prefix) { return field.substr(prefix.size()); };
        if (StartsWithNoCase(field, "server_port=")) {
            fields.serverPort = TakeRange<uint16_t>(after("server_port="));
        } else if (StartsWithNoCase(field, "source=")) {
            fields.source = std::string(after("source="));
        } else if (StartsWithNoCase(field, "interleaved=")) {
            fields.interleaved = TakeRange<unsigned>(after("interleaved="));
        } else if (StartsWithNoCase(field, "unicast")) {
            fields.unicast = true;
        } else if (StartsWithNoCase(field, "destination=")) {
            fields.destination = std::string(after("destination="));
        } else if (StartsWithNoCase(field, "ssrc=")) {
            fields.ssrc = HexSsrc(after("ssrc="));
        } else if (StartsWithNoCase(field, "port=")) {
            fields.port = TakeRange<uint16_t>(after("port="));
        }
        // The last field has no ';' after it. A trailing ';' leaves an empty value, which also
        // ends the loop.
        if (end == std::string_view::npos) {
            break;
        }
        value.remove_prefix(end + 1);
    }
    return fields;
}

std::optional<MediumTransport> ChooseMediumTransport(const TransportFields& fields) {
    MediumTransport chosen;
    // Channels are set only when both fit a byte, else they stay 255: 'interleaved=0-1' gives 0
    // and 1.
    if (fields.interleaved && fields.interleaved->first < 256 && fields.interleaved->second < 256) {
        chosen.rtpChannel = static_cast<uint8_t>(fields.interleaved->first);
        chosen.rtcpChannel = static_cast<uint8_t>(fields.interleaved->second);
    }
    // A multicast reply with destination and port=5000-5001 gives the destination as address and
    // 5000 as server port.
    if (!fields.unicast && fields.destination && fields.port) {
        chosen.address = *fields.destination;
        chosen.serverPort = fields.port->first;
        return chosen;
    }
    // With interleaved alone the server port is 0, and the address is the source or empty.
    if (fields.serverPort || fields.interleaved) {
        chosen.address = fields.source.value_or("");
        chosen.serverPort = fields.serverPort ? fields.serverPort->first : 0;
        return chosen;
    }
    return std::nullopt;
}

bool TransportFitsMode(uint32_t mode, const std::optional<TransportFields>& fields) {
    if (IsInterleavedMode(mode)) {
        if (!fields) {
            return false;
        }
        // The same byte test that ChooseMediumTransport uses.
        if (fields->interleaved) {
            return fields->interleaved->first < 256 && fields->interleaved->second < 256;
        }
        // No channels named: only a reply that names UDP ports is another transport.
        return !fields->serverPort && !fields->port && !fields->destination;
    }
    // Non-interleaved modes accept a missing line or any line without interleaved=.
    return !fields || !fields->interleaved;
}

std::optional<MediumTransport> MediumTransportFor(uint32_t mode,
                                                  std::pair<uint8_t, uint8_t> askedChannels,
                                                  const std::optional<TransportFields>& fields) {
    // The fallbacks below apply only when ChooseMediumTransport finds nothing.
    if (fields) {
        if (auto chosen = ChooseMediumTransport(*fields)) {
            return chosen;
        }
    }
    MediumTransport chosen;
    chosen.address = fields ? fields->source.value_or("") : "";
    // Interleaved with a Transport line but no interleaved=, server_port or multicast pair: the
    // channels the request asked for.
    if (IsInterleavedMode(mode) && fields) {
        chosen.rtpChannel = askedChannels.first;
        chosen.rtcpChannel = askedChannels.second;
        return chosen;
    }
    // UDP with nothing usable gets the source or an empty address and server port 0. Interleaved
    // modes without a Transport line, and other modes, get none.
    if (mode == TRANSPORT_UDP) {
        return chosen;
    }
    return std::nullopt;
}

}  // namespace streaming
