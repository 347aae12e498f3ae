#pragma once
// Failures of WebView2 and Windows calls, in words.
#include <windows.h>

#include <string>
#include <string_view>

namespace ravelin::webview2 {

// The system's text for `hr` with its number: "The system cannot find the file specified. (0x80070002)".
std::string hresult_text(HRESULT hr);

// Why the web view could not be created, for the fatal start-up report. Names the WebView2 Runtime
// when the failure means that none is installed.
std::string creation_failure(std::string_view step, HRESULT hr);

}  // namespace ravelin::webview2
