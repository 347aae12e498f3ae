// Release check: proves, with the program's own update code, that the shipped program would accept a
// release before its manifest is published (scripts/make-release.sh runs it).
//
//   ravelin_release_check --manifest latest.json --archive ARCHIVE.zip --installer PACKAGE.msi
//                         --public-key BASE64 [--previous-manifest FILE]
//   ravelin_release_check --public-key BASE64        (the key alone, before a release is built with it)
//
// The manifest must read as the update check reads it and yield an offer for "windows-x86_64"; the
// offer's signature must verify the archive against the public key that the release's program carries;
// unpacked by the install step's own rules, the archive's top level must hold the package (same name,
// same bytes) as the one installer the install step can pick, whatever order the folder is listed in.
// With a previous manifest, the new version must be newer than the one published before. Exit status
// 0 when all holds, 1 with the reason when not, 2 for wrong usage.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "interfaces/files.hpp"
#include "update/check.hpp"
#include "update/manifest.hpp"
#include "update/signature.hpp"
#include "update/unpack.hpp"
#include "update/windows_install.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ravelin;

constexpr std::string_view kPlatform = "windows-x86_64";
// The check asks an address; the manifest is served to it from the file, so no network is involved.
constexpr std::string_view kManifestAddress = "https://release-check.invalid/latest.json";

[[noreturn]] void refuse(const std::string& reason) {
    std::cerr << "release check: " << reason << '\n';
    std::exit(1);
}

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "release check: " << problem << "\n"
              << "usage: ravelin_release_check --manifest FILE --archive FILE --installer FILE "
                 "--public-key BASE64 [--previous-manifest FILE]\n";
    std::exit(2);
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) refuse("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Answers every request with the manifest file, as an update server would.
class ManifestFile final : public update::HttpClient {
  public:
    explicit ManifestFile(std::string body) : body_(std::move(body)) {}
    Result<update::HttpResponse> get(const update::HttpRequest&) override {
        return update::HttpResponse{.status = 200, .body = body_};
    }

  private:
    std::string body_;
};

update::UpdateOffer offer_from(const fs::path& manifest_file, const update::Version& running) {
    ManifestFile server(read_file(manifest_file));
    auto checked = update::check_for_update(server, {std::string(kManifestAddress)}, running, kPlatform);
    if (const auto* failure = std::get_if<update::CheckFailure>(&checked)) {
        refuse(manifest_file.string() + " yields no update offer for " + std::string(kPlatform) + ": " +
               failure->message);
    }
    return std::get<update::UpdateOffer>(std::move(checked));
}

// A folder of our own for the unpacking, gone again however the check ends.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        if (error) refuse("no temporary folder: " + error.message());
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path candidate =
                base / ("ravelin-release-check-" + std::to_string(std::random_device{}()));
            if (fs::create_directory(candidate, error)) path_ = candidate;
        }
        if (path_.empty()) refuse("cannot make a folder in " + base.string());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void check_installer(std::span<const std::uint8_t> archive, const fs::path& package) {
    ScratchFolder scratch;
    platform::Files& files = platform::system_files();
    auto folder = update::unpack_to_new_temp_folder(archive, scratch.path(), files);
    if (!folder) refuse("the install step would not unpack the archive: " + folder.error());
    auto listing = files.list_folder(*folder);
    if (!listing) refuse("cannot list the unpacked archive: " + listing.error());

    // The install step takes the first installer in listing order, which differs between systems:
    // only an archive whose top level holds no other installer is safe in every order.
    std::vector<std::string> installers;
    for (const auto& name : *listing) {
        if (update::choose_installer(*folder, {name})) installers.push_back(name);
    }
    std::sort(installers.begin(), installers.end());
    const std::string wanted = package.filename().string();
    if (installers != std::vector<std::string>{wanted}) {
        std::string found;
        for (const auto& name : installers) found += (found.empty() ? "" : ", ") + name;
        refuse("the archive's top level must hold " + wanted +
               " as its only installer, so that the install step starts it first; it holds: " +
               (found.empty() ? "no installer" : found));
    }
    const auto chosen = update::choose_installer(*folder, *listing);
    if (!chosen || chosen->kind != update::InstallerKind::msi)
        refuse(wanted + " is not what the install step would start as a Windows Installer package");
    if (read_file(chosen->path) != read_file(package))
        refuse("the archive's " + wanted + " differs from " + package.string());
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        static const std::string_view kKnown[] = {"--manifest", "--archive", "--installer", "--public-key",
                                                  "--previous-manifest"};
        if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown))
            usage("unknown option " + name);
        if (i + 1 >= argc) usage(name + " needs a value");
        options[name] = argv[++i];
    }
    if (!options.contains("--public-key")) usage("--public-key is missing");
    const std::string& public_key = options["--public-key"];
    auto key = update::read_public_key(public_key);
    if (!key) refuse("the release program's update public key is unusable: " + key.error());
    // The key alone: checked before a release is built with it.
    if (options.size() == 1) {
        std::cout << "release check: the update public key is a minisign public key, key id " << key->key_id
                  << '\n';
        return 0;
    }
    for (const char* required : {"--manifest", "--archive", "--installer"}) {
        if (!options.contains(required)) usage(std::string(required) + " is missing");
    }

    // The running version only decides "newer"; the offer itself does not depend on it.
    update::Version running;
    std::string previous_version;
    if (options.contains("--previous-manifest")) {
        auto previous = update::read_manifest(read_file(options["--previous-manifest"]));
        if (!previous.manifest) refuse(options["--previous-manifest"] + ": " + previous.error);
        running = previous.manifest->version;
        previous_version = running.to_string();
    }
    const update::UpdateOffer offer = offer_from(options["--manifest"], running);
    if (!previous_version.empty() && !offer.newer) {
        refuse("version " + offer.version + " is not newer than the previous release " + previous_version +
               ": the program would not offer it");
    }

    const std::string archive_text = read_file(options["--archive"]);
    const std::span<const std::uint8_t> archive(reinterpret_cast<const std::uint8_t*>(archive_text.data()),
                                                archive_text.size());
    auto verified = update::verify_minisign(public_key, offer.signature, archive);
    if (!verified) {
        refuse("the manifest's signature does not verify " + options["--archive"] +
               " with the program's update key " + key->key_id + ": " + verified.error());
    }
    check_installer(archive, options["--installer"]);

    std::cout << "release check: version " << offer.version << " for " << kPlatform << " from "
              << offer.download_url << ", signed by key " << key->key_id << ", installer "
              << fs::path(options["--installer"]).filename().string() << '\n';
    return 0;
}
