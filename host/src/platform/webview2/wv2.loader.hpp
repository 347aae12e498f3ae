#pragma once
// WebView2Loader.dll, shipped beside ravelin.exe and loaded from there at run time.
#include <filesystem>

#include "platform/webview2/wv2.com.hpp"
#include "util/result.hpp"

namespace ravelin::webview2 {

using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);

// The loader's environment factory. Loaded by full path from the program's own folder only, so
// that no other folder on the search path can plant a DLL of that name; and at run time, so that a
// missing loader ends in our own report rather than in Windows' "DLL not found" box.
struct EnvironmentFactory {
    CreateEnvironment create = nullptr;
};
Result<EnvironmentFactory> load_environment_factory();

// The folder of the running program.
Result<std::filesystem::path> program_folder();

inline constexpr wchar_t kLoaderDll[] = L"WebView2Loader.dll";

}  // namespace ravelin::webview2
