/*
 * Finds the running program's folder, loads the WebView2 loader DLL from it by full path and looks
 * up the one function the host needs. Each step that fails returns an error text with its cause,
 * so the caller can report it. The module handle is not handed out, since nobody is to unload the
 * code the factory points into.
 */
#include "platform/webview2/wv2.loader.hpp"

#include <string>

#include "platform/webview2/wv2.errors.hpp"

namespace ravelin::webview2 {

Result<std::filesystem::path> program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return fail("the program's own path is unknown: " +
                        hresult_text(HRESULT_FROM_WIN32(GetLastError())));
        // A path that does not fit is cut and the whole buffer size returned, so only a smaller
        // length is a complete path. The buffer grows 260, 520, 1040 until it fits.
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

Result<EnvironmentFactory> load_environment_factory() {
    auto folder = program_folder();
    if (!folder) return fail(folder.error());
    const std::filesystem::path dll = *folder / kLoaderDll;
    // Altered search path: the loader's own dependencies are looked up beside it, not in the
    // current folder.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        return fail("WebView2Loader.dll could not be loaded from the program's folder (" +
                    narrow(dll.wstring()) + "): " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    }
    // Kept loaded for the whole run.
    auto factory = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    // A factory that is returned therefore holds a non-null pointer.
    if (factory == nullptr) return fail("WebView2Loader.dll lacks CreateCoreWebView2EnvironmentWithOptions");
    return EnvironmentFactory{factory};
}

}  // namespace ravelin::webview2
