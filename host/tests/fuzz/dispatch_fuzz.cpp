// Any bytes posted as a bridge message: parsing, dispatch and the reply never crash, and every
// call that parses is answered with a reply that is JSON again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "bridge/message.hpp"

namespace {

using namespace ravelin::bridge;

constexpr std::string_view kToken = "t";

void check(bool condition) {
    if (!condition) std::abort();
}

const CommandTable& table() {
    static const CommandTable commands = [] {
        CommandTable t;
        t.add("save_account_data", [](const Arguments& args) {
            auto customer = args.string("customer");
            if (!customer) return Outcome::reject(customer.error());
            auto password = args.string("password");
            if (!password) return Outcome::reject(password.error());
            return Outcome::fulfil(Json::array({*customer, *password}));
        });
        t.add("load_account_data", [](const Arguments&) { return Outcome::fulfil(Json::array({"a", "b"})); });
        t.add("throws", [](const Arguments& args) -> Outcome {
            throw std::runtime_error(args.string("why").ok() ? "with reason" : "without reason");
        });
        return t;
    }();
    return commands;
}

void handle(std::string_view text) {
    const auto message = parse_message(text, kToken);
    if (!message.ok() || message->kind != PageMessage::Kind::call) return;
    const Outcome outcome = dispatch(table(), message->command, message->arguments);
    const std::string reply = encode_reply(outcome);
    const Json parsed = Json::parse(reply, nullptr, false);
    check(parsed.is_object() && parsed.contains("ok") && parsed.contains("value"));
    check(parsed["ok"] == Json(outcome.fulfilled));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    handle(input);
    // Most random bytes are not JSON with the token; also reach dispatch with them as the body.
    handle(R"({"token":"t","cmd":"save_account_data","args":)" + std::string(input) + "}");
    handle(R"({"token":"t","cmd":)" + std::string(input) + "}");
    return 0;
}
