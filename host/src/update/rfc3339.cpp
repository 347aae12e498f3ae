/*
 * Reads a date-time strictly from left to right with one cursor, which read_digits and expect move
 * only when they succeed. Ranges are checked as soon as a part has been read, the first error ends
 * the work, and the whole text must be used up. The fields stay as written: the offset is stored,
 * not applied.
 */
#include "update/rfc3339.hpp"

namespace ravelin::update {
namespace {

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; parse_rfc3339 checks it before calling.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` ASCII digits at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t count, int& out) {
    // The unsigned subtraction relies on `pos` not being past the end, or it would wrap round.
    if (s.size() - pos < count) return false;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    out = value;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
    const auto bad = [&](const char* why) {
        return fail("`" + std::string(text) + "` is not an RFC 3339 date-time: " + why);
    };
    DateTime t;
    std::size_t pos = 0;
    if (!read_digits(text, pos, 4, t.year) || !expect(text, pos, '-') ||
        !read_digits(text, pos, 2, t.month) || !expect(text, pos, '-') || !read_digits(text, pos, 2, t.day)) {
        return bad("date must be YYYY-MM-DD");
    }
    if (t.month < 1 || t.month > 12) return bad("month out of range");
    if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return bad("day out of range");

    if (pos >= text.size()) return bad("time and offset missing");
    if (text[pos] != 'T' && text[pos] != 't') return bad("date and time must be separated by T");
    ++pos;

    if (!read_digits(text, pos, 2, t.hour) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, t.minute) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, t.second)) {
        return bad("time must be hh:mm:ss");
    }
    if (t.hour > 23) return bad("hour out of range");
    if (t.minute > 59) return bad("minute out of range");
    // A second of 60 is accepted in any minute, not only where a leap second can fall.
    if (t.second > 60) return bad("second out of range");

    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t first = pos;
        // Worth of the next digit in nanoseconds: ".25" gives 2 * 100'000'000 + 5 * 10'000'000 =
        // 250'000'000. After nine digits it is 0, so further digits are read but add nothing.
        std::uint32_t scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            t.nanosecond += static_cast<std::uint32_t>(text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == first) return bad("fraction of a second without digits");
    }

    if (pos >= text.size()) return bad("offset missing");
    const char sign = text[pos++];
    if (sign == 'Z' || sign == 'z') {
        t.offset_minutes = 0;
    } else if (sign == '+' || sign == '-') {
        int hours = 0, minutes = 0;
        if (!read_digits(text, pos, 2, hours) || !expect(text, pos, ':') ||
            !read_digits(text, pos, 2, minutes)) {
            return bad("offset must be Z or +hh:mm / -hh:mm");
        }
        if (hours > 23 || minutes > 59) return bad("offset out of range");
        // "-05:30" gives -(5 * 60 + 30) = -330. "-00:00" gives 0, the same as "Z".
        t.offset_minutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    } else {
        return bad("offset must be Z or +hh:mm / -hh:mm");
    }
    if (pos != text.size()) return bad("trailing characters");
    return t;
}

}  // namespace ravelin::update
