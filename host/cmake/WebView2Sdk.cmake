# The WebView2 SDK (NuGet package Microsoft.Web.WebView2), restored once per build folder with the
# .NET SDK's own client and kept there; nothing of it is committed. Gives:
#   ravelin_webview2_sdk          interface target: the SDK's native headers and our EventToken.h shim
#   RAVELIN_WEBVIEW2_LOADER_DLL   the x64 WebView2Loader.dll, shipped beside ravelin.exe
set(RAVELIN_WEBVIEW2_SDK_VERSION "1.0.3650.58" CACHE STRING "Pinned version of the Microsoft.Web.WebView2 package")

set(_wv2_packages ${CMAKE_BINARY_DIR}/nuget)
set(_wv2_package ${_wv2_packages}/microsoft.web.webview2/${RAVELIN_WEBVIEW2_SDK_VERSION})
set(_wv2_native ${_wv2_package}/build/native)

function(_ravelin_webview2_missing why)
    message(FATAL_ERROR
        "The Windows build needs the WebView2 SDK, NuGet package Microsoft.Web.WebView2 "
        "${RAVELIN_WEBVIEW2_SDK_VERSION}, in ${_wv2_packages}. ${why}\n"
        "It is restored with the .NET SDK (`dotnet` on PATH) from the NuGet registry the machine is set up "
        "for. To put it there by hand: `dotnet restore <project with one PackageReference to "
        "Microsoft.Web.WebView2 ${RAVELIN_WEBVIEW2_SDK_VERSION}> --packages ${_wv2_packages}`.")
endfunction()

if(NOT EXISTS ${_wv2_native}/include/WebView2.h)
    find_program(RAVELIN_DOTNET dotnet)
    if(NOT RAVELIN_DOTNET)
        _ravelin_webview2_missing("The .NET SDK's `dotnet` was not found to restore it.")
    endif()
    # The project only names the package; its target framework is the installed SDK's own, so that
    # the restore needs no further framework package.
    execute_process(COMMAND ${RAVELIN_DOTNET} --version OUTPUT_VARIABLE _dotnet_version
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _dotnet_rc)
    if(_dotnet_rc OR NOT _dotnet_version MATCHES "^([0-9]+)\\.")
        _ravelin_webview2_missing("`dotnet --version` failed: ${_dotnet_version}")
    endif()
    set(_wv2_project_dir ${CMAKE_BINARY_DIR}/webview2-sdk)
    file(MAKE_DIRECTORY ${_wv2_project_dir})
    file(WRITE ${_wv2_project_dir}/webview2-sdk.csproj
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup>
    <TargetFramework>net${CMAKE_MATCH_1}.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"[${RAVELIN_WEBVIEW2_SDK_VERSION}]\" />
  </ItemGroup>
</Project>
")
    message(STATUS "Restoring Microsoft.Web.WebView2 ${RAVELIN_WEBVIEW2_SDK_VERSION} into ${_wv2_packages}")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
                DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
                ${RAVELIN_DOTNET} restore ${_wv2_project_dir}/webview2-sdk.csproj --packages ${_wv2_packages}
        WORKING_DIRECTORY ${_wv2_project_dir}
        RESULT_VARIABLE _restore_rc
        OUTPUT_VARIABLE _restore_out
        ERROR_VARIABLE _restore_out)
    if(_restore_rc OR NOT EXISTS ${_wv2_native}/include/WebView2.h)
        _ravelin_webview2_missing("The restore failed:\n${_restore_out}")
    endif()
endif()

set(RAVELIN_WEBVIEW2_LOADER_DLL ${_wv2_native}/x64/WebView2Loader.dll)
if(NOT EXISTS ${RAVELIN_WEBVIEW2_LOADER_DLL})
    _ravelin_webview2_missing("The package holds no x64 WebView2Loader.dll.")
endif()

# The SDK's header includes "EventToken.h"; MinGW-w64 spells it in lower case.
set(_wv2_shim ${CMAKE_BINARY_DIR}/generated/webview2-shim)
file(WRITE ${_wv2_shim}/EventToken.h.in "#pragma once\n#include <eventtoken.h>\n")
configure_file(${_wv2_shim}/EventToken.h.in ${_wv2_shim}/EventToken.h COPYONLY)

# The browser version the SDK was made for, as the SDK's own options header states it.
file(STRINGS ${_wv2_native}/include/WebView2EnvironmentOptions.h _wv2_target
     REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
if(NOT _wv2_target MATCHES "L\"([0-9.]+)\"")
    _ravelin_webview2_missing("Its WebView2EnvironmentOptions.h names no target browser version.")
endif()
set(RAVELIN_WEBVIEW2_TARGET_VERSION ${CMAKE_MATCH_1})

add_library(ravelin_webview2_sdk INTERFACE)
# As system headers: the SDK's generated header is not ours to keep free of warnings.
target_include_directories(ravelin_webview2_sdk SYSTEM INTERFACE ${_wv2_native}/include ${_wv2_shim})
target_compile_definitions(ravelin_webview2_sdk INTERFACE
    RAVELIN_WV2_TARGET_VERSION=L"${RAVELIN_WEBVIEW2_TARGET_VERSION}")
target_link_libraries(ravelin_webview2_sdk INTERFACE ole32 oleaut32 shlwapi uuid user32)
