#include "platform/log_file.hpp"

#include <spdlog/details/file_helper.h>
#include <spdlog/details/os.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "util/log.hpp"

namespace ravelin::platform {
namespace {

// Trouble with the file is told once per opening of the log file on the standard error stream, and never
// through the log itself: a failing file must not fill the stream with one complaint per line.
std::atomic<bool> trouble_told{false};

void tell_trouble(std::string_view what) noexcept {
    if (trouble_told.exchange(true)) return;
    try {
        const std::string line = log::clean(what);
        std::fprintf(stderr, "%s\n", line.c_str());
    } catch (...) {
    }
}

// spdlog's own rotating sink would name the older file "ravelin.1.log"; support looks for
// "ravelin.log.1". The file names are spdlog's filename_t: wide on Windows, so that a user folder
// outside the active code page ("C:\Users\Jürgen Müller") works.
class RotatingFile final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    RotatingFile(spdlog::filename_t name, spdlog::filename_t older, std::size_t limit)
        : name_(std::move(name)), older_(std::move(older)), limit_(limit) {
        file_.open(name_, /*truncate=*/false);
        size_ = file_.size();
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (size_ > 0 && size_ + formatted.size() > limit_) rotate();
        // A file that could not be rotated grows on, but not without bound.
        if (size_ + formatted.size() > 2 * limit_) {
            tell_trouble("log file: cannot rename it to " + std::string(kOlderLogFileName) +
                         "; no more lines are written to it");
            return;
        }
        file_.write(formatted);
        size_ += formatted.size();
    }

    void flush_() override { file_.flush(); }

  private:
    // A rename that fails (a virus scanner or an editor holds one of the files) keeps the current file
    // and its text: lines go on being appended, and the next line past the limit tries again.
    void rotate() {
        file_.close();
        spdlog::details::os::remove_if_exists(older_);
        const bool renamed = spdlog::details::os::rename(name_, older_) == 0;
        file_.reopen(/*truncate=*/renamed);
        if (renamed) size_ = 0;
    }

    spdlog::details::file_helper file_;
    spdlog::filename_t name_;
    spdlog::filename_t older_;
    std::size_t limit_;
    std::size_t size_ = 0;
};

}  // namespace

bool start_log_file(const std::filesystem::path& folder) noexcept {
    trouble_told = false;
    try {
        auto sink = std::make_shared<RotatingFile>((folder / kLogFileName).native(),
                                                   (folder / kOlderLogFileName).native(),
                                                   static_cast<std::size_t>(kLogFileLimit));
        auto logger = std::make_shared<spdlog::logger>("ravelin", std::move(sink));
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %z %v", spdlog::pattern_time_type::local);
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::trace);
        logger->set_error_handler([](const std::string& message) { tell_trouble("log file: " + message); });
        log::set_sink([logger = std::move(logger)](std::string_view line) {
            logger->log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
        });
        return true;
    } catch (const std::exception& e) {
        tell_trouble(std::string("no log file: ") + e.what());
    } catch (...) {
        tell_trouble("no log file");
    }
    return false;
}

void stop_log_file() noexcept { log::set_sink({}); }

}  // namespace ravelin::platform
