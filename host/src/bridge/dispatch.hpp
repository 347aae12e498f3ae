#pragma once
// The command bridge's host side: a table of named commands and the dispatch of one call.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ravelin::bridge {

using Json = nlohmann::json;

// How a call is settled: the page's promise is fulfilled with `value`, or rejected with it.
struct Outcome {
    bool fulfilled = false;
    Json value;

    static Outcome fulfil(Json v) { return {true, std::move(v)}; }
    static Outcome reject(Json v) { return {false, std::move(v)}; }
};

// Reads the named arguments of one call by the bridge's argument rules.
class Arguments {
  public:
    Arguments(const Json& object, std::string_view command) : object_(object), command_(command) {}
    // The argument's text, or the full rejection text ("invalid args `key` for command `cmd`: ...").
    Result<std::string> string(std::string_view key) const;

  private:
    const Json& object_;
    std::string_view command_;
};

using Command = std::function<Outcome(const Arguments&)>;

class CommandTable {
  public:
    void add(std::string name, Command command) {
        commands_.insert_or_assign(std::move(name), std::move(command));
    }
    const Command* find(std::string_view name) const;

  private:
    std::map<std::string, Command, std::less<>> commands_;
};

// Runs the named command or rejects with "command {} not found". `arguments` that is not a JSON
// object is read as an object without keys. Exceptions from a command become a rejection.
Outcome dispatch(const CommandTable& table, std::string_view command, const Json& arguments);

// The text of the description of a JSON value, as used in "invalid type: {}, expected ..." reasons.
std::string describe_unexpected(const Json& value);

}  // namespace ravelin::bridge
