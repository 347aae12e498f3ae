/*
 * Turns strict semantic-version text into numbers and identifier lists, prints it back and puts
 * two versions in order. Version::parse cuts the text at "+" and "-", passes the core to
 * parse_number and the tails to parse_identifiers, and wraps any error with the whole text. The
 * comparisons lean on what those two let through: non-empty identifiers made of ASCII letters,
 * digits and "-". Ordering runs from compare over compare_precedence down to single identifiers,
 * and the first difference decides. The functions share no state.
 */
#include "update/version.hpp"

#include <algorithm>
#include <limits>

namespace ravelin::update {
namespace {

// Plain ASCII bounds: the locale has no say, and bytes above 0x7F, negative where char is signed,
// just fail the test.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well, so both parsers refuse an empty string before they ask.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

Result<std::uint64_t> parse_number(std::string_view text, const char* what) {
    if (text.empty()) return fail(std::string("empty ") + what + " version number");
    if (!all_digits(text)) return fail(std::string("non-digit in ") + what + " version number");
    // "0" passes and "01" does not, which leaves each number a single spelling, the one to_string
    // writes.
    if (text.size() > 1 && text.front() == '0')
        return fail(std::string("leading zero in ") + what + " version number");
    std::uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. The maximum
        // ends in 5: with value 1844674407370955161, digit 5 gives a bound of the same number and
        // passes, while digit 6 gives a bound one lower and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return fail(std::string(what) + " version number too large");
        }
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated identifiers; numeric ones may not have leading zeros in a pre-release.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
    const char* what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view id =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches empty text, "a..b" and a trailing dot alike: after "a." start equals the size,
        // and substr there yields an empty view instead of throwing.
        if (id.empty()) return fail(std::string("empty ") + what + " identifier");
        if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
            return fail(std::string("invalid character in ") + what + " identifier `" + std::string(id) +
                        "`");
        }
        // Only all-digit identifiers are held to this: "007" fails but "0a7" passes, and build
        // metadata may hold "007".
        if (pre_release && id.size() > 1 && id.front() == '0' && all_digits(id)) {
            return fail("leading zero in numeric pre-release identifier `" + std::string(id) + "`");
        }
        ids.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return ids;
}

// Numeric identifiers hold arbitrarily many digits, so they are compared as digit strings.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // For "000" the search finds nothing and returns npos; min turns that into the size, so substr
    // gives an empty view where npos would make it throw.
    const auto a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const auto b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer string is the larger number, so "10" beats "9"; at equal
    // length, character order is numeric order.
    if (auto c = a_digits.size() <=> b_digits.size(); c != 0) return c;
    if (auto c = a_digits <=> b_digits; c != 0) return c;
    // Equal values: only build metadata can differ here, by leading zeros; fewer sorts first.
    return a.size() <=> b.size();
}

// Numbers compare by value, so "2" sorts before "10", and a number sorts before any identifier
// with a letter or hyphen, so "99" comes before "alpha".
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_num = all_digits(a), b_num = all_digits(b);
    if (a_num && b_num) return compare_numeric(a, b);
    if (a_num) return std::strong_ordering::less;
    if (b_num) return std::strong_ordering::greater;
    return a <=> b;  // ASCII order
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    // All shared positions are equal, so the shorter list sorts first: "alpha" before "alpha.1",
    // and an empty list before any other.
    return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        // An empty out means that no identifier has been written yet; this holds because parsed
        // identifiers are never empty.
        if (!out.empty()) out += '.';
        out += id;
    }
    return out;
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
    std::string_view core = text;
    std::string_view pre, build;
    // The flags keep "1.0.0-" apart from "1.0.0": the empty tail still reaches parse_identifiers
    // and is refused there.
    bool has_pre = false, has_build = false;
    // "+" has to be cut off first, because build metadata may contain "-": "1.0.0+a-b" has no
    // pre-release. A second "+" stays in the build part and fails the character check.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }

    Version v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* names[] = {"major", "minor", "patch"};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = core.find('.', start);
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) {
            return fail("version `" + std::string(text) + "` is not major.minor.patch");
        }
        auto number = parse_number(core.substr(start, last ? std::string_view::npos : dot - start), names[i]);
        if (!number) return fail("version `" + std::string(text) + "`: " + number.error());
        *parts[i] = *number;
        // In the last round dot is npos and this wraps to 0, but the loop ends before start is
        // read again.
        start = dot + 1;
    }
    if (has_pre) {
        auto ids = parse_identifiers(pre, true);
        if (!ids) return fail("version `" + std::string(text) + "`: " + ids.error());
        v.pre = std::move(ids).value();
    }
    if (has_build) {
        auto ids = parse_identifiers(build, false);
        if (!ids) return fail("version `" + std::string(text) + "`: " + ids.error());
        v.build = std::move(ids).value();
    }
    return v;
}

std::string Version::to_string() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre.empty()) out += '-' + join(pre);
    if (!build.empty()) out += '+' + join(build);
    return out;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above any of its pre-releases.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // For two releases both lists are empty, which compares as equal.
    return compare_identifiers(a.pre, b.pre);
}

// compare_numeric tells "1" from "01" in build metadata, so for parsed versions the result is
// equal exactly when the defaulted operator== is true.
std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = compare_precedence(a, b); c != 0) return c;
    return compare_identifiers(a.build, b.build);
}

}  // namespace ravelin::update
