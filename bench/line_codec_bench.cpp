// What one text costs on its way through the line: framing (with and without
// compression), cutting packets out of a received chunk, and telling a server
// text apart.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "sdk2/zuvrosdk/packet.h"
#include "sdk2/zuvrosdk/server_text.h"

using namespace zuvro_sdk;

namespace {

const std::string kCall = "call channel_join 17 0 {\"name\":\"room-42\",\"vid\":\"zuvro-test-app\"}";
const std::string kReply = "call_ret channel_join 17 0 {\"result\":\"ok\",\"list\":[[\"alice\",1],[\"bob\",2]]}";

bool quiet(const std::string&) { return true; }

void BM_FramePlain(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(frame_line_packet(kCall, 0));
}
BENCHMARK(BM_FramePlain);

void BM_FrameCompressed(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(frame_line_packet(kCall, kLineFlagCompressed));
}
BENCHMARK(BM_FrameCompressed);

// A 2048-byte chunk of back-to-back plain packets, as a busy line delivers them.
void BM_DecodeChunk(benchmark::State& state) {
    base::log_set_callback_hook(&quiet);
    const std::string packet = frame_line_packet(kReply, 0);
    std::string chunk;
    while (chunk.size() + packet.size() <= 2048) chunk += packet;
    std::vector<std::string> texts;
    for (auto _ : state) {
        texts.clear();
        size_t consumed = 0;
        decode_line_packets(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), 0, "tcp.1", texts,
                            consumed);
        benchmark::DoNotOptimize(texts.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk.size()));
}
BENCHMARK(BM_DecodeChunk);

void BM_ClassifyCallReply(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(classify_server_text(kLineLoggedIn, kReply));
}
BENCHMARK(BM_ClassifyCallReply);

}  // namespace
