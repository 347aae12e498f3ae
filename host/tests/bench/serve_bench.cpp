// Serving the largest page-set entry against the floor: a bare one-shot Brotli decode of the same
// bytes into a buffer that already exists. Everything serving adds (URL handling, the table search,
// the answer's allocation, sniffing, headers) shows as the gap between the two.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "pages/page_origin.hpp"
#include "pages/page_table.hpp"
#include "pages/serve.hpp"

namespace {

using namespace ravelin::pages;

constexpr std::string_view kPath = "/css/bootstrap.min.css";

const PageEntry& entry() {
    static const PageEntry* found = [] {
        const PageEntry* e = PageTable(builtin_entries()).find(kPath);
        if (e == nullptr) {
            std::cerr << "page table has no " << kPath << '\n';
            std::exit(1);
        }
        return e;
    }();
    return *found;
}

void BM_Floor_BrotliDecompress(benchmark::State& state) {
    const PageEntry& e = entry();
    std::vector<std::uint8_t> out(e.size);
    for (auto _ : state) {
        std::size_t size = out.size();
        const auto result =
            BrotliDecoderDecompress(e.compressed.size(), e.compressed.data(), &size, out.data());
        if (result != BROTLI_DECODER_RESULT_SUCCESS || size != e.size) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e.size));
}
BENCHMARK(BM_Floor_BrotliDecompress)->Unit(benchmark::kMicrosecond);

void BM_Serve_BootstrapCss(benchmark::State& state) {
    const PageTable table(builtin_entries());
    const std::string url = std::string(kPageOrigin) + std::string(kPath);
    const ServeOptions options{kPageOrigin};
    std::ostringstream diagnostics;
    for (auto _ : state) {
        Answer answer = answer_request(url, table, options, diagnostics);
        if (answer.status != 200 || answer.body.size() != entry().size) state.SkipWithError("serve failed");
        benchmark::DoNotOptimize(answer.body.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry().size));
}
BENCHMARK(BM_Serve_BootstrapCss)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
