/*
 * Turns the text of an update manifest into a Manifest, or into a ManifestReading that says what
 * is wrong. The body is parsed while a callback records the first repeated key, then manifest_from
 * walks the document and throws Invalid at the first rule broken. read_manifest catches that, so
 * the helpers need not hand errors back level by level. Syntax is judged before repeated keys, and
 * repeated keys before the contents.
 */
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "update/request_text.hpp"

namespace ravelin::update {
namespace {

using Json = nlohmann::ordered_json;

// Carries the reason from a helper up to read_manifest, which puts "invalid update manifest: " in
// front of it.
struct Invalid {
    std::string why;
};

// The JSON reader keeps the last of two equal keys; the manifest counts any repeated key, at any
// depth, as invalid, so the keys of every open object are tracked while the document is read.
struct DuplicateKeyWatch {
    // One set for each object still open, innermost last. In {"a":{"x":1},"b":{"x":2}} the first
    // "x" goes away with its object, so the second is no repeat.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;

    bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
                    !duplicate) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            default:
                break;
        }
        // Returning false would make the parser discard the value, and manifest_from would not
        // find it.
        return true;
    }
};

// The pointer leads into `object` and lives no longer than it. A key whose value is null still
// gives a pointer; only an absent key gives nullptr.
const Json* find(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A key that is absent or null yields nullopt; a string yields its text; anything else is invalid.
std::optional<std::string> optional_string(const Json& object, const char* key, const std::string& where) {
    const Json* value = find(object, key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) throw Invalid{where + "`" + key + "` must be a string or null"};
    return value->get<std::string>();
}

// Unlike optional_string this refuses an explicit null: only an absent key reads as false.
bool optional_bool(const Json& object, const char* key, const std::string& where) {
    const Json* value = find(object, key);
    if (!value) return false;
    if (!value->is_boolean()) throw Invalid{where + "`" + key + "` must be a boolean"};
    return value->get<bool>();
}

std::string absolute_url(const std::string& text, const std::string& where) {
    auto url = parse_absolute_url(text);
    if (!url) throw Invalid{where + "`url`: " + url.error()};
    return std::move(url).value();
}

// Stops at the first wrong field and names the platform in the error. The signature is only
// checked for being a string here; its content is not decoded.
PlatformEntry platform_entry(const std::string& key, const Json& value) {
    const std::string where = "platform `" + key + "`: ";
    if (!value.is_object()) throw Invalid{where + "entry must be an object"};
    PlatformEntry entry;
    const Json* url = find(value, "url");
    if (!url || !url->is_string()) throw Invalid{where + "`url` must be a string"};
    entry.url = absolute_url(url->get<std::string>(), where);
    const Json* signature = find(value, "signature");
    if (!signature || !signature->is_string()) throw Invalid{where + "`signature` must be a string"};
    entry.signature = signature->get<std::string>();
    entry.with_elevated_task = optional_bool(value, "with_elevated_task", where);
    return entry;
}

Manifest manifest_from(const Json& doc) {
    if (!doc.is_object()) throw Invalid{"the manifest must be a JSON object"};
    Manifest m;

    // `name` stands for `version`; giving both is the same key twice.
    const Json* version = find(doc, "version");
    const Json* name = find(doc, "name");
    // A null value counts as given, so `version` together with a null `name` is refused too.
    if (version && name) throw Invalid{"both `version` and `name` are given"};
    if (!version) version = name;
    if (!version) throw Invalid{"`version` is missing"};
    if (!version->is_string()) throw Invalid{"`version` must be a string"};
    std::string_view text = version->get_ref<const std::string&>();
    // "vv1.2.0" becomes "1.2.0". When nothing but "v"s is there the search gives npos, and the
    // minimum limits the cut to the text's length, as remove_prefix must not go past the end.
    text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
    auto parsed = Version::parse(text);
    if (!parsed) throw Invalid{parsed.error()};
    m.version = std::move(parsed).value();

    m.notes = optional_string(doc, "notes", "");
    if (auto date = optional_string(doc, "pub_date", "")) {
        auto when = parse_rfc3339(*date);
        if (!when) throw Invalid{"`pub_date`: " + when.error()};
        m.pub_date = *when;
    }

    // Null counts as absent, but an empty object counts as present and so lifts the demand for the
    // flat keys below.
    if (const Json* platforms = find(doc, "platforms"); platforms && !platforms->is_null()) {
        if (!platforms->is_object()) throw Invalid{"`platforms` must be an object or null"};
        m.platforms.emplace();
        // Every entry is checked, whatever its platform, so one bad entry makes the whole manifest
        // invalid.
        for (const auto& [key, value] : platforms->items())
            m.platforms->emplace_back(key, platform_entry(key, value));
    }

    if (auto url = optional_string(doc, "url", "")) m.url = absolute_url(*url, "");
    m.signature = optional_string(doc, "signature", "");
    m.with_elevated_task = optional_bool(doc, "with_elevated_task", "");
    if (!m.platforms) {
        if (!m.url) throw Invalid{"`url` is required without `platforms`"};
        if (!m.signature) throw Invalid{"`signature` is required without `platforms`"};
    }
    return m;
}

}  // namespace

// Gives nullptr both without `platforms` and for an unknown key. The pointer leads into this
// manifest and ends with it.
const PlatformEntry* Manifest::platform(std::string_view key) const {
    if (!platforms) return nullptr;
    for (const auto& [name, entry] : *platforms) {
        if (name == key) return &entry;
    }
    return nullptr;
}

ManifestReading read_manifest(std::string_view body) {
    DuplicateKeyWatch watch;
    // The parser takes its callback by value; without std::ref a copy would collect the keys and
    // `watch` would stay empty. With exceptions off, a syntax error shows as a discarded value.
    Json doc = Json::parse(body.begin(), body.end(), std::ref(watch), /*allow_exceptions=*/false);
    if (doc.is_discarded()) return {ManifestProblem::not_json, "the answer is not JSON", std::nullopt};
    if (watch.duplicate) {
        return {ManifestProblem::invalid,
                "invalid update manifest: key `" + *watch.duplicate + "` occurs twice", std::nullopt};
    }
    try {
        return {ManifestProblem::none, {}, manifest_from(doc)};
    } catch (const Invalid& invalid) {
        return {ManifestProblem::invalid, "invalid update manifest: " + invalid.why, std::nullopt};
    }
}

}  // namespace ravelin::update
