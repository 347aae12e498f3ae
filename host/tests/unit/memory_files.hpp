#pragma once
// platform::Files kept in memory, with a log of the calls. Its paths exist nowhere on disk, so a core
// that went around the seam to the real file system would find nothing and fail its test.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/files.hpp"

namespace ravelin::testing_memory {

namespace fs = std::filesystem;

class MemoryFiles : public platform::Files {
  public:
    struct File {
        std::string content;
        unsigned mode = 0;
        std::size_t writes = 0;  // write() calls that made it
        bool finished = false;
    };

    fs::path temp = "/memory/tmp";
    std::map<fs::path, File> files;
    std::set<fs::path> folders;
    std::vector<fs::path> order;  // files and folders in the order they were made: the listing order
    std::vector<std::string> calls;
    bool refuse_writes = false;          // replace_file and FileWriter::write fail
    std::size_t writes_left = SIZE_MAX;  // FileWriter::write calls that succeed before the disk is full

    void add_file(const fs::path& path, std::string content) {
        if (!files.contains(path)) order.push_back(path);
        files[path] = File{std::move(content), 0600, 1, true};
    }

    fs::path temp_folder() override { return temp; }

    std::optional<std::string> read_file(const fs::path& file, std::size_t max_size) override {
        calls.push_back("read " + file.generic_string());
        const auto it = files.find(file);
        if (it == files.end() || it->second.content.size() > max_size) return std::nullopt;
        return it->second.content;
    }

    bool replace_file(const fs::path& file, std::string_view content) override {
        calls.push_back("replace " + file.generic_string());
        if (refuse_writes || !folders.contains(file.parent_path())) return false;
        add_file(file, std::string(content));
        return true;
    }

    bool ensure_folder(const fs::path& folder) override {
        calls.push_back("ensure " + folder.generic_string());
        if (files.contains(folder)) return false;
        if (!folders.contains(folder)) {
            if (!folders.contains(folder.parent_path())) return false;
            make_folder(folder);
        }
        return true;
    }

    std::optional<std::uint64_t> file_size(const fs::path& file) override {
        calls.push_back("size " + file.generic_string());
        const auto it = files.find(file);
        if (it == files.end()) return std::nullopt;
        return it->second.content.size();
    }

    // Folders that stand for a link or for someone else's folder.
    std::set<fs::path> foreign_folders;
    // Links (junctions, symbolic links) met beneath a private folder, which the platform refuses to
    // go through as the Windows and POSIX layers do.
    std::set<fs::path> links;

    bool is_own_folder(const fs::path& folder) override {
        calls.push_back("own " + folder.generic_string());
        return folders.contains(folder) && !foreign_folders.contains(folder);
    }

    bool ensure_own_folder(const fs::path& folder) override {
        calls.push_back("ensure own " + folder.generic_string());
        if (files.contains(folder) || foreign_folders.contains(folder)) return false;
        if (!folders.contains(folder)) {
            if (!folders.contains(folder.parent_path())) return false;
            make_folder(folder);
        }
        return true;
    }

    // Folders older than any age asked for; all others count as just made.
    std::set<fs::path> old_folders;

    std::size_t remove_stale_folders(const fs::path& parent, std::string_view prefix,
                                     std::chrono::seconds) override {
        calls.push_back("remove stale " + parent.generic_string() + " " + std::string(prefix));
        std::vector<fs::path> stale;
        for (const auto& folder : folders) {
            if (folder.parent_path() == parent && folder.filename().string().starts_with(prefix) &&
                old_folders.contains(folder) && !foreign_folders.contains(folder))
                stale.push_back(folder);
        }
        for (const auto& folder : stale) {
            const auto inside = [&](const fs::path& p) {
                const auto rel = p.lexically_relative(folder);
                return !rel.empty() && *rel.begin() != "..";
            };
            std::erase_if(files, [&](const auto& entry) { return inside(entry.first); });
            std::erase_if(folders, [&](const fs::path& p) { return inside(p); });
            std::erase_if(order, [&](const fs::path& p) { return inside(p); });
        }
        return stale.size();
    }

    Result<std::unique_ptr<platform::PrivateFolder>> make_private_folder(const fs::path& parent,
                                                                         std::string_view prefix) override {
        calls.push_back("private " + parent.generic_string() + " " + std::string(prefix));
        if (!folders.contains(parent)) return fail("no such folder");
        const fs::path path = parent / (std::string(prefix) + std::to_string(++made_));
        make_folder(path);
        return std::unique_ptr<platform::PrivateFolder>(std::make_unique<Folder>(*this, path));
    }

    Result<std::vector<std::string>> list_folder(const fs::path& folder) override {
        calls.push_back("list " + folder.generic_string());
        if (!folders.contains(folder)) return fail("no such folder");
        std::vector<std::string> names;
        for (const auto& path : order) {
            if (path.parent_path() == folder) names.push_back(path.filename().string());
        }
        return names;
    }

    bool remove_file(const fs::path& file) override {
        calls.push_back("remove " + file.generic_string());
        if (folders.contains(file)) return false;
        files.erase(file);
        std::erase(order, file);
        return true;
    }

    Result<void> move_file(const fs::path& from, const fs::path& to) override {
        calls.push_back("move " + from.generic_string() + " " + to.generic_string());
        const auto it = files.find(from);
        if (it == files.end() || folders.contains(to) || !folders.contains(to.parent_path())) {
            return fail("cannot move");
        }
        File file = std::move(it->second);
        files.erase(it);
        std::erase(order, from);
        if (!files.contains(to)) order.push_back(to);
        files[to] = std::move(file);
        return {};
    }

  private:
    class Writer : public platform::FileWriter {
      public:
        Writer(MemoryFiles& files, File& file) : files_(files), file_(file) {}
        Result<void> write(std::string_view data) override {
            if (files_.refuse_writes || files_.writes_left == 0) return fail("disk full");
            --files_.writes_left;
            file_.content.append(data);
            ++file_.writes;
            return {};
        }
        Result<void> finish() override {
            file_.finished = true;
            return {};
        }

      private:
        MemoryFiles& files_;
        File& file_;
    };

    class Folder : public platform::PrivateFolder {
      public:
        Folder(MemoryFiles& files, fs::path path) : files_(files), path_(std::move(path)) {}
        const fs::path& path() const override { return path_; }

        Result<void> make_folders(std::span<const std::string_view> components) override {
            fs::path at = path_;
            for (const auto part : components) {
                at /= part;
                if (files_.links.contains(at)) return fail("a link stands in the way");
                if (files_.files.contains(at)) return fail("a file is in the way");
                if (!files_.folders.contains(at)) files_.make_folder(at);
            }
            return {};
        }

        Result<std::unique_ptr<platform::FileWriter>> create_file(
            std::span<const std::string_view> components, unsigned mode) override {
            if (components.empty()) return fail("no name");
            auto parents = make_folders(components.first(components.size() - 1));
            if (!parents) return fail(parents.error());
            fs::path at = path_;
            for (const auto part : components) at /= part;
            if (files_.folders.contains(at)) return fail("a folder is in the way");
            if (!files_.files.contains(at)) files_.order.push_back(at);
            File& file = files_.files[at] = File{"", mode, 0, false};
            return std::unique_ptr<platform::FileWriter>(std::make_unique<Writer>(files_, file));
        }

      private:
        MemoryFiles& files_;
        fs::path path_;
    };

    void make_folder(const fs::path& folder) {
        folders.insert(folder);
        order.push_back(folder);
    }

    int made_ = 0;
};

}  // namespace ravelin::testing_memory
