#pragma once
// RFC 3339 date-time with offset (section 5.6 "date-time"), as a release manifest's `pub_date`.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ravelin::update {

struct DateTime {
    int year = 0;                  // 0000..9999
    int month = 0;                 // 1..12
    int day = 0;                   // 1..28/29/30/31 by month and leap year
    int hour = 0;                  // 0..23
    int minute = 0;                // 0..59
    int second = 0;                // 0..60 (leap second)
    std::uint32_t nanosecond = 0;  // fraction digits past the ninth are dropped
    int offset_minutes = 0;        // east of UTC; "Z" is 0

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The date and time separator is "T" or "t" and the UTC designator "Z" or "z", as the RFC's ABNF
// (case-insensitive literals) allows; the space some writers put in place of "T" is refused, and so
// is a date or a time alone.
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace ravelin::update
