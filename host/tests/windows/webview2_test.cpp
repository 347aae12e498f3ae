// The WebView2 layer's parts that need no WebView2 Runtime, run for real under Wine: the COM helpers,
// the environment options, page serving and the bridge's message handling fed stand-in event
// arguments, and start-up when the environment cannot be created.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/page_script.hpp"
#include "pages/page_origin.hpp"
#include "pages/serve.hpp"
#include "platform/webview2/wv2.environment.hpp"
#include "platform/webview2/wv2.errors.hpp"
#include "platform/webview2/wv2.messages.hpp"
#include "platform/webview2/wv2.resources.hpp"
#include "platform/webview2/wv2.webview.hpp"
#include "settings/app_settings.hpp"
#include "util/fatal_report.hpp"
#include "wv2_stand_ins.hpp"

namespace ravelin::webview2 {
namespace {

using namespace ravelin::webview2::testing;

// The reference count of a live object, read without changing it.
ULONG refs(IUnknown* object) {
    // AddRef comes first so that the Release below gives back just this borrowed reference; its
    // return value is then the count the object had on entry. Release alone would take a reference
    // that belongs to the caller.
    object->AddRef();
    return object->Release();
}

std::wstring take(LPWSTR text) { return take_co_string(text); }

// --- COM helpers -------------------------------------------------------------------------------------

struct Probe {
    explicit Probe(int& counter) : deaths(counter) {}
    ~Probe() { ++deaths; }
    // A reference to an int outside the probe, because the tests read the count after the probe is
    // gone. The int has to be declared before anything that may hold the probe.
    int& deaths;
};

// The three result codes involved differ on purpose: E_FAIL goes in, E_ABORT comes back and
// seen_hr starts as S_OK. A handler that returned its argument or dropped the callable's result
// would show up here.
TEST(ComHandler, CallsTheCallableWithInvokesArguments) {
    HRESULT seen_hr = S_OK;
    std::wstring seen_text;
    auto handler = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT hr, LPCWSTR text) {
        seen_hr = hr;
        seen_text = text;
        return E_ABORT;
    });
    EXPECT_EQ(handler->Invoke(E_FAIL, L"42"), E_ABORT);
    EXPECT_EQ(seen_hr, E_FAIL);
    EXPECT_EQ(seen_text, L"42");
}

// The count runs 1 when made, 2 after the raw AddRef, 1 after handler.reset() and 0 at the final
// Release. The callable, and with it the probe, has to live until that last step.
TEST(ComHandler, IsDestroyedExactlyOnceAtTheLastRelease) {
    int deaths = 0;
    ICoreWebView2ExecuteScriptCompletedHandler* raw = nullptr;
    {
        // Held through a shared_ptr so that copying or moving the lambda into the handler never
        // copies the Probe itself; a copied Probe would add a death of its own and spoil the
        // count.
        auto probe = std::make_shared<Probe>(deaths);
        auto handler = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
            [probe](HRESULT, LPCWSTR) { return S_OK; });
        raw = handler.get();
        EXPECT_EQ(refs(raw), 1u);
        // What WebView2 does with a handler it keeps: one reference of its own, released once.
        EXPECT_EQ(raw->AddRef(), 2u);
        // From here the reference taken through raw is the one that keeps the handler alive. The
        // check right below still has the local probe pointer holding on, so the check after the
        // block is the one that tests the handler.
        handler.reset();
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 0) << "the handler still holds the callable";
    // This gives up the last reference, so raw must not be used after it.
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(deaths, 1);
}

TEST(ComHandler, QueryInterfaceKnowsItsOwnInterfaceAndIUnknownOnly) {
    auto handler = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) { return S_OK; });
    void* out = nullptr;
    // A successful QueryInterface hands out a reference of its own, which is why the count below
    // is 2 and why each successful call in this test is paired with a Release.
    ASSERT_EQ(handler->QueryInterface(IID_ICoreWebView2WebMessageReceivedEventHandler, &out), S_OK);
    EXPECT_EQ(out, handler.get());
    EXPECT_EQ(refs(handler.get()), 2u);
    static_cast<IUnknown*>(out)->Release();

    ASSERT_EQ(handler->QueryInterface(IID_IUnknown, &out), S_OK);
    // COM identifies an object by its IUnknown pointer, so the answer has to be this very address
    // and not merely some working interface.
    EXPECT_EQ(out, static_cast<IUnknown*>(handler.get()));
    static_cast<IUnknown*>(out)->Release();

    for (const IID* other : {&IID_ICoreWebView2, &IID_ICoreWebView2ExecuteScriptCompletedHandler,
                             &IID_ICoreWebView2EnvironmentOptions}) {
        // A non-null marker that is never dereferenced: it shows that a refused QueryInterface
        // clears the out pointer itself, as COM demands, instead of leaving the old value in
        // place.
        out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(handler->QueryInterface(*other, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(handler->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Back at 1: the refused queries and the one with a null out pointer must not have left a
    // reference behind.
    EXPECT_EQ(refs(handler.get()), 1u);
}

TEST(ComPointer, CopiesAddMovesTransferAndResetReleases) {
    int deaths = 0;
    {
        // This local pointer outlives `first` being cleared further down, so a death counted at
        // the end of the block means that both the handler and this pointer have let go. A leaked
        // handler would leave the count at 0.
        auto probe = std::make_shared<Probe>(deaths);
        Com<ICoreWebView2ExecuteScriptCompletedHandler> first =
            make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                [probe](HRESULT, LPCWSTR) { return S_OK; });
        // A plain observer that holds no reference. It may be used only while one of the Com
        // pointers still holds the object, so nothing reads it after `first` is cleared.
        IUnknown* object = first.get();
        {
            Com<ICoreWebView2ExecuteScriptCompletedHandler> copy = first;
            EXPECT_EQ(refs(object), 2u);
            // Moving hands the reference over without touching the count: it stays 2, for `first`
            // and `moved`, and `copy` becomes empty. When the block ends `moved` releases its
            // reference and the count is 1 again.
            Com<ICoreWebView2ExecuteScriptCompletedHandler> moved = std::move(copy);
            EXPECT_FALSE(copy);
            EXPECT_EQ(refs(object), 2u);
        }
        EXPECT_EQ(refs(object), 1u);
        auto as_unknown = first.query<IUnknown>();
        EXPECT_EQ(refs(object), 2u);
        // An interface the object does not have gives an empty pointer, and no reference is taken.
        EXPECT_FALSE(first.query<ICoreWebView2>());
        // The queried pointer owns a reference of its own, so it has to go first for the
        // assignment below to drop the last one and destroy the handler.
        as_unknown.reset();
        first = nullptr;
        EXPECT_EQ(deaths, 0) << "the test still holds the probe";
    }
    EXPECT_EQ(deaths, 1);
}

// --- Environment -------------------------------------------------------------------------------------

TEST(EnvironmentOptionsTest, HandsOutExactlyItsValuesAsFreshCopies) {
    auto options =
        make_object<EnvironmentOptions>(std::wstring(kBrowserArguments), L"de-DE", L"143.0.3650.58");
    LPWSTR first = nullptr;
    LPWSTR second = nullptr;
    ASSERT_EQ(options->get_AdditionalBrowserArguments(&first), S_OK);
    ASSERT_EQ(options->get_AdditionalBrowserArguments(&second), S_OK);
    // Both strings are still alive at this point, which is what makes comparing addresses
    // meaningful. Had the first been taken already, its memory could have been handed out again
    // for the second.
    EXPECT_NE(first, second) << "each caller frees its own copy";
    EXPECT_EQ(take(first), L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
    EXPECT_EQ(take(second), L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");

    LPWSTR text = nullptr;
    ASSERT_EQ(options->get_Language(&text), S_OK);
    EXPECT_EQ(take(text), L"de-DE");
    ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&text), S_OK);
    EXPECT_EQ(take(text), L"143.0.3650.58");
    // Starts as TRUE so that the FALSE expected below can only have been written by the getter.
    BOOL sso = TRUE;
    ASSERT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&sso), S_OK);
    EXPECT_EQ(sso, FALSE);
    EXPECT_EQ(options->get_Language(nullptr), E_POINTER);
}

TEST(EnvironmentOptionsTest, AnswersQueryInterfaceAndCountsReferences) {
    auto options = make_object<EnvironmentOptions>(L"", L"", L"");
    ICoreWebView2EnvironmentOptions* as_options = nullptr;
    ASSERT_EQ(
        options->QueryInterface(IID_ICoreWebView2EnvironmentOptions, reinterpret_cast<void**>(&as_options)),
        S_OK);
    EXPECT_EQ(as_options, static_cast<ICoreWebView2EnvironmentOptions*>(options.get()));
    // One reference for `options` and one for the interface pointer. The Release that follows is
    // made through that interface and must act on the same count, leaving 1.
    EXPECT_EQ(refs(as_options), 2u);
    EXPECT_EQ(as_options->Release(), 1u);
    void* out = nullptr;
    EXPECT_EQ(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions2, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(EnvironmentSettingsTest, DataFolderIsTheIdentifierInLocalAppDataElseTheDefault) {
    // The folder is the base path with the identifier appended as one component; language and
    // browser arguments do not depend on it.
    const auto with = environment_settings(std::filesystem::path(L"C:\\Users\\Anna\\AppData\\Local"),
                                           "de.mervak.zelk-native", L"de-DE");
    ASSERT_TRUE(with.data_folder.has_value());
    EXPECT_EQ(with.data_folder->wstring(), L"C:\\Users\\Anna\\AppData\\Local\\de.mervak.zelk-native");
    EXPECT_EQ(with.language, L"de-DE");
    EXPECT_EQ(with.browser_arguments, L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");

    // No base path and an empty base path are treated alike: no folder is given. Appending the
    // identifier to an empty path would otherwise make a relative folder that depends on the
    // current directory.
    EXPECT_FALSE(environment_settings(std::nullopt, "de.mervak.zelk-native", L"").data_folder.has_value());
    EXPECT_FALSE(
        environment_settings(std::filesystem::path(), "de.mervak.zelk-native", L"").data_folder.has_value());
}

TEST(EnvironmentSettingsTest, UserLanguageIsALanguageTag) {
    // The value depends on the system running the test, so only its form is checked: not empty,
    // and made of letters, digits and hyphens.
    const std::wstring language = user_ui_language();
    ASSERT_FALSE(language.empty());
    EXPECT_EQ(language.find_first_not_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-"),
              std::wstring::npos)
        << narrow(language);
}

// --- Start-up when the environment cannot be created ------------------------------------------------

// What the stand-in loader was given; the loader is a plain function, so it records here.
struct LoaderCall {
    int calls = 0;
    // Empty when the loader was given a null folder, which is different from a folder whose name
    // is empty.
    std::optional<std::wstring> folder;
    std::wstring arguments;
    std::wstring language;
    HRESULT fail_with = S_OK;
    // True: the loader returns S_OK and the failure arrives later through the handler. False: the
    // loader returns fail_with at once and never touches the handler.
    bool fail_through_handler = true;
    // An extra reference the test keeps to see that the layer lets go of the handler.
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* kept = nullptr;
};
// Shared by all tests of the fixture; SetUp clears it before each one, so a test sets its failure
// in its own body, before calling create().
LoaderCall g_loader;

// What one posted WM_APP message carries. It is allocated by stand_in_loader and belongs to the
// message once posting has succeeded; the window procedure then deletes it.
struct Later {
    // Stands for one reference to the handler, which whoever deletes the Later must release.
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler;
    HRESULT hr;
};

// A message-only window of the test thread through which the stand-in loader answers later.
HWND later_window() {
    // Registered and created once, at the first call. Windows delivers a window's messages to the
    // thread that created it, so that first call has to come from the thread whose messages are
    // being dispatched.
    static HWND window = [] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
            if (message == WM_APP) {
                auto* later = reinterpret_cast<Later*>(lparam);
                // The reference is released only after Invoke has returned, so the handler cannot
                // be destroyed in the middle of its own call.
                later->handler->Invoke(later->hr, nullptr);
                later->handler->Release();
                delete later;
                return 0;
            }
            // Everything else needs the default treatment, including the messages sent during
            // creation: answering WM_NCCREATE with 0 would make CreateWindowExW fail.
            return DefWindowProcW(hwnd, message, wparam, lparam);
        };
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"RavelinTestLater";
        RegisterClassW(&window_class);
        return CreateWindowExW(0, L"RavelinTestLater", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    }();
    return window;
}

// Records what it was asked for in g_loader and then fails as that test has set: at once through
// the return value, or later through a message to later_window(), which the loop in
// StartUpFailure::create dispatches.
HRESULT STDMETHODCALLTYPE
stand_in_loader(PCWSTR, PCWSTR folder, ICoreWebView2EnvironmentOptions* options,
                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    ++g_loader.calls;
    // A null folder has to be told apart first, because a std::wstring cannot be built from a null
    // pointer.
    g_loader.folder = folder != nullptr ? std::optional<std::wstring>(folder) : std::nullopt;
    LPWSTR text = nullptr;
    // The getter hands out a fresh copy that the caller owns, so the text is taken over here. The
    // same variable can then be used again for the language.
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text))) g_loader.arguments = take_co_string(text);
    if (SUCCEEDED(options->get_Language(&text))) g_loader.language = take_co_string(text);
    if (!g_loader.fail_through_handler) return g_loader.fail_with;
    // As the real loader: the handler is kept, called once from the window thread's messages, then
    // released.
    handler->AddRef();
    // The second of two references. The first travels with the Later and is released after Invoke;
    // this one is for g_loader.kept, so the test can read the count once the layer is done.
    handler->AddRef();
    g_loader.kept = handler;
    auto* later = new Later{handler, g_loader.fail_with};
    // Posted instead of invoked directly, so that the handler runs only after this function has
    // returned. If posting fails no message will ever free the Later, so its reference and memory
    // are given back here.
    if (!PostMessageW(later_window(), WM_APP, 0, reinterpret_cast<LPARAM>(later))) {
        handler->Release();
        delete later;
        return E_FAIL;
    }
    return S_OK;
}

class StartUpFailure : public ::testing::Test {
  protected:
    void SetUp() override {
        g_loader = {};
        auto assembled = settings::assemble(settings::build_values(), pages::builtin_entries());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so app_ is set whenever a
        // test runs.
        ASSERT_TRUE(assembled) << assembled.error();
        app_ = std::make_unique<settings::AppSettings>(std::move(assembled).value());
    }

    // Starts the view and runs the thread's messages until start-up reports its failure (or 5 s pass).
    Result<std::unique_ptr<WebView>> create(std::optional<std::filesystem::path> local,
                                            CreateEnvironment loader = &stand_in_loader) {
        // Declared before the view, so that when a failure ends this function the view is
        // destroyed first, while the variable its callback writes to still exists.
        std::optional<std::string> failure;
        auto view = WebView::create(WebViewSetup{.settings = app_.get(),
                                                 .commands = &commands_,
                                                 .page_token = "token",
                                                 .events = {},
                                                 .local_app_data = std::move(local),
                                                 .create_environment = loader,
                                                 .shown = nullptr,
                                                 .failed = [&](const std::string& cause) { failure = cause; },
                                                 .creation_retry = std::chrono::milliseconds(0)});
        // A start-up that fails inside WebView::create comes back as the same kind of error as one
        // reported later through `failed`, so the tests handle both alike.
        if (!view) return view;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        MSG message;
        while (!failure && std::chrono::steady_clock::now() < until) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        }
        if (failure) {
            // The report came once, and the view did nothing more after it.
            EXPECT_EQ((*view)->phase(), browser::ViewPhase::closed);
            // Leaving here also destroys the view, so a test that looks at the handler's count
            // afterwards sees it without the view's references.
            return fail(*failure);
        }
        // Reached when five seconds pass without a report; the tests' ASSERT_FALSE(view) then
        // fails.
        return view;
    }

    // The view gets plain pointers to this and to commands_. Both are members of the fixture and
    // so outlive a view held in a test body.
    std::unique_ptr<settings::AppSettings> app_;
    bridge::CommandTable commands_;
};

// Follows the late route from end to end: the loader posts, create() dispatches, the handler
// receives the error, `failed` records the cause and fatal_report puts its prefix before it.
TEST_F(StartUpFailure, NoRuntimeGivesTheFatalReportNamingIt) {
    g_loader.fail_with = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    auto view = create(std::filesystem::path(L"C:\\Users\\Anna\\AppData\\Local"));
    ASSERT_FALSE(view);
    // Asked of the system and not written out, because the wording depends on the system's
    // language.
    const std::string system_text = hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(util::fatal_report(view.error()),
              "error while running the application: the Microsoft Edge WebView2 Runtime is not installed "
              "(creating the WebView2 environment): " +
                  system_text +
                  "; install the WebView2 Runtime (Evergreen) from Microsoft and start Ravelin again");
    // This failure must not lead to a second attempt at creating the environment.
    EXPECT_EQ(g_loader.calls, 1);
    ASSERT_NE(g_loader.kept, nullptr);
    // By now the message has released its reference and create() has destroyed the view. The kept
    // reference should be the last, so releasing it gives 0; a higher number means the layer still
    // holds the handler.
    EXPECT_EQ(g_loader.kept->Release(), 0u) << "the layer must let go of the completion handler";
    // The environment was asked for with exactly our options.
    EXPECT_EQ(g_loader.folder, L"C:\\Users\\Anna\\AppData\\Local\\" + widen(app_->identifier));
    EXPECT_EQ(g_loader.arguments, L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
    EXPECT_EQ(g_loader.language, user_ui_language());
}

TEST_F(StartUpFailure, ALoaderThatFailsAtOnceIsReportedTheSameWay) {
    g_loader.fail_with = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // The loader now returns the error itself and no message is posted, so the layer has to deal
    // with a completion handler that is never called.
    g_loader.fail_through_handler = false;
    auto view = create(std::nullopt);
    ASSERT_FALSE(view);
    EXPECT_NE(view.error().find("WebView2 Runtime is not installed"), std::string::npos) << view.error();
    EXPECT_FALSE(g_loader.folder.has_value())
        << "without local application data the web view's default applies";
}

TEST_F(StartUpFailure, OtherFailuresSayWhatFailedInWords) {
    // The failure comes from this setting and not from the folder's name. Advice to install the
    // runtime would mislead here, hence the check below that the word does not appear.
    g_loader.fail_with = E_ACCESSDENIED;
    auto view = create(std::filesystem::path(L"C:\\locked"));
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error(), "creating the WebView2 environment: " + hresult_text(E_ACCESSDENIED));
    EXPECT_EQ(view.error().find("Runtime"), std::string::npos);
}

// The real WebView2Loader.dll, beside this test program as beside ravelin.exe, on a system without the
// WebView2 Runtime (Wine has none): start-up stops with the report that names the runtime.
TEST_F(StartUpFailure, TheRealLoaderFindsNoRuntime) {
    auto folder = program_folder();
    ASSERT_TRUE(folder) << folder.error();
    // Checked beforehand so that a missing loader is reported as a build problem and not as an
    // unexpected error text further down.
    ASSERT_TRUE(std::filesystem::exists(*folder / kLoaderDll))
        << "the build puts the loader beside the program";
    auto view = create(std::filesystem::temp_directory_path(), nullptr);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error(),
              "the Microsoft Edge WebView2 Runtime is not installed (creating the WebView2 environment): " +
                  hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) +
                  "; install the WebView2 Runtime (Evergreen) from Microsoft and start Ravelin again");
}

TEST(HResultText, IsTheSystemsWordsWithTheNumber) {
    const std::string text = hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(text.ends_with(" (0x80070002)")) << text;
    // The text must be more than three characters longer than the bare number, which shows that
    // the system's words were found.
    EXPECT_GT(text.size(), std::string(" (0x80070002)").size() + 3) << "no words: " << text;
    // System message texts usually end in a line break, which would split the one-line report if
    // it were kept.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    // This code has the customer bit (0x20000000) set, a range Windows keeps free of its own
    // codes, so there are no system words and the bare number is the fallback.
    EXPECT_EQ(hresult_text(static_cast<HRESULT>(0xA0001234)), "error 0xA0001234");
}

// --- Page serving -------------------------------------------------------------------------------------

std::string read_all(IStream* stream) {
    // Reads from the stream's current position up to its end, so a second call on the same stream
    // would find nothing left. The end is recognised by a read of 0 bytes, because S_FALSE also
    // counts as success.
    std::string bytes;
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) bytes.append(buffer, got);
    return bytes;
}

class PageRequests : public ::testing::Test {
  protected:
    // Serves both as the callback under test and as the source of the expected body. served_
    // counts the calls, so a test can show that a request never got this far; whatever is written
    // to the stream is dropped.
    pages::Answer serve(std::string_view url) {
        ++served_;
        std::ostringstream ignored;
        return pages::answer_request(url, table_, {pages::kHttpsPageOrigin}, ignored);
    }
    pages::PageTable table_{pages::builtin_entries()};
    int served_ = 0;
};

struct ServedCase {
    const wchar_t* uri;
    const char* content_type;
    std::string_view starts_with;
};

TEST_F(PageRequests, PageOriginRequestsGetTheServedAnswer) {
    // The query and fragment after form.html do not keep the page from being found, and the
    // favicon request is answered with an HTML page and status 200, not with a 404.
    const ServedCase cases[] = {
        {L"https://app.localhost/", "text/html", "<!DOCTYPE html>"},
        {L"https://app.localhost/form.html?x=1#top", "text/html", "<!DOCTYPE html>"},
        {L"https://app.localhost/css/styles.css", "text/css", ""},
        {L"https://app.localhost/images/brixo.png", "image/png", "\x89PNG"},
        {L"https://app.localhost/favicon.ico", "text/html", "<!DOCTYPE html>"},
        {L"https://app.localhost/js/main.js", "text/javascript", ""},
    };
    for (const ServedCase& c : cases) {
        SCOPED_TRACE(narrow(c.uri));
        auto environment = make_object<StandInEnvironment>();
        auto args = make_object<StandInRequestArgs>(c.uri);
        ASSERT_EQ(answer_page_request(environment.get(), args.get(), pages::kHttpsPageOrigin,
                                      [&](std::string_view url) { return serve(url); }),
                  S_OK);
        ASSERT_EQ(args->responses_put, 1);
        // The downcast holds because the environment passed in is the StandInEnvironment made
        // above. The assertion before it stops the test if no response was put.
        auto* response = static_cast<StandInResponse*>(args->response.get());
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->reason, L"OK");
        // Pages carry the frame rule; the other files do not need it.
        const std::wstring policy = std::string_view(c.content_type) == "text/html"
                                        ? L"\r\nContent-Security-Policy: frame-ancestors 'self'"
                                        : L"";
        // Header lines are joined by CR LF with none after the last, which is why the policy text
        // brings its own line break in front.
        EXPECT_EQ(response->headers, L"Content-Type: " + widen(c.content_type) +
                                         L"\r\nAccess-Control-Allow-Origin: https://app.localhost" + policy);
        // The body arrives as a stream and is compared with a second call of serve() for the same
        // address, so every byte, including those of the binary image, has to come through
        // unchanged.
        const std::string body = read_all(response->content.get());
        EXPECT_EQ(body, serve(narrow(c.uri)).body);
        EXPECT_FALSE(body.empty());
        EXPECT_TRUE(body.starts_with(c.starts_with));
    }
}

TEST_F(PageRequests, OtherOriginsAreLeftAlone) {
    // Most of these are near misses that a careless comparison of prefixes or host names would let
    // through: a longer host name, another port, another scheme, a user name before the host.
    for (const wchar_t* uri :
         {L"https://ravelin.mervak.de/reporting/login?anlage=a", L"https://app.localhost.evil.example/",
          L"https://app.localhost:8443/", L"http://app.localhost/", L"ravelin://app.localhost/",
          L"https://user@app.localhost/", L"about:blank", L""}) {
        SCOPED_TRACE(narrow(uri));
        auto environment = make_object<StandInEnvironment>();
        auto args = make_object<StandInRequestArgs>(uri);
        // Leaving a request alone is a success, not an error: S_OK with no response put lets
        // WebView2 go on with the request as usual.
        EXPECT_EQ(answer_page_request(environment.get(), args.get(), pages::kHttpsPageOrigin,
                                      [&](std::string_view url) { return serve(url); }),
                  S_OK);
        EXPECT_EQ(args->responses_put, 0);
        EXPECT_EQ(environment->responses_made, 0);
    }
    EXPECT_EQ(served_, 0);
}

TEST_F(PageRequests, AServerErrorKeepsItsStatusAndReason) {
    auto environment = make_object<StandInEnvironment>();
    auto args = make_object<StandInRequestArgs>(L"https://app.localhost/broken.css");
    ASSERT_EQ(answer_page_request(environment.get(), args.get(), pages::kHttpsPageOrigin,
                                  [](std::string_view) {
                                      // Replaces the page table with a fixed answer that has a
                                      // status, one header and no body. The reason phrase expected
                                      // below must therefore be derived from the status.
                                      pages::Answer answer;
                                      answer.status = 500;
                                      answer.headers = {{"Content-Type", "text/plain"}};
                                      return answer;
                                  }),
              S_OK);
    auto* response = static_cast<StandInResponse*>(args->response.get());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->reason, L"Internal Server Error");
    EXPECT_EQ(response->headers, L"Content-Type: text/plain");
    EXPECT_EQ(read_all(response->content.get()), "");
}

// --- Bridge messages ----------------------------------------------------------------------------------

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class Messages : public ::testing::Test {
  protected:
    Messages() {
        // This runs after bridge_ has been built, so the bridge must find commands that were added
        // to the table later.
        commands_.add("load_account_data", [this](const bridge::Arguments&) {
            ++runs_;
            return bridge::Outcome::fulfil(bridge::Json::array({"K-17", "geheim"}));
        });
    }

    std::optional<std::string> post(const std::wstring& source, std::optional<std::wstring> text,
                                    std::string_view committed = "https://app.localhost/",
                                    std::string_view current = "https://app.localhost/") {
        // Two addresses are in play: the last committed one, which the bridge remembers, and the
        // current one, passed along with each message. During a navigation they differ, and the
        // tests use that.
        bridge_.committed(std::string(committed));
        auto args = make_object<StandInMessageArgs>(source, std::move(text));
        auto reply = bridge_.handle(args.get(), current);
        EXPECT_EQ(refs(args.get()), 1u) << "the handler keeps no reference to the event's arguments";
        return reply;
    }

    static std::wstring call(std::string_view token, std::string_view id = "k3x:1",
                             std::string_view cmd = "load_account_data") {
        bridge::Json message = {{"token", token}, {"cmd", cmd}, {"args", bridge::Json::object()}};
        // An empty id leaves the field out altogether, which gives a call that cannot be answered.
        if (!id.empty()) message["id"] = id;
        return widen(message.dump());
    }

    // The members are declared in this order because bridge_ is given commands_ and its callbacks
    // write to the ones in between. Being last, bridge_ is built after them and destroyed before
    // them.
    bridge::CommandTable commands_;
    int runs_ = 0;
    std::vector<std::string> alerts_;
    int update_checks_ = 0;
    MessageBridge bridge_{commands_, std::string(kToken), std::string(pages::kHttpsPageOrigin),
                          PageEvents{.alert = [this](const std::string& text) { alerts_.push_back(text); },
                                     .update_check = [this] { ++update_checks_; }}};
};

TEST_F(Messages, ACallFromThePageOriginIsAnsweredIntoThePage) {
    const auto reply = post(L"https://app.localhost/index.html", call(kToken));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, bridge::reply_script(pages::kHttpsPageOrigin, "k3x:1",
                                           R"({"ok":true,"value":["K-17","geheim"]})"));
    EXPECT_EQ(runs_, 1);

    // Command names are case-sensitive. An unknown one still gets an answer under its own id, with
    // ok false, so the page's call does not wait for ever; the registered command does not run,
    // and runs_ stays at 1.
    const auto unknown = post(L"https://app.localhost/form.html", call(kToken, "k3x:2", "Load_account_data"));
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(*unknown,
              bridge::reply_script(pages::kHttpsPageOrigin, "k3x:2",
                                   R"({"ok":false,"value":"command Load_account_data not found"})"));
    EXPECT_EQ(runs_, 1);
}

struct IgnoredCase {
    const char* name;
    const wchar_t* source;
    bool with_token;
    const char* committed;
    const char* current;
};

TEST_F(Messages, EverythingElseIsIgnoredWithoutAnAnswer) {
    // The sender, the committed address and the current address must all have the page origin, and
    // the token must match. Several cases break just one of these: "remote page not yet left"
    // differs from a valid call only in the committed address.
    const IgnoredCase cases[] = {
        {"remote page", L"https://ravelin.mervak.de/reporting/login", true, "https://ravelin.mervak.de/",
         "https://ravelin.mervak.de/"},
        {"remote sender on our committed page (a frame)", L"https://ravelin.mervak.de/frame", true,
         "https://app.localhost/", "https://app.localhost/"},
        {"look-alike origin", L"https://app.localhost.evil.example/", true,
         "https://app.localhost.evil.example/", "https://app.localhost.evil.example/"},
        {"wrong token", L"https://app.localhost/", false, "https://app.localhost/", "https://app.localhost/"},
        {"remote page not yet left", L"https://app.localhost/", true, "https://ravelin.mervak.de/",
         "https://app.localhost/"},
        {"our page already leaving", L"https://app.localhost/", true, "https://app.localhost/",
         "https://ravelin.mervak.de/"},
        {"nothing committed yet", L"https://app.localhost/", true, "", "https://app.localhost/"},
    };
    for (const IgnoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The wrong token has the same length as the right one, so a check of the length alone
        // would not be enough to reject it.
        const std::string token = c.with_token ? std::string(kToken) : std::string(kToken.size(), '0');
        EXPECT_FALSE(post(c.source, call(token), c.committed, c.current).has_value());
        // An event is sent as well as a call, since it could act on the host without producing any
        // reply; the empty alerts_ at the end shows that it did not.
        EXPECT_FALSE(post(c.source, widen(R"({"token":")" + token + R"(","event":"alert","text":"x"})"),
                          c.committed, c.current)
                         .has_value());
    }
    EXPECT_EQ(runs_, 0);
    EXPECT_TRUE(alerts_.empty());
}

TEST_F(Messages, MalformedMessagesAreIgnored) {
    EXPECT_FALSE(post(L"https://app.localhost/", std::nullopt).has_value()) << "not a string";
    EXPECT_FALSE(post(L"https://app.localhost/", L"not json").has_value());
    // Without an id there is nowhere to send a result, and the command must not run either, as the
    // count below shows.
    EXPECT_FALSE(post(L"https://app.localhost/", call(kToken, "")).has_value()) << "a call without an id";
    EXPECT_EQ(runs_, 0);
}

TEST_F(Messages, EventsReachTheHostAndAreNotAnswered) {
    const std::wstring token = widen(kToken);
    EXPECT_FALSE(
        post(L"https://app.localhost/",
             LR"({"token":")" + token +
                 LR"(","event":"alert","text":"Es wurden keine Zugangsdaten für Ravelin hinterlegt"})")
            .has_value());
    EXPECT_FALSE(post(L"https://app.localhost/", LR"({"token":")" + token + LR"(","event":"update-check"})")
                     .has_value());
    // The message goes in as UTF-16 and the host gets UTF-8: the ü (U+00FC) arrives as the two
    // bytes C3 BC. The alert must come through exactly once.
    EXPECT_EQ(alerts_,
              std::vector<std::string>{"Es wurden keine Zugangsdaten f\xc3\xbcr Ravelin hinterlegt"});
    EXPECT_EQ(update_checks_, 1);
}

TEST_F(Messages, PageEventsGoOnlyToThePageOrigin) {
    // The remembered address has to be the page's own before an event script is made; the current
    // address is passed separately to each call.
    bridge_.committed("https://app.localhost/");
    const auto script =
        bridge_.event_script(bridge::kUpdateStatusEvent, {{"status", "UPTODATE"}}, "https://app.localhost/");
    ASSERT_TRUE(script.has_value());
    // The script tests the origin again inside the page, because ExecuteScript runs asynchronously
    // and another document may have taken over by then.
    EXPECT_TRUE(script->starts_with(R"(if (window.location.origin === "https://app.localhost") { )"))
        << *script;
    EXPECT_NE(script->find(bridge::page_event_script(bridge::kUpdateStatusEvent, {{"status", "UPTODATE"}})),
              std::string::npos);
    // The committed address is still the page's own here; the remote current address alone is
    // enough to hold the event back.
    EXPECT_FALSE(
        bridge_.event_script(bridge::kUpdateStatusEvent, {}, "https://ravelin.mervak.de/").has_value());
}

// --- Navigation policy ------------------------------------------------------------------------------

TEST(NavigationPolicy, LocalFilesAreRefusedEverythingElseGoesItsWay) {
    // The scheme is compared without regard to case, and no slashes are needed after the colon for
    // an address to count as a file.
    for (const char* refused :
         {"file:///C:/Users/Anna/Desktop/report.pdf", "FILE://server/share/x.html", "file:x"}) {
        EXPECT_TRUE(refuses_address(refused)) << refused;
    }
    // "profile:x" contains "file:" in its middle, so the scheme has to match from the start of the
    // address. Plain http and mailto addresses are not refused by this check either.
    for (const char* allowed :
         {"https://app.localhost/form.html", "https://ravelin.mervak.de/reporting/login", "http://intranet/",
          "about:blank", "mailto:a@b.de", "profile:x", ""}) {
        EXPECT_FALSE(refuses_address(allowed)) << allowed;
    }
}

}  // namespace
}  // namespace ravelin::webview2
