#pragma once
// What the WebView2 environment is created with: data folder, language and browser arguments.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview2/wv2.com.hpp"

namespace ravelin::webview2 {

// Exactly these, no more: they switch off Edge features that would show UI of their own over our
// window (the out-of-process web and PDF pop-ups) and SmartScreen's checks of our pages' requests.
inline constexpr std::wstring_view kBrowserArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

struct EnvironmentSettings {
    std::optional<std::filesystem::path> data_folder;  // none: the web view's own default
    std::wstring language;                             // BCP 47 tag; empty: the web view's default
    std::wstring browser_arguments{kBrowserArguments};
};

// The data folder is `identifier` inside the local application-data folder; without that folder
// there is none, and the web view falls back to its own default.
EnvironmentSettings environment_settings(const std::optional<std::filesystem::path>& local_app_data,
                                         std::string_view identifier, std::wstring language);

// The user's default user-interface language as a BCP 47 tag ("de-DE"); empty when Windows names none.
std::wstring user_ui_language();

// The options object WebView2 reads while it creates the environment. Its getters hand out copies
// the caller frees, as the interface asks; the setters are there because the interface has them.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
  public:
    EnvironmentOptions(std::wstring browser_arguments, std::wstring language, std::wstring target_version);

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;

  private:
    std::wstring browser_arguments_;
    std::wstring language_;
    std::wstring target_version_;
    BOOL single_sign_on_ = FALSE;
};

}  // namespace ravelin::webview2
