#include "util/log.hpp"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <utility>

#include "util/text.hpp"

namespace ravelin::log {
namespace {

struct State {
    std::mutex mutex;
    Sink sink;
    bool standard_error = true;
};

State& state() {
    // Never destroyed: workers may still log while the process ends.
    static State* const s = new State();
    return *s;
}

bool is_scheme_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
    return is_scheme_start(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A space and the quotes a message puts around a value end an address. Control characters do not:
// an address broken by one keeps its query dropped (the line escapes them afterwards).
bool ends_address(char c) { return c == ' ' || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>'; }

// An address starts at `i`: "scheme:" followed by something.
bool address_at(std::string_view text, std::size_t i) {
    if (!is_scheme_start(text[i])) return false;
    ++i;
    while (i < text.size() && is_scheme_char(text[i])) ++i;
    return i + 1 < text.size() && text[i] == ':' && !ends_address(text[i + 1]);
}

// Where an address may start: anywhere a scheme's name cannot go on from the character before, so
// that an address after a comma, a semicolon, a bar or a tab loses its query like any other.
bool may_start_address(std::string_view text, std::size_t i) {
    return i == 0 || !is_scheme_char(text[i - 1]);
}

// The address without query, fragment and user information.
void append_shown_address(std::string& out, std::string_view address) {
    std::string_view rest = address.substr(0, address.find_first_of("?#"));
    const std::size_t slashes = rest.find("://");
    if (slashes != std::string_view::npos) {
        const std::size_t host = slashes + 3;
        const std::size_t path = rest.find('/', host);
        const std::string_view authority =
            rest.substr(host, path == std::string_view::npos ? path : path - host);
        const std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            out += rest.substr(0, host);
            out += authority.substr(at + 1);
            if (path != std::string_view::npos) out += rest.substr(path);
            return;
        }
    }
    out += rest;
}

}  // namespace

std::string clean(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!may_start_address(text, i) || !address_at(text, i)) {
            shown += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !ends_address(text[end])) ++end;
        append_shown_address(shown, text.substr(i, end - i));
        i = end;
    }
    return text::escape_controls(shown);
}

void write_line(std::string_view text) noexcept {
    try {
        const std::string line = clean(text);
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (s.standard_error) {
            // Unbuffered: the process may end with _exit right after.
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fputc('\n', stderr);
        }
        if (s.sink) s.sink(line);
    } catch (...) {
        // Logging never fails its caller; a sink reports its own trouble.
    }
}

void set_sink(Sink sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

void set_standard_error(bool on) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.standard_error = on;
}

LineStream::LineStream() : std::ostream(&buffer_) {}

LineStream::~LineStream() { buffer_.finish(); }

void LineStream::Buffer::finish() {
    if (!line_.empty()) write_line(line_);
    line_.clear();
}

LineStream::Buffer::int_type LineStream::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    if (ch == '\n') {
        write_line(line_);
        line_.clear();
    } else {
        line_ += ch;
    }
    return c;
}

std::streamsize LineStream::Buffer::xsputn(const char* s, std::streamsize n) {
    for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
    return n;
}

}  // namespace ravelin::log
