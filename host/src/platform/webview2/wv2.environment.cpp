/*
 * Gathers what a WebView2 environment is created with and wraps it in the COM object that WebView2
 * reads. environment_settings fills a plain struct from the folder, identifier and language it is
 * given, and its strings are then passed to EnvironmentOptions. The string getters go through
 * hand_out, so they share one rule for null pointers and failed allocations.
 */
#include "platform/webview2/wv2.environment.hpp"

#include <utility>

namespace ravelin::webview2 {
namespace {

HRESULT hand_out(const std::wstring& text, LPWSTR* value) {
    // S_OK promises a string in *value; a null from co_string is reported as lack of memory
    // instead.
    if (value == nullptr) return E_POINTER;
    *value = co_string(text);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

EnvironmentSettings environment_settings(const std::optional<std::filesystem::path>& local_app_data,
                                         std::string_view identifier, std::wstring language) {
    EnvironmentSettings settings;
    // An empty path counts as no folder: joined to the identifier it would give a relative path,
    // which depends on the current directory.
    if (local_app_data && !local_app_data->empty()) {
        settings.data_folder = *local_app_data / std::filesystem::path(widen(identifier));
    }
    settings.language = std::move(language);
    return settings;
}

std::wstring user_ui_language() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    // The count returned includes the closing null, so a success is at least 1 and 0 means
    // failure.
    if (LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH,
                         0) <= 0) {
        return {};
    }
    return name;
}

EnvironmentOptions::EnvironmentOptions(std::wstring browser_arguments, std::wstring language,
                                       std::wstring target_version)
    : browser_arguments_(std::move(browser_arguments)),
      language_(std::move(language)),
      target_version_(std::move(target_version)) {}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
    return hand_out(browser_arguments_, value);
}
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
    // A std::wstring must not be assigned a null pointer, so null clears the value.
    browser_arguments_ = value != nullptr ? value : L"";
    return S_OK;
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) { return hand_out(language_, value); }
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
    language_ = value != nullptr ? value : L"";
    return S_OK;
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
    return hand_out(target_version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
    target_version_ = value != nullptr ? value : L"";
    return S_OK;
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
    single_sign_on_ = allow;
    return S_OK;
}

}  // namespace ravelin::webview2
