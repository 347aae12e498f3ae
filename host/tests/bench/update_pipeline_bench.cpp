// The updater's IO path on a 100 MB release: download over loopback HTTPS, minisign verification
// and unpacking, each with its throughput, plus the process's peak memory. Then the path as the
// update flow runs it: the prehashed signature's digest fed while the bytes arrive, the Ed25519
// checks after the last one, then unpacking; its throughput is compared with the download alone.
// The archive is held once in memory; the peak should grow by about one archive, not two.
//
// Usage: update_pipeline_bench [megabytes]   (default 100)
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../tools/io_test_support.hpp"
#include "update/http.hpp"
#include "update/signature.hpp"
#include "update/unpack.hpp"

namespace {

using namespace ravelin;
using testing_io::quote;

// Peak resident set size so far, in KiB (VmHWM).
double peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
    return -1;
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::uintmax_t folder_bytes(const std::filesystem::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

template <class F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void stage(const char* name, double bytes, double secs) {
    std::printf("%-22s %8.3f s %9.1f MB/s   peak RSS %7.1f MiB\n", name, secs, bytes / 1e6 / secs,
                peak_kib() / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
    if (sodium_init() < 0 || megabytes <= 0) return 2;
    try {
        testing_io::TempDir dir;
        const auto& d = dir.path();
        testing_io::make_test_pki(d / "pki");

        // Four incompressible files, deflated (stored blocks in practice), plus a package stub.
        const long files = 4;
        const long file_bytes = megabytes * 1'000'000 / files;
        const auto zip_path = d / "release.zip";
        testing_io::run_or_throw(testing_io::python() + " " +
                                 quote((testing_io::tools_folder() / "make_zip.py").string()) + " random " +
                                 quote(zip_path.string()) + " " + std::to_string(files) + " " +
                                 std::to_string(file_bytes));
        testing_io::run_or_throw("minisign -G -W -p " + quote((d / "key.pub").string()) + " -s " +
                                 quote((d / "key.sec").string()) + " >/dev/null");
        testing_io::run_or_throw("minisign -S -s " + quote((d / "key.sec").string()) + " -m " +
                                 quote(zip_path.string()) + " -x " + quote((d / "prehashed.sig").string()) +
                                 " >/dev/null");
        testing_io::run_or_throw("minisign -S -l -s " + quote((d / "key.sec").string()) + " -m " +
                                 quote(zip_path.string()) + " -x " + quote((d / "legacy.sig").string()) +
                                 " >/dev/null");
        const std::string key = base64(testing_io::read_file(d / "key.pub"));
        const std::string prehashed = base64(testing_io::read_file(d / "prehashed.sig"));
        const std::string legacy = base64(testing_io::read_file(d / "legacy.sig"));
        const std::uintmax_t archive_size = std::filesystem::file_size(zip_path);
        const auto archive_bytes = static_cast<double>(archive_size);

        testing_io::EnvGuard ca("SSL_CERT_FILE", (d / "pki" / "ca.pem").string());
        testing_io::EnvGuard no_proxy("NO_PROXY", "127.0.0.1");
        testing_io::HttpsServer server(d / "pki", d);

        std::printf("archive: %.1f MB in %ld files; peak RSS before download: %.1f MiB\n",
                    archive_bytes / 1e6, files + 1, peak_kib() / 1024.0);
        const double before = peak_kib();

        Result<update::HttpResponse> response = fail("not run");
        auto client = update::make_curl_client();
        const update::HttpRequest request{
            .url = server.url("/file/release.zip"),
            .headers = {{"accept", "application/octet-stream"}},
            .user_agent = update::kDownloadUserAgent,
            .limits = update::kArchiveLimits,
        };
        const double t_download = seconds([&] { response = client->get(request); });
        if (!response || response->status != 200 || response->body.size() != archive_size) {
            std::fprintf(stderr, "download failed: %s\n",
                         response ? "wrong status or size" : response.error().c_str());
            return 1;
        }
        stage("download (HTTPS)", archive_bytes, t_download);
        const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(response->body.data()),
                                                 response->body.size());

        Result<update::Verified> verified = fail("not run");
        const double t_verify = seconds([&] { verified = update::verify_minisign(key, prehashed, body); });
        if (!verified) {
            std::fprintf(stderr, "verification failed: %s\n", verified.error().c_str());
            return 1;
        }
        stage("verify (prehashed)", archive_bytes, t_verify);

        const double t_legacy = seconds([&] { verified = update::verify_minisign(key, legacy, body); });
        if (!verified) {
            std::fprintf(stderr, "legacy verification failed: %s\n", verified.error().c_str());
            return 1;
        }
        stage("verify (legacy)", archive_bytes, t_legacy);

        Result<std::filesystem::path> folder = fail("not run");
        const double t_unpack = seconds([&] { folder = update::unpack_to_new_temp_folder(body, d); });
        if (!folder) {
            std::fprintf(stderr, "unpacking failed: %s\n", folder.error().c_str());
            return 1;
        }
        const auto unpacked = static_cast<double>(folder_bytes(*folder));
        std::printf("%-22s %8.3f s %9.1f MB/s   peak RSS %7.1f MiB   (%.1f MB written)\n", "unpack", t_unpack,
                    unpacked / 1e6 / t_unpack, peak_kib() / 1024.0, unpacked / 1e6);

        const double total = t_download + t_verify + t_unpack;
        std::printf("%-22s %8.3f s %9.1f MB/s   (verified after the download)\n", "download+verify+unpack",
                    total, archive_bytes / 1e6 / total);
        std::filesystem::remove_all(*folder);
        response = fail("dropped");

        // As the update flow runs it.
        struct Feed final : update::BodyObserver {
            update::ArchiveVerifier* verifier = nullptr;
            void restart() override { verifier->restart(); }
            void append(std::span<const std::uint8_t> piece) override { verifier->append(piece); }
        } feed;
        double t_end_to_end = 0;
        const double t_pipeline = seconds([&] {
            auto verifier = update::ArchiveVerifier::make(key, prehashed);
            if (!verifier) return;
            feed.verifier = &*verifier;
            update::HttpRequest streamed = request;
            streamed.observer = &feed;
            response = client->get(streamed);
            if (!response || response->status != 200) return;
            const std::span<const std::uint8_t> archive(
                reinterpret_cast<const std::uint8_t*>(response->body.data()), response->body.size());
            const double t_check = seconds([&] { verified = verifier->finish(archive); });
            if (!verified) return;
            std::printf("%-22s %8.3f s   (after the last byte)\n", "Ed25519 checks", t_check);
            folder = update::unpack_to_new_temp_folder(archive, d);
            t_end_to_end = 1;
        });
        if (t_end_to_end == 0 || !folder) {
            std::fprintf(stderr, "end-to-end run failed\n");
            return 1;
        }
        std::printf("%-22s %8.3f s %9.1f MB/s   = %.2f x the download alone\n", "end to end (streamed)",
                    t_pipeline, archive_bytes / 1e6 / t_pipeline, t_download / t_pipeline);
        std::printf("peak RSS growth over the run: %.1f MiB for a %.1f MB archive (%.2f archives)\n",
                    (peak_kib() - before) / 1024.0, archive_bytes / 1e6,
                    (peak_kib() - before) * 1024.0 / archive_bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench setup failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
