// Control-path parsing cost: a SETUP reply header and a two-medium description.
#include <benchmark/benchmark.h>

#include "streaming/rtsp/rtsp_reply.h"
#include "streaming/sdp/sdp_description.h"

namespace {

// Holds both a Session line and a Transport line, which SetupReply dereferences from FindHeader
// without checking.
constexpr std::string_view kSetupReply =
    "RTSP/1.0 200 OK\r\nCSeq: 4\r\nServer: GStreamer RTSP server\r\n"
    "Session: tqvLfJI-kSO-1IBZ;timeout=60\r\n"
    "Transport: RTP/AVP/TCP;unicast;interleaved=3-4;ssrc=1B5BA2C9;mode=\"PLAY\"\r\n"
    "Date: Sat, 12 Dec 2026 10:00:00 GMT\r\n\r\n";

// Session-level attributes come first, then a video medium (payload 96, H264/90000) and an audio
// medium (payload 0, PCMU/8000), each with its own control line.
constexpr std::string_view kSdp =
    "v=0\r\no=- 9244623186675002097 1 IN IP4 127.0.0.1\r\ns=Session streamed with GStreamer\r\n"
    "i=rtsp-server\r\nt=0 0\r\na=tool:GStreamer\r\na=type:broadcast\r\na=control:*\r\n"
    "a=range:npt=now-\r\nm=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:2097\r\n"
    "a=rtpmap:96 H264/90000\r\na=framerate:25\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAFdoFB+wFqDAwNSgAAAMACAAAAwGUeLF1,"
    "aM48gA==;profile-level-id=42c015;level-asymmetry-allowed=1\r\na=control:stream=0\r\n"
    "m=audio 0 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\nb=AS:64\r\na=rtpmap:0 PCMU/8000\r\n"
    "a=control:stream=1\r\n";

// Each pass parses the header lines, then the Session value and the Transport fields, and lets
// ChooseMediumTransport pick from those fields.
void SetupReply(benchmark::State& state) {
    for (auto _ : state) {
        auto header = streaming::ParseReplyHeader(kSetupReply);
        auto session =
            streaming::ParseSessionHeader(*streaming::FindHeader(header.lines, "Session"));
        auto transport = streaming::ChooseMediumTransport(
            streaming::ParseTransportFields(*streaming::FindHeader(header.lines, "Transport")));
        benchmark::DoNotOptimize(session);
        benchmark::DoNotOptimize(transport);
    }
    // Throughput counts the whole reply text, including the closing blank line.
    state.SetBytesProcessed(state.iterations() * kSetupReply.size());
}
BENCHMARK(SetupReply);

void Describe(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh description is made each pass, so its construction is timed and every parse
        // starts from an empty description.
        streaming::SdpDescription description;
        benchmark::DoNotOptimize(streaming::ParseSdp(kSdp, description));
    }
    // Throughput is the full SDP text length per parse.
    state.SetBytesProcessed(state.iterations() * kSdp.size());
}
BENCHMARK(Describe);

}  // namespace
