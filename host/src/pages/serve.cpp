#include "pages/serve.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "util/result.hpp"
#include "util/text.hpp"

namespace ravelin::pages {
namespace {

// The path part of a request URL: query and fragment cut off, the page origin removed. A URL of
// another origin gives "", and so does one whose host merely starts with ours
// ("ravelin://app.localhost.example/x"): what follows the origin must be a path.
std::string_view request_path(std::string_view url, std::string_view origin) {
    url = url.substr(0, url.find_first_of("?#"));
    if (!url.starts_with(origin)) return {};
    const std::string_view rest = url.substr(origin.size());
    if (!rest.empty() && rest.front() != '/') return {};
    return rest;
}

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The decoder's one big allocation is its ring buffer, as large as the stream's window. Handed to
// malloc and back on every request, a block that size is given back to the kernel and faulted in
// again each time, which costs more than the decoding itself; so each serving thread keeps one
// block for it. It holds no content between requests, only memory.
class ScratchBlock {
  public:
    static constexpr std::size_t kMinSize = 64 * 1024;         // smaller blocks stay with malloc
    static constexpr std::size_t kMaxSize = 16 * 1024 * 1024;  // the largest standard window

    ScratchBlock() = default;
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;
    ~ScratchBlock() { std::free(block_); }

    static void* allocate(void* opaque, std::size_t size) {
        auto* self = static_cast<ScratchBlock*>(opaque);
        if (size < kMinSize || size > kMaxSize || self->in_use_) return std::malloc(size);
        if (self->size_ < size) {
            std::free(self->block_);
            self->block_ = std::malloc(size);
            self->size_ = self->block_ != nullptr ? size : 0;
            if (self->block_ == nullptr) return nullptr;
        }
        self->in_use_ = true;
        return self->block_;
    }

    static void release(void* opaque, void* address) {
        auto* self = static_cast<ScratchBlock*>(opaque);
        if (address != nullptr && address == self->block_) {
            self->in_use_ = false;
        } else {
            std::free(address);
        }
    }

  private:
    void* block_ = nullptr;
    std::size_t size_ = 0;
    bool in_use_ = false;
};

// Decompresses straight into `out`, sized up front by the entry's size hint so that a packed
// entry decodes with one allocation and no copy. Fails with the reason when the stream is damaged.
Result<void> decompress(const PageEntry& entry, std::string& out) {
    thread_local ScratchBlock scratch;
    const std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(&ScratchBlock::allocate, &ScratchBlock::release, &scratch));
    if (!state) return fail("out of memory");
    const std::uint8_t* next_in = entry.compressed.data();
    std::size_t avail_in = entry.compressed.size();
    std::size_t produced = 0;
    // Without a hint, guess a typical ratio for text; the loop grows the buffer when needed.
    out.resize(std::max<std::size_t>(entry.size != 0 ? entry.size : entry.compressed.size() * 4, 64));
    for (;;) {
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
        std::size_t avail_out = out.size() - produced;
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        produced = out.size() - avail_out;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                out.resize(produced);
                if (avail_in != 0) return fail("bytes after the end of the stream");
                return {};
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                out.resize(out.size() * 2);
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                out.resize(produced);
                return fail("stream is cut short");
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                out.resize(produced);
                return fail(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
        }
    }
}

}  // namespace

Answer answer_request(std::string_view url, const PageTable& table, const ServeOptions& options,
                      std::ostream& diagnostics) {
    std::string_view path = request_path(url, options.page_origin);
    if (path.ends_with('/')) path.remove_suffix(1);
    const std::string decoded = text::percent_decode_lossy(path);
    const std::string name = decoded.empty() ? std::string("index.html") : decoded.substr(1);

    const PageEntry* entry = table.find(table_key(name));
    if (entry == nullptr) {
        const std::string shown = text::escape_controls(name);
        diagnostics << "Asset `" << shown << "` not found; fallback to " << shown << ".html\n";
        entry = table.find(table_key(name + ".html"));
    }
    if (entry == nullptr) entry = table.find(table_key(name + "/index.html"));
    if (entry == nullptr) entry = table.find(table_key("index.html"));

    Answer answer;
    if (entry == nullptr) {
        // Only a table without a start page gets here: a broken build, not a request to answer.
        diagnostics << "Asset `" << text::escape_controls(name)
                    << "` not found and the page table has no index.html\n";
        answer.status = 404;
        answer.headers = {{"Content-Type", "text/plain"},
                          {"Access-Control-Allow-Origin", std::string(options.page_origin)}};
        return answer;
    }

    // The entries are packed at build time, so a stream that does not decode is a build fault.
    // It is answered as a server error rather than with some other page, so that it shows.
    if (auto unpacked = decompress(*entry, answer.body); !unpacked) {
        diagnostics << "Asset `" << entry->path << "` is damaged: " << unpacked.error() << '\n';
        answer.status = 500;
        answer.body.clear();
        answer.headers = {{"Content-Type", "text/plain"},
                          {"Access-Control-Allow-Origin", std::string(options.page_origin)}};
        return answer;
    }

    answer.headers.reserve(3);
    answer.headers.emplace_back("Content-Type", content_type(name, answer.body));
    answer.headers.emplace_back("Access-Control-Allow-Origin", options.page_origin);
    if (entry->path.ends_with(".html")) {
        // No other site may frame the start page or the access-data form. The policy says nothing
        // else: the form runs an inline script, which a script rule would block.
        answer.headers.emplace_back("Content-Security-Policy", std::string(kFrameAncestorsPolicy));
        if (!text::is_valid_utf8(answer.body)) answer.body = text::utf8_lossy(answer.body);
    }
    return answer;
}

}  // namespace ravelin::pages
