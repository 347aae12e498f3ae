/*
 * Carries out one bridge call: the name is looked up in the table, the arguments are wrapped, and
 * the stored function's Outcome settles the call. Commands fetch their arguments as strings and
 * get either the text or a finished rejection they can pass on unchanged. The helpers above them
 * word those rejections, down to how a number is written. Arguments only refers to the caller's
 * JSON and command name, so it must not be kept after the call.
 */
#include "bridge/dispatch.hpp"

#include <charconv>
#include <exception>
#include <system_error>

namespace ravelin::bridge {
namespace {

// A double written as its shortest round-trip digits in plain positional notation, never with
// an exponent, and always with a decimal point: 2 -> "2.0", 1e-7 -> "0.0000001",
// 1e300 -> "1" and 300 zeros ".0".
std::string float_text(double value) {
    // Ample: the longest shortest-form double in scientific notation takes 24 characters.
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc{}) return "NaN";  // cannot happen for JSON numbers; keeps the text defined
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    if (sci.find('e') == std::string_view::npos) return std::string(sci) + ".0";  // inf, nan

    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    const std::size_t e_pos = sci.find('e');
    // Digits without sign or point: 1.25e+01 leaves "125" and exponent 1, so two digits stand
    // before the point and the result is "12.5".
    std::string digits;
    for (std::size_t k = i; k < e_pos; ++k) {
        if (sci[k] != '.') digits += sci[k];
    }
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars accepts a minus but no plus; with the "+" left in, parsing would fail and the
    // exponent would stay 0.
    const char* exp_begin = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
    std::from_chars(exp_begin, exp_text.data() + exp_text.size(), exponent);

    // The value is 0.<digits> * 10^(exponent + 1): `point` digits stand before the decimal point.
    const long point = static_cast<long>(exponent) + 1;
    const auto n = static_cast<long>(digits.size());
    // 1e-7 gives point -6: six zeros follow "0.", then the digit 1.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        // 1500 arrives as 1.5e+03: digits "15", point 4, so two zeros are added before ".0".
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
        out += ".0";
    } else {
        out += std::string_view(digits).substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += std::string_view(digits).substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string rejection(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

}  // namespace

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        // Kept apart from the signed case because values above the int64 maximum would not survive
        // that conversion.
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string:
            // dump adds the quotes and escapes; the replace handler keeps invalid UTF-8 from
            // throwing while an error is being worded.
            return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
        default:
            return "unit value";
    }
}

// A missing key and an explicit null are rejected with different reasons. An empty string is a
// valid value and is returned as such.
Result<std::string> Arguments::string(std::string_view key) const {
    const Json* value = nullptr;
    if (object_.is_object()) {
        const auto found = object_.find(key);
        if (found != object_.end()) value = &*found;
    }
    if (value == nullptr) {
        std::string reason = "command ";
        reason += command_;
        reason += " missing required key ";
        reason += key;
        return fail(rejection(key, command_, reason));
    }
    if (value->is_string()) return value->get<std::string>();
    if (value->is_null())
        return fail(rejection(key, command_, "invalid type: null, expected a borrowed string"));
    return fail(rejection(key, command_,
                          "invalid type: " + describe_unexpected(*value) + ", expected a borrowed string"));
}

// The pointer refers to the entry inside the map, so it stays valid while other commands are
// added; adding the same name again changes the function behind it.
const Command* CommandTable::find(std::string_view name) const {
    const auto found = commands_.find(name);
    return found == commands_.end() ? nullptr : &found->second;
}

Outcome dispatch(const CommandTable& table, std::string_view command, const Json& arguments) {
    const Command* run = table.find(command);
    if (run == nullptr) return Outcome::reject("command " + std::string(command) + " not found");
    static const Json kNoArguments = Json::object();
    const Arguments args(arguments.is_object() ? arguments : kNoArguments, command);
    // A command never takes the window down with it: whatever escapes it settles the call.
    try {
        return (*run)(args);
    } catch (const std::exception& e) {
        return Outcome::reject("command " + std::string(command) + " failed: " + e.what());
    } catch (...) {
        // Something thrown that is not a std::exception has no text to quote, so only the command
        // is named.
        return Outcome::reject("command " + std::string(command) + " failed");
    }
}

}  // namespace ravelin::bridge
