#pragma once
// The program's log: one call for every line, from any thread.
//
//     log::write("load of ", uri, " failed: ", error->message);
//
// The parts are written one after the other as `std::ostream <<` would write them (a null `const char*`
// as nothing). Callers hand plain values: the finished line is made safe here (see `clean`), so
// nothing may be escaped or shortened beforehand. No line end: each call is one line.
//
// From a `std::cerr << a << b << std::endl;` line: `log::write(a, b);` (include "util/log.hpp";
// inside namespace ravelin `log::` names this namespace).
// Each line goes to the standard error stream and, once the platform layer has opened it at start
// (`platform/log_file.hpp`), to the log file with a local timestamp. Nothing is ever shown to the user, and
// logging never throws.
//
// Code that writes diagnostics to a `std::ostream&` gets a `log::LineStream`: each line written to it
// becomes one log line when it ends ('\n', or when the stream goes away).
#include <functional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <type_traits>

namespace ravelin::log {

// `text` fit for one log line: the query and fragment (and any user name and password) of each address
// in it dropped, since addresses carry passwords there; then control characters escaped as
// `text::escape_controls` does, so that a line stays one line and cannot drive a terminal.
// An address is a run of non-blank characters that starts with a scheme and ':' ("https://…",
// "mailto:…", "ravelin://…"), wherever it stands in the line (after a blank, a quote, a comma, a tab…).
std::string clean(std::string_view text);

// Writes one line, cleaned.
void write_line(std::string_view text) noexcept;

namespace detail {
template <class Part>
void append(std::ostream& line, const Part& part) {
    // A null C string (a GLib or Win32 value that is not there) is written as nothing.
    if constexpr (std::is_pointer_v<Part> && std::is_convertible_v<Part, const char*>) {
        if (part == nullptr) return;
    }
    line << part;
}
}  // namespace detail

template <class... Parts>
void write(const Parts&... parts) noexcept {
    try {
        std::ostringstream line;
        (detail::append(line, parts), ...);
        write_line(line.view());
    } catch (...) {
        // A line that cannot be put together (out of memory) is dropped: logging must not fail a caller.
    }
}

// Where lines go besides the standard error stream. The sink receives each line already cleaned,
// without a line end, one at a time (never two calls at once). An empty function removes it.
// Set by the log file at start; tests use it to see what was written.
using Sink = std::function<void(std::string_view line)>;
void set_sink(Sink sink);

// Whether lines also go to the standard error stream (on by default; the log file's tests turn it off).
void set_standard_error(bool on);

// A std::ostream whose every line becomes one log line.
class LineStream : public std::ostream {
  public:
    LineStream();
    ~LineStream() override;
    LineStream(const LineStream&) = delete;
    LineStream& operator=(const LineStream&) = delete;

  private:
    class Buffer : public std::streambuf {
      public:
        void finish();

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;

      private:
        std::string line_;
    };
    Buffer buffer_;
};

}  // namespace ravelin::log
