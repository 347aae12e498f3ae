// The updater's IO path on a 100 MB release: download over loopback HTTPS, minisign verification
// and unpacking, each with its throughput, plus the process's peak memory. Then the path as the
// update flow runs it: the prehashed signature's digest fed while the bytes arrive, the Ed25519
// checks after the last one, then unpacking; its time is compared with the download alone. The
// unpacking is split into its reading (inflating, CRC checks) and its writes. The archive is held
// once in memory; the peak should grow by about one archive, not two.
//
// Usage: update_pipeline_bench [megabytes] [runs]   (default 100 and 5; medians are shown)
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tools/io_test_support.hpp"
#include "interfaces/files.hpp"
#include "update/hashing_feed.hpp"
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
    // The kernel keeps this figure as a high-water mark, so memory freed earlier still counts. The
    // number starts after the six characters of the label, and strtod skips the blanks before it.
    // Without such a line the result is -1.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
    return -1;
}

std::string base64(const std::string& bytes) {
    // The macro's length includes the terminating NUL that libsodium writes: 3 bytes need 4
    // characters and the NUL, so 5. The resize below drops the NUL again.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// CPU seconds used so far by this process (every thread) and by the test server, its child.
double own_cpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // User and system time together, with the microseconds added as a fraction of a second.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
double server_cpu() {
    // Lists the children of the main thread, whose thread id equals the process id. The first one
    // is taken for the server, so another child started earlier would be measured in its place.
    std::ifstream children("/proc/self/task/" + std::to_string(::getpid()) + "/children");
    long pid = 0;
    // With no child listed the server's share is simply 0.
    if (!(children >> pid)) return 0;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The second field, the command name in parentheses, may itself hold blanks or parentheses.
    // Cutting after the last ")" and the blank behind it makes the next word field 3, which is
    // where the loop starts counting.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);  // utime, stime
    // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
struct Cpu {
    double own = 0, server = 0;
};
Cpu cpu_now() { return {own_cpu(), server_cpu()}; }

template <class F>
double seconds(F&& f) {
    // The steady clock is not moved by changes to the system time. An exception from the callable
    // passes straight through, so a failed step yields no time.
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void stage(const char* name, double bytes, double secs) {
    // Throughput is in units of 10^6 bytes, memory in MiB. The peak belongs to the whole process
    // up to the moment of printing, not to the named stage.
    std::printf("%-24s %8.3f s %9.1f MB/s   peak RSS %7.1f MiB\n", name, secs, bytes / 1e6 / secs,
                peak_kib() / 1024.0);
}

// Takes a copy, so sorting leaves the caller's run order alone. The list must not be empty; for an
// even count the upper of the two middle values is returned, such as the third of four.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What unpacking costs besides the writes: libzip's inflating and CRC checks, into a scratch buffer.
void read_entries(std::span<const std::uint8_t> zip) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: the bytes stay the caller's and must outlive the
    // archive handle.
    zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) throw std::runtime_error("cannot open the archive");
    std::vector<char> buffer(64 * 1024);
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_int64_t n = 0;
        // Reads to the very end of the entry, because libzip can compare the CRC only once it has
        // seen all the data. A result of 0 is the end, a negative one an error.
        while (entry != nullptr && (n = zip_fread(entry, buffer.data(), buffer.size())) > 0) {
        }
        if (entry == nullptr || n < 0) throw std::runtime_error("cannot read an entry");
        zip_fclose(entry);
    }
    // Closes the archive without trying to write anything back, and releases the source that it
    // took over on opening.
    zip_discard(archive);
}

// What unpacking costs in writes alone: as many bytes, in as many files and the same chunks, through
// the same platform layer.
void write_files(std::span<const std::uint8_t> bytes, const std::filesystem::path& parent, long files) {
    auto folder = platform::system_files().make_private_folder(parent, "ravelin-bench-");
    if (!folder) throw std::runtime_error(folder.error());
    // Rounded up so that the given number of files always holds everything: 10 bytes in 4 files go
    // out as 3, 3, 3 and 1. With very few bytes the data can run out early, and the loop then
    // stops with fewer files.
    const std::size_t per_file = bytes.size() / static_cast<std::size_t>(files) + 1;
    for (long f = 0; f < files && !bytes.empty(); ++f) {
        const std::string name = "file-" + std::to_string(f);
        const std::string_view components[] = {name};
        auto out = (*folder)->create_file(components, 0644);
        if (!out) throw std::runtime_error(out.error());
        // The last part may be shorter than the others. The span is then moved past it, so what
        // remains is always what is still to be written.
        auto part = bytes.first(std::min(per_file, bytes.size()));
        bytes = bytes.subspan(part.size());
        for (std::size_t at = 0; at < part.size(); at += 64 * 1024) {
            const std::size_t n = std::min<std::size_t>(64 * 1024, part.size() - at);
            if (!(*out)->write(std::string_view(reinterpret_cast<const char*>(part.data() + at), n)))
                throw std::runtime_error("write failed");
        }
        if (!(*out)->finish()) throw std::runtime_error("finish failed");
    }
    std::filesystem::remove_all((*folder)->path());
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number is read as 0 and rejected below, as are negative values.
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
    const int runs = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 5;
    // A return of 1 means libsodium was already initialised, so just a negative value is a
    // failure.
    if (sodium_init() < 0 || megabytes <= 0 || runs <= 0) return 2;
    try {
        // Declared before the server and the other objects that use the folder, so it is destroyed
        // after them.
        testing_io::TempDir dir;
        const auto& d = dir.path();
        testing_io::make_test_pki(d / "pki");

        // Four incompressible files, deflated (stored blocks in practice), plus a package stub.
        const long files = 4;
        // For the default 100 this gives 25,000,000 bytes a file.
        const long file_bytes = megabytes * 1'000'000 / files;
        const auto zip_path = d / "release.zip";
        testing_io::run_or_throw(testing_io::python() + " " +
                                 quote((testing_io::tools_folder() / "make_zip.py").string()) + " random " +
                                 quote(zip_path.string()) + " " + std::to_string(files) + " " +
                                 std::to_string(file_bytes));
        // -W makes a key without a password, so neither this call nor the signing below stops to
        // ask for one.
        testing_io::run_or_throw("minisign -G -W -p " + quote((d / "key.pub").string()) + " -s " +
                                 quote((d / "key.sec").string()) + " >/dev/null");
        testing_io::run_or_throw("minisign -S -s " + quote((d / "key.sec").string()) + " -m " +
                                 quote(zip_path.string()) + " -x " + quote((d / "prehashed.sig").string()) +
                                 " >/dev/null");
        // -l signs the archive's bytes themselves instead of their hash. Such a signature cannot
        // be checked from a running digest, which is why it is measured only on a complete archive
        // further down.
        testing_io::run_or_throw("minisign -S -l -s " + quote((d / "key.sec").string()) + " -m " +
                                 quote(zip_path.string()) + " -x " + quote((d / "legacy.sig").string()) +
                                 " >/dev/null");
        const std::string key = base64(testing_io::read_file(d / "key.pub"));
        const std::string prehashed = base64(testing_io::read_file(d / "prehashed.sig"));
        const std::string legacy = base64(testing_io::read_file(d / "legacy.sig"));
        // The exact integer is kept for comparing sizes; the floating-point copy serves the rates.
        const std::uintmax_t archive_size = std::filesystem::file_size(zip_path);
        const auto archive_bytes = static_cast<double>(archive_size);

        // Both variables are set before the client is made: one names the test CA's certificate,
        // the other keeps loopback requests away from a configured proxy.
        testing_io::EnvGuard ca("SSL_CERT_FILE", (d / "pki" / "ca.pem").string());
        testing_io::EnvGuard no_proxy("NO_PROXY", "127.0.0.1");
        testing_io::HttpsServer server(d / "pki", d);

        std::printf("archive: %.1f MB in %ld files; peak RSS before download: %.1f MiB\n",
                    archive_bytes / 1e6, files + 1, peak_kib() / 1024.0);
        std::printf(
            "medians of %d runs; the download alone and the end-to-end runs alternate, against the same\n"
            "server over the same kind of connection, so that a busy machine weighs on both alike\n\n",
            runs);
        // Taken after the set-up and before the first download, so the growth printed at the end
        // leaves out what the preparation used.
        const double before = peak_kib();

        auto client = update::make_curl_client();
        const update::HttpRequest request{
            .url = server.url("/file/release.zip"),
            .headers = {{"accept", "application/octet-stream"}},
            .user_agent = update::kDownloadUserAgent,
            .limits = update::kArchiveLimits,
        };
        // Works on a copy of the request, so that an observer from one run is not carried into the
        // next. A wrong status or a size other than the file's on disk throws, which keeps a
        // partial download out of the medians.
        const auto download = [&](update::BodyObserver* observer) {
            update::HttpRequest r = request;
            r.observer = observer;
            auto response = client->get(r);
            if (!response || response->status != 200 || response->body.size() != archive_size)
                throw std::runtime_error(std::string("download failed: ") +
                                         (response ? "wrong status or size" : response.error()));
            // The body is a member reached through the result, so a plain return would copy it and
            // add a second archive to the peak memory being measured.
            return std::move(response->body);
        };
        // Only a view: the string must stay alive and unchanged while the span is in use.
        const auto bytes_of = [](const std::string& body) {
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                 body.size());
        };

        // The download alone and the two ways of running the whole path, interleaved.
        struct Feed final : update::BodyObserver {
            // Set before the download starts. Pieces go to the verifier within the observer call
            // itself, so in the inline variant the hashing counts as receiving time.
            update::ArchiveVerifier* verifier = nullptr;
            void restart() override { verifier->restart(); }
            void append(std::span<const std::uint8_t> piece) override { verifier->append(piece); }
        };
        std::vector<double> t_download, t_inline, t_threaded;
        // The drain, check and unpack lists are filled by threaded runs alone; the receive times
        // are kept for both variants.
        std::vector<double> t_inline_receive, t_threaded_receive, t_drain, t_check, t_unpack_after;
        const auto end_to_end = [&](bool threaded, std::vector<double>& total, std::vector<double>& receive) {
            std::filesystem::path unpacked;
            const double t = seconds([&] {
                // A new verifier for each run, made before the download because it must be ready
                // when the first piece arrives. Making it is part of the measured time.
                auto verifier = update::ArchiveVerifier::make(key, prehashed);
                if (!verifier) throw std::runtime_error(verifier.error());
                Feed direct;
                direct.verifier = &*verifier;
                std::optional<update::HashingFeed> feed;
                // Declared after the verifier it is given, so it is destroyed first.
                if (threaded) feed.emplace(*verifier);
                std::string body;
                receive.push_back(seconds([&] {
                    // The two observers have unrelated pointer types; casting one to the base
                    // gives the conditional a common type.
                    body = download(threaded ? static_cast<update::BodyObserver*>(&*feed) : &direct);
                }));
                // Has to come before the verifier finishes, since pieces may still be waiting to
                // be hashed when the last byte has arrived.
                if (feed) t_drain.push_back(seconds([&] { feed->drain(); }));
                // Starts as a failure so that the timed callable has something to assign to, while
                // the error check stays outside the timing.
                Result<update::Verified> verified = fail("not run");
                const double check = seconds([&] { verified = verifier->finish(bytes_of(body)); });
                if (!verified) throw std::runtime_error(verified.error());
                if (threaded) t_check.push_back(check);
                Result<std::filesystem::path> folder = fail("not run");
                const double unpack =
                    seconds([&] { folder = update::unpack_to_new_temp_folder(bytes_of(body), d); });
                if (!folder) throw std::runtime_error(folder.error());
                if (threaded) t_unpack_after.push_back(unpack);
                // Handed out of the timed callable so that the folder can be deleted after the
                // clock has stopped.
                unpacked = *folder;
            });
            total.push_back(t);
            std::filesystem::remove_all(unpacked);  // not part of the path
        };
        Cpu cpu_download, cpu_threaded;
        // The counters run from the start of each process, so only differences are added: from 1.5
        // s to 2.25 s adds 0.75 s.
        const auto add = [](Cpu& sum, const Cpu& from, const Cpu& to) {
            sum.own += to.own - from.own;
            sum.server += to.server - from.server;
        };
        for (int i = 0; i < runs; ++i) {
            Cpu start = cpu_now();
            t_download.push_back(seconds([&] { download(nullptr); }));
            add(cpu_download, start, cpu_now());
            end_to_end(false, t_inline, t_inline_receive);
            // Read afresh, so that the CPU time of the inline run before it is charged to neither
            // sum.
            start = cpu_now();
            end_to_end(true, t_threaded, t_threaded_receive);
            add(cpu_threaded, start, cpu_now());
        }

        // The stages one by one, on one downloaded copy.
        const std::string body = download(nullptr);
        const auto archive = bytes_of(body);
        std::vector<double> t_verify, t_legacy, t_unpack, t_read, t_write;
        for (int i = 0; i < runs; ++i) {
            Result<update::Verified> verified = fail("not run");
            t_verify.push_back(seconds([&] { verified = update::verify_minisign(key, prehashed, archive); }));
            if (!verified) throw std::runtime_error(verified.error());
            t_legacy.push_back(seconds([&] { verified = update::verify_minisign(key, legacy, archive); }));
            if (!verified) throw std::runtime_error(verified.error());
            Result<std::filesystem::path> folder = fail("not run");
            t_unpack.push_back(seconds([&] { folder = update::unpack_to_new_temp_folder(archive, d); }));
            if (!folder) throw std::runtime_error(folder.error());
            // Outside the timing, and done in each round so that unpacked copies do not pile up on
            // the disk.
            std::filesystem::remove_all(*folder);
            // Together with the writes below this splits the unpacking time in two. Both work on
            // the same archive, but the writes store its compressed bytes as they are.
            t_read.push_back(seconds([&] { read_entries(archive); }));
            t_write.push_back(seconds([&] { write_files(archive, d, files); }));
        }

        stage("download (HTTPS)", archive_bytes, median(t_download));
        // CPU figures are means over the runs, unlike the medians used for the times.
        std::printf("  CPU per run: client %.3f s, server %.3f s\n", cpu_download.own / runs,
                    cpu_download.server / runs);
        stage("verify (prehashed)", archive_bytes, median(t_verify));
        stage("verify (legacy)", archive_bytes, median(t_legacy));
        stage("unpack", archive_bytes, median(t_unpack));
        stage("  inflate+CRC only", archive_bytes, median(t_read));
        stage("  writes only", archive_bytes, median(t_write));
        // A sum of separate medians, which need not match any single run. It stands for doing the
        // steps strictly one after the other, as a baseline for the end-to-end figures.
        const double serial = median(t_download) + median(t_verify) + median(t_unpack);
        std::printf("%-24s %8.3f s %9.1f MB/s   (sum of the stages)\n\n", "download+verify+unpack", serial,
                    archive_bytes / 1e6 / serial);

        // The factor compares speeds, not durations: a download of 1.0 s against 1.25 s end to end
        // prints 0.80, and 1.00 would mean that verifying and unpacking cost no extra time.
        std::printf("%-24s %8.3f s %9.1f MB/s   = %.2f x the download alone   (receive %.3f s)\n",
                    "end to end, inline hash", median(t_inline), archive_bytes / 1e6 / median(t_inline),
                    median(t_download) / median(t_inline), median(t_inline_receive));
        std::printf("%-24s %8.3f s %9.1f MB/s   = %.2f x the download alone\n", "end to end, hash thread",
                    median(t_threaded), archive_bytes / 1e6 / median(t_threaded),
                    median(t_download) / median(t_threaded));
        std::printf("  CPU per run: this process %.3f s (all threads), server %.3f s\n",
                    cpu_threaded.own / runs, cpu_threaded.server / runs);
        // These four parts come from the threaded runs. Each is a median of its own, so they need
        // not add up exactly to the total above.
        std::printf("  %-22s %8.3f s\n  %-22s %8.3f s\n  %-22s %8.3f s\n  %-22s %8.3f s\n", "receive",
                    median(t_threaded_receive), "hash catching up", median(t_drain), "Ed25519 checks",
                    median(t_check), "unpack", median(t_unpack_after));
        // The peak is in KiB: divided by 1024 for MiB, multiplied by 1024 for bytes. A growth of
        // 102,400 KiB is 100 MiB, or about 1.05 archives of 100 MB.
        std::printf("peak RSS growth over the runs: %.1f MiB for a %.1f MB archive (%.2f archives)\n",
                    (peak_kib() - before) / 1024.0, archive_bytes / 1e6,
                    (peak_kib() - before) * 1024.0 / archive_bytes);
    } catch (const std::exception& e) {
        // By now the objects of the try block are destroyed, the server and the temporary folder
        // among them. Exit code 1 means a failed run; 2 is kept for bad arguments or a libsodium
        // that does not start.
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
