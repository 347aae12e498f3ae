// The live runtime's own tests: the real WebView2Loader.dll of the live tier, loaded as our layer loads
// it, against a driver played by the test (a loopback listener in this process), so that what crosses
// the wire and what the host's handlers see can both be checked exactly. Under Wine.
#include <gtest/gtest.h>
#include <shlwapi.h>
#include <wincrypt.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/webview2/wv2.com.hpp"

namespace ravelin::webview2 {
// These specialisations sit in ravelin::webview2 itself and not in the unnamed namespace below,
// because a template can be specialised only in a scope that encloses it. They also have to come
// before the first make_handler or query that uses them: specialising a template after it has been
// instantiated is ill-formed.
template <>
inline const IID& iid_of<ICoreWebView2DownloadStartingEventHandler>() {
    return IID_ICoreWebView2DownloadStartingEventHandler;
}
template <>
inline const IID& iid_of<ICoreWebView2BasicAuthenticationRequestedEventHandler>() {
    return IID_ICoreWebView2BasicAuthenticationRequestedEventHandler;
}
template <>
inline const IID& iid_of<ICoreWebView2_10>() {
    return IID_ICoreWebView2_10;
}
template <>
inline const IID& iid_of<ICoreWebView2CapturePreviewCompletedHandler>() {
    return IID_ICoreWebView2CapturePreviewCompletedHandler;
}
}  // namespace ravelin::webview2

namespace ravelin::webview2 {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Goes out to the runtime in RAVELIN_LIVE_TOKEN and has to come back unchanged in the hello that
// make_view checks.
constexpr char kToken[] = "live-test-token";

// Runs this thread's messages for a moment; the runtime's events come this way.
void run_messages() {
    // With no handles to wait for, this sleeps until a message arrives or 10 ms pass, so the loops
    // that call it neither spin nor miss their deadline by much.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG message;
    // Empties the whole queue, since one wake-up can stand for several messages.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Tests the condition before the clock, so something already true succeeds even when no time is
// left. The conditions read plain variables without a lock because the handlers that set them run
// on this same thread, inside run_messages. False means the wait ran out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds wait = 5s) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        run_messages();
    }
    return true;
}
// The condition is never met, so the full wait passes. Tests use it to give an unwanted event time
// to arrive before they assert that it did not.
void pump_for(std::chrono::milliseconds wait) {
    pump_until([] { return false; }, wait);
}

// The driver's end of the wire, scripted by the test.
class Driver {
  public:
    Driver() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port stays zero, which lets the system choose a free one; getsockname reads the
        // choice back once the socket is bound.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        int size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        // Set after listen, so whoever reads the address can connect at once, even if the reader
        // thread has not reached accept yet. Both variables have to be in place before the
        // runtime's first call.
        _putenv_s("RAVELIN_LIVE_ADDR", where.c_str());
        _putenv_s("RAVELIN_LIVE_TOKEN", kToken);
        // Started in the constructor's body and not in an initialiser: lock_ and lines_ are
        // declared after reader_, and the thread uses both, so they must exist before it runs.
        reader_ = std::thread([this] { read(); });
    }

    // The next line the runtime sent; an empty object after `wait` without one. Called on the host's thread,
    // so its messages run meanwhile: the runtime hands everything over through them.
    Json next(std::chrono::milliseconds wait = 5s) {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            {
                // The lock ends with this block, before run_messages, so the reader thread can add
                // lines while the host's messages are being handled.
                std::lock_guard<std::mutex> hold(lock_);
                if (!lines_.empty()) {
                    Json line = std::move(lines_.front());
                    lines_.pop_front();
                    return line;
                }
            }
            // Reached only when the queue was empty, so a line that is already waiting is returned
            // even if the time is up.
            if (std::chrono::steady_clock::now() >= until) return Json::object();
            run_messages();
        }
    }
    // Takes the next line whatever it is. A wrong name is recorded as a failure but does not stop
    // the test, and a timeout shows up as "(nothing)". Lines come off in the order they were sent,
    // so a test has to take each command before it looks for a later one.
    Json command(const std::string& name) {
        Json line = next();
        EXPECT_EQ(line.value("cmd", std::string("(nothing)")), name) << line.dump();
        return line;
    }
    // Needs a line to have been received first: the reader thread sets connection_ at accept, and
    // it is the lock taken in next() that makes the value visible to this thread. The greeting in
    // make_view sees to that. The newline ends the message; dump() escapes newlines inside
    // strings, so one message stays one line.
    void send(const Json& message) {
        const std::string line = message.dump() + "\n";
        ::send(connection_, line.data(), static_cast<int>(line.size()), 0);
    }
    // Ties the answer to its command by id: a command with id 7 gets {"reply": 7, "ok": true}.
    // Success is assumed unless the fields carry their own "ok", which is how the failure tests
    // send false.
    void reply(const Json& command, Json fields = Json::object()) {
        fields["reply"] = command.value("id", 0);
        if (!fields.contains("ok")) fields["ok"] = true;
        send(fields);
    }
    // Ends the connection as a dead engine's driver would.
    void hang_up() {
        // Makes the recv in read() return zero or an error, which ends the reader's loop. As
        // read() accepts a single connection, nothing can be exchanged through this Driver
        // afterwards.
        shutdown(connection_, SD_BOTH);
        closesocket(connection_);
    }

  private:
    void read() {
        connection_ = accept(listener_, nullptr, nullptr);
        std::string buffer;
        char chunk[4096];
        // Zero means the peer closed and a negative value is an error; both end the loop, and with
        // it the thread.
        for (int got; (got = recv(connection_, chunk, sizeof chunk, 0)) > 0;) {
            buffer.append(chunk, static_cast<std::size_t>(got));
            // TCP keeps no message boundaries, so a chunk may hold several lines or part of one.
            // Each complete line is cut off the front, and an unfinished tail stays in the buffer
            // until the next chunk brings its newline.
            for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
                std::lock_guard<std::mutex> hold(lock_);
                // Parsing with exceptions off gives a discarded value for bad text. An exception
                // here would leave the thread function and end the process; instead the raw text
                // is wrapped in an object, so that it appears in the message of the check that
                // fails.
                Json line = Json::parse(buffer.substr(0, end), nullptr, false);
                lines_.push_back(line.is_object() ? line : Json{{"not an object", buffer.substr(0, end)}});
            }
        }
    }

    SOCKET listener_ = INVALID_SOCKET;
    SOCKET connection_ = INVALID_SOCKET;
    std::thread reader_;
    std::mutex lock_;
    std::deque<Json> lines_;
};

using CreateFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Loads the module on the first call and keeps it for the process. Null if either the module or
// its export is not found, which make_view checks before it calls through the pointer.
CreateFn create_function() {
    static HMODULE module = LoadLibraryW(L"WebView2Loader.dll");
    return module == nullptr ? nullptr
                             : reinterpret_cast<CreateFn>(reinterpret_cast<void*>(
                                   GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
}

Driver& driver() {
    // Left undeleted on purpose of lifetime: reader_ is not joined anywhere, and destroying a
    // joinable std::thread ends the process.
    static Driver* one = new Driver();  // the runtime keeps one connection for the process
    return *one;
}

// What make_view managed to make. Members after a failed step stay empty, so tests assert on view,
// the last one filled, before using the rest. Members are released in reverse order: the view,
// then its controller, then the environment.
struct Made {
    Com<ICoreWebView2Environment> environment;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> view;
    HWND window = nullptr;
};

// An environment `env` and a view `view`, made through the wire.
Made make_view(int env, int view) {
    // The hello comes once per connection, and the connection is shared by all tests. Whichever
    // test runs first has to take it; a later call that waited for another would take
    // create_environment in its place.
    static bool greeted = false;
    driver();  // listening, and named to the runtime, before its first call
    Made made;
    made.window = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                                  nullptr, nullptr, nullptr);
    CreateFn create = create_function();
    EXPECT_NE(create, nullptr);
    if (create == nullptr) return made;
    bool environment_done = false;
    // The call has to return before the driver has answered, because the answers are sent further
    // down on this same thread. S_OK here therefore says only that the request was accepted; the
    // handler brings the result.
    HRESULT hr = create(nullptr, nullptr, nullptr,
                        make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                            [&](HRESULT result, ICoreWebView2Environment* created) {
                                EXPECT_EQ(result, S_OK);
                                // The pointer is lent for the length of the call, as COM
                                // in-parameters are, so it is shared here and not adopted like the
                                // new streams further down.
                                made.environment = Com<ICoreWebView2Environment>::share(created);
                                environment_done = true;
                                return S_OK;
                            })
                            .get());
    EXPECT_EQ(hr, S_OK);
    // The order on the wire is hello first, then create_environment. Both are answered before
    // pumping for the handler, which has nothing to report until then.
    if (!greeted) {
        const Json hello = driver().command("hello");
        EXPECT_EQ(hello.value("token", ""), kToken);
        EXPECT_EQ(hello.value("pid", 0u), GetCurrentProcessId());
        driver().reply(hello);
        greeted = true;
    }
    // The test picks the number, and the runtime has to quote it in the create_view that follows.
    // Numbers differ between tests, so a command meant for an earlier environment would show.
    driver().reply(driver().command("create_environment"), Json{{"env", env}, {"browser_version", "1.2.3"}});
    EXPECT_TRUE(pump_until([&] { return environment_done; }));
    if (!made.environment) return made;
    bool controller_done = false;
    made.environment->CreateCoreWebView2Controller(
        made.window, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                         [&](HRESULT result, ICoreWebView2Controller* created) {
                             EXPECT_EQ(result, S_OK);
                             made.controller = Com<ICoreWebView2Controller>::share(created);
                             controller_done = true;
                             return S_OK;
                         })
                         .get());
    const Json create_view = driver().command("create_view");
    EXPECT_EQ(create_view.value("env", 0), env);
    driver().reply(create_view, Json{{"view", view}, {"browser_pid", 77}});
    EXPECT_TRUE(pump_until([&] { return controller_done; }));
    if (made.controller) made.controller->get_CoreWebView2(made.view.put());
    return made;
}

// Called twice: the first call gives the size with the terminating zero, the second writes the
// text and sets the size without it, and the resize then drops the spare character. Eleven bytes
// give 17, then 16. Without the NOCRLF flag a line break would follow the text and exact
// comparisons would fail.
std::string base64(const std::string& bytes) {
    DWORD size = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), flags,
                         nullptr, &size);
    std::string text(size, '\0');
    CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), flags,
                         text.data(), &size);
    text.resize(size);
    return text;
}
TEST(LiveRuntime, CreationFailuresReachTheHandlersWithTheDriversResult) {
    Made made = make_view(1, 1);  // greets the driver once
    ASSERT_TRUE(made.view);
    struct Row {
        const char* what;
        Json reply;
        HRESULT expected;
    };
    // The result crosses as a signed 32-bit number, so 0x80070005 is sent as -2147024891 and has
    // to arrive in the handler as the same bits.
    const Row rows[] = {
        {"the driver's own result",
         Json{{"ok", false}, {"error", "no"}, {"hresult", static_cast<int32_t>(0x80070005)}},
         static_cast<HRESULT>(0x80070005)},
        {"E_FAIL when it names none", Json{{"ok", false}, {"error", "no"}}, E_FAIL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bool done = false;
        // Neither row expects S_OK, so a result that was not passed on fails the comparison.
        HRESULT got = S_OK;
        create_function()(nullptr, L"C:\\users\\Public\\live data", nullptr,
                          make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                              [&](HRESULT result, ICoreWebView2Environment* created) {
                                  got = result;
                                  EXPECT_EQ(created, nullptr);
                                  done = true;
                                  return S_OK;
                              })
                              .get());
        // No second hello comes before this: the new environment uses the connection that is
        // already open.
        const Json command = driver().command("create_environment");
        // The data folder crosses as the Linux path Wine maps it to.
        const std::string folder = command.value("user_data_folder", "");
        EXPECT_EQ(folder.front(), '/') << folder;
        // Only the end is compared, because what comes before it depends on where the Wine prefix
        // lies. The drive letter turns lower case, the backslashes become slashes, and the space
        // is kept as it is.
        EXPECT_TRUE(folder.ends_with("/c:/users/Public/live data")) << folder;  // Wine: dosdevices/c:
        driver().reply(command, row.reply);
        ASSERT_TRUE(pump_until([&] { return done; }));
        EXPECT_EQ(got, row.expected);
    }
    bool done = false;
    HRESULT got = S_OK;
    // Now the failure comes one step later: the environment works, and the driver refuses the
    // view. The handler has to get that result too.
    made.environment->CreateCoreWebView2Controller(
        made.window, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                         [&](HRESULT result, ICoreWebView2Controller*) {
                             got = result;
                             done = true;
                             return S_OK;
                         })
                         .get());
    driver().reply(driver().command("create_view"),
                   Json{{"ok", false}, {"hresult", static_cast<int32_t>(0x8007139F)}});
    ASSERT_TRUE(pump_until([&] { return done; }));
    EXPECT_EQ(got, static_cast<HRESULT>(0x8007139F));
    made.controller->Close();
    // Takes close_view off the queue. Left there, it would be the first line the next test reads,
    // where make_view expects create_environment.
    driver().reply(driver().command("close_view"));
}

TEST(LiveRuntime, CallsCrossTheWireAsCommandsOfTheirView) {
    // Environment 2 and view 5 differ, so a command that carried the wrong one of the two would
    // fail the view check in the loop.
    Made made = make_view(2, 5);
    ASSERT_TRUE(made.view);
    Com<ICoreWebView2Settings> settings;
    // This must send nothing by itself: the first row would otherwise read that line in place of
    // its navigate.
    ASSERT_EQ(made.view->get_Settings(settings.put()), S_OK);
    struct Row {
        const char* what;
        std::function<HRESULT()> call;
        Json expected;  // fields the command carries
    };
    const Row rows[] = {
        {"navigate", [&] { return made.view->Navigate(L"https://app.localhost/ü"); },
         Json{{"cmd", "navigate"}, {"uri", "https://app.localhost/\xc3\xbc"}}},
        {"reload", [&] { return made.view->Reload(); }, Json{{"cmd", "reload"}}},
        {"bounds",
         [&] {
             // The four numbers cross as edges, not as a position and a size: this rectangle is
             // 300 wide and 200 high, yet 301 and 202 are what the command carries.
             return made.controller->put_Bounds(RECT{1, 2, 301, 202});
         },
         Json{{"cmd", "set_bounds"}, {"bounds", {1, 2, 301, 202}}}},
        {"hidden", [&] { return made.controller->put_IsVisible(FALSE); },
         Json{{"cmd", "set_visible"}, {"visible", false}}},
        {"zoom", [&] { return made.controller->put_ZoomFactor(1.5); },
         Json{{"cmd", "set_zoom"}, {"zoom", 1.5}}},
        {"developer tools off", [&] { return settings->put_AreDevToolsEnabled(FALSE); },
         Json{{"cmd", "set_settings"}, {"dev_tools", false}}},
        {"filter",
         [&] {
             return made.view->AddWebResourceRequestedFilter(L"https://app.localhost/*",
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE);
         },
         Json{{"cmd", "add_filter"},
              {"uri", "https://app.localhost/*"},
              {"context", static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE)}}},
        {"message", [&] { return made.view->PostWebMessageAsString(L"a\nb"); },
         Json{{"cmd", "post_message"}, {"text", "a\nb"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Returns S_OK before the driver has replied, as the reply is sent only at the end of this
        // pass.
        EXPECT_EQ(row.call(), S_OK);
        const Json command = driver().next();
        // Compares just the fields the row names, so a command may carry more, such as its id. A
        // missing field reads as null and fails.
        for (const auto& [key, value] : row.expected.items())
            EXPECT_EQ(command.value(key, Json()), value) << command;
        EXPECT_EQ(command.value("view", 0), 5);
        driver().reply(command);
    }
    // The getters answer from what was set, without a round trip.
    BOOL visible = TRUE;
    double zoom = 0;
    BOOL tools = TRUE;
    made.controller->get_IsVisible(&visible);
    made.controller->get_ZoomFactor(&zoom);
    settings->get_AreDevToolsEnabled(&tools);
    // Each variable started with a value other than the one expected here, so a getter that left
    // it untouched would fail.
    EXPECT_EQ(visible, FALSE);
    EXPECT_EQ(zoom, 1.5);
    EXPECT_EQ(tools, FALSE);
    made.controller->Close();
    driver().reply(driver().command("close_view"));
}

TEST(LiveRuntime, ScriptsAndPreviewsCompleteWithTheDriversResults) {
    Made made = make_view(3, 6);
    ASSERT_TRUE(made.view);
    std::wstring result;
    // E_PENDING stands for "the handler has not run", which lets one variable serve as both the
    // flag to wait on and the result to check.
    HRESULT script_hr = E_PENDING;
    made.view->ExecuteScript(
        L"6 * 7", make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT hr, LPCWSTR json) {
                      script_hr = hr;
                      // Copied at once, as the string belongs to the caller. The null test is
                      // needed because a wstring cannot be assigned from a null pointer.
                      result = json != nullptr ? json : L"";
                      return S_OK;
                  }).get());
    const Json command = driver().command("execute_script");
    EXPECT_EQ(command.value("script", ""), "6 * 7");
    driver().reply(command, Json{{"result_json", "42"}});
    ASSERT_TRUE(pump_until([&] { return script_hr != E_PENDING; }));
    EXPECT_EQ(script_hr, S_OK);
    EXPECT_EQ(result, L"42");

    // Image bytes with a zero and high bytes land in the host's stream unchanged.
    const std::string image("\x89PNG\r\n\x1a\n\0\xff\xfe", 11);
    // An empty stream that grows as it is written. It comes back with a reference for the caller,
    // which adopt takes over without adding another.
    Com<IStream> stream = Com<IStream>::adopt(SHCreateMemStream(nullptr, 0));
    HRESULT preview_hr = E_PENDING;
    made.view->CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG, stream.get(),
                              make_handler<ICoreWebView2CapturePreviewCompletedHandler>([&](HRESULT hr) {
                                  preview_hr = hr;
                                  return S_OK;
                              }).get());
    const Json capture = driver().command("capture_preview");
    EXPECT_EQ(capture.value("format", ""), "png");
    driver().reply(capture, Json{{"data_base64", base64(image)}});
    ASSERT_TRUE(pump_until([&] { return preview_hr != E_PENDING; }));
    EXPECT_EQ(preview_hr, S_OK);
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    // Eleven bytes show that the zero did not cut the image off at eight.
    EXPECT_EQ(stat.cbSize.QuadPart, image.size());
    made.controller->Close();
    driver().reply(driver().command("close_view"));
}

TEST(LiveRuntime, PausedEventsAreAnsweredOnceWithWhatTheHandlersSet) {
    Made made = make_view(4, 7);
    ASSERT_TRUE(made.view);
    auto view10 = made.view.query<ICoreWebView2_10>();
    ASSERT_TRUE(view10);
    // Each handler below is registered once and passes its arguments to whatever act holds at that
    // moment; the loop puts the row's function in before it sends the row's event. The rows cast
    // the IUnknown back to the argument type of their own event, so a row's function and its event
    // must match.
    std::function<void(IUnknown*)> act;  // the row's handler
    EventRegistrationToken token{};
    made.view->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                act(args);
                return S_OK;
            })
            .get(),
        &token);
    made.view->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                act(args);
                return S_OK;
            })
            .get(),
        &token);
    made.view->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                act(args);
                return S_OK;
            })
            .get(),
        &token);
    view10->add_DownloadStarting(make_handler<ICoreWebView2DownloadStartingEventHandler>(
                                     [&](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                                         act(args);
                                         return S_OK;
                                     })
                                     .get(),
                                 &token);
    // Kept apart from token, which each registration above overwrites, because this handler is
    // removed again after the rows.
    EventRegistrationToken auth_token{};
    view10->add_BasicAuthenticationRequested(
        make_handler<ICoreWebView2BasicAuthenticationRequestedEventHandler>(
            [&](ICoreWebView2*, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) {
                act(args);
                return S_OK;
            })
            .get(),
        &auth_token);
    // Nine bytes with a zero at the fourth and a byte that is not valid UTF-8 after it, so a body
    // treated as text would not survive.
    const std::string body("<p>\0\xff</p>", 9);

    struct Row {
        const char* what;
        Json event;
        std::function<void(IUnknown*)> act;
        Json expected;  // the whole answer but its id
    };
    const Row rows[] = {
        {"navigation cancelled", Json{{"event", "navigation_starting"}, {"uri", "file:///c:/x"}},
         [](IUnknown* args) {
             static_cast<ICoreWebView2NavigationStartingEventArgs*>(args)->put_Cancel(TRUE);
         },
         Json{{"cancel", true}}},
        {"navigation let through", Json{{"event", "navigation_starting"}, {"uri", "https://app.localhost/"}},
         [](IUnknown*) {}, Json{{"cancel", false}}},
        {"new window handled", Json{{"event", "new_window_requested"}, {"uri", "https://x.test/"}},
         [](IUnknown* args) {
             static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args)->put_Handled(TRUE);
         },
         Json{{"handled", true}}},
        {"request answered from memory",
         Json{{"event", "web_resource_requested"}, {"uri", "https://app.localhost/a"}, {"method", "GET"}},
         [&](IUnknown* raw) {
             auto* args = static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(raw);
             Com<ICoreWebView2Environment> environment = made.environment;
             Com<IStream> stream = Com<IStream>::adopt(SHCreateMemStream(
                 reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
             Com<ICoreWebView2WebResourceResponse> response;
             environment->CreateWebResourceResponse(stream.get(), 404, L"Not Found",
                                                    L"Content-Type: text/html\r\nX-A: b", response.put());
             // The lambda's own references to the stream and the response end when it returns, so
             // the arguments have to keep what the answer needs.
             args->put_Response(response.get());
         },
         Json{{"response",
               {{"status", 404},
                {"reason", "Not Found"},
                {"headers", "Content-Type: text/html\r\nX-A: b"},
                {"body_base64", base64(body)}}}}},
        {"request left to the network",
         Json{{"event", "web_resource_requested"}, {"uri", "https://app.localhost/b"}}, [](IUnknown*) {},
         Json{{"response", nullptr}}},
        {"download placed",
         Json{{"event", "download_starting"},
              {"download", 3},
              {"uri", "https://s.test/r.pdf"},
              {"result_path", "/tmp/r.pdf"}},
         [](IUnknown* args) {
             static_cast<ICoreWebView2DownloadStartingEventArgs*>(args)->put_ResultFilePath(
                 L"C:\\users\\Public\\r.pdf");
         },
         Json()},  // checked below: the path is Wine's
        {"authentication answered",
         Json{{"event", "basic_authentication_requested"}, {"uri", "https://s.test/"}},
         [](IUnknown* raw) {
             auto* args = static_cast<ICoreWebView2BasicAuthenticationRequestedEventArgs*>(raw);
             Com<ICoreWebView2BasicAuthenticationResponse> response;
             // The response belongs to the arguments: setting its fields is enough, and nothing
             // has to be handed back.
             args->get_Response(response.put());
             response->put_UserName(L"anna");
             response->put_Password(L"pässword");
         },
         Json{{"cancel", false}, {"user_name", "anna"}, {"password", "p\xc3\xa4ssword"}}},
    };
    // Counts up before use, so the seven rows get 101 to 107. With a number of its own for each, a
    // late answer to an earlier row cannot pass for the current one.
    int defer = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        act = row.act;
        Json event = row.event;
        event["view"] = 7;
        event["defer"] = ++defer;
        driver().send(event);
        const Json answer = driver().next();
        ASSERT_EQ(answer.value("answer", 0), defer) << answer;
        // Without its number the answer is compared as a whole, so unlike the commands above, a
        // field too many fails as well as one missing.
        Json rest = answer;
        rest.erase("answer");
        // Null marks the download row, whose path begins with the machine's Wine prefix and cannot
        // be written in the table. The default of true for "cancel" makes a missing field fail
        // too.
        if (row.expected.is_null()) {
            EXPECT_EQ(rest.value("cancel", true), false);
            EXPECT_TRUE(rest.value("result_path", "").ends_with("/c:/users/Public/r.pdf")) << rest;
        } else {
            EXPECT_EQ(rest, row.expected);
        }
        EXPECT_TRUE(driver().next(100ms).empty()) << "answered twice";
    }
    // A challenge nobody handles is WebView2's own sign-in dialog: the engine's default, no credentials.
    view10->remove_BasicAuthenticationRequested(auth_token);
    driver().send(Json{{"event", "basic_authentication_requested"},
                       {"uri", "https://s.test/"},
                       {"view", 7},
                       {"defer", 400}});
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(driver().next(), (Json{{"answer", 400}, {"cancel", false}}));
    // An event for a view nobody has is answered at once, with nothing changed.
    driver().send(Json{{"event", "navigation_starting"}, {"view", 999}, {"defer", 500}});
    // Unlike the unhandled challenge above, this answer has no "cancel" either, just the number
    // that lets the driver go on.
    EXPECT_EQ(driver().next(), (Json{{"answer", 500}}));
    made.controller->Close();
    driver().reply(driver().command("close_view"));
}

TEST(LiveRuntime, ADeferralHoldsTheAnswerUntilCompleteOrClose) {
    Made made = make_view(5, 8);
    ASSERT_TRUE(made.view);
    // Outlives the handler that fills it, so the deferral stays open after the handler returns.
    // Being filled is also the sign that the handler has run.
    Com<ICoreWebView2Deferral> deferral;
    EventRegistrationToken token{};
    made.view->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                args->put_Handled(TRUE);
                args->GetDeferral(deferral.put());
                return S_OK;
            })
            .get(),
        &token);
    driver().send(
        Json{{"event", "new_window_requested"}, {"view", 8}, {"defer", 600}, {"uri", "https://a/"}});
    ASSERT_TRUE(pump_until([&] { return static_cast<bool>(deferral); }));
    // The handler has returned by now and set Handled, yet nothing may be sent while the deferral
    // is open.
    EXPECT_TRUE(driver().next(300ms).empty()) << "answered before the deferral completed";
    ASSERT_EQ(deferral->Complete(), S_OK);
    EXPECT_EQ(driver().next(), (Json{{"answer", 600}, {"handled", true}}));
    // A second Complete is refused, and it sends nothing.
    EXPECT_NE(deferral->Complete(), S_OK);
    EXPECT_TRUE(driver().next(100ms).empty()) << "answered twice";

    // Closed while still deferred: the engine is let go with nothing changed.
    deferral.reset();
    driver().send(
        Json{{"event", "new_window_requested"}, {"view", 8}, {"defer", 601}, {"uri", "https://b/"}});
    ASSERT_TRUE(pump_until([&] { return static_cast<bool>(deferral); }));
    made.controller->Close();
    Json first = driver().next();
    Json second = driver().next();
    // Closing sends two lines, and their order is not fixed, so the answer is moved to second
    // place before the checks.
    if (first.contains("answer")) std::swap(first, second);
    EXPECT_EQ(first.value("cmd", ""), "close_view");
    // The handler did set Handled, but the close comes before Complete, so that value is left out
    // of the answer.
    EXPECT_EQ(second, (Json{{"answer", 601}}));
    // The deferral may still be held after the close. What counts is that completing it sends no
    // second answer for 601.
    deferral->Complete();
    EXPECT_TRUE(driver().next(100ms).empty()) << "answered twice";
}

TEST(LiveRuntime, EventsRunOnTheHostsThreadWithTheSourceAlreadyChanged) {
    Made made = make_view(6, 9);
    ASSERT_TRUE(made.view);
    const DWORD ui_thread = GetCurrentThreadId();
    // Both handlers write to this one list, so comparing it checks the order of the events across
    // their kinds as well as their contents.
    std::vector<std::string> seen;
    EventRegistrationToken token{};
    made.view->add_ContentLoading(
        make_handler<ICoreWebView2ContentLoadingEventHandler>([&](ICoreWebView2* sender,
                                                                  ICoreWebView2ContentLoadingEventArgs*) {
            EXPECT_EQ(GetCurrentThreadId(), ui_thread);
            LPWSTR source = nullptr;
            // Asks the view and not the event, so the source_changed sent just before must already
            // have taken effect.
            sender->get_Source(&source);
            seen.push_back("loading " + narrow(take_co_string(source)));
            return S_OK;
        }).get(),
        &token);
    made.view->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                EXPECT_EQ(GetCurrentThreadId(), ui_thread);
                LPWSTR source = nullptr, text = nullptr, json = nullptr;
                args->get_Source(&source);
                args->get_WebMessageAsJson(&json);
                // Fails for a message that was not a string, and text is then not read. The JSON
                // form exists in both cases: a string message gives "hi" with its quotes there and
                // without them as text.
                const HRESULT as_text = args->TryGetWebMessageAsString(&text);
                seen.push_back(
                    "message " + narrow(take_co_string(source)) + " " + narrow(take_co_string(json)) + " " +
                    (SUCCEEDED(as_text) ? narrow(take_co_string(text)) : std::string("(not text)")));
                return S_OK;
            })
            .get(),
        &token);
    driver().send(Json{{"event", "source_changed"}, {"view", 9}, {"source", "https://app.localhost/x"}});
    driver().send(Json{{"event", "content_loading"}, {"view", 9}, {"navigation_id", 1}});
    driver().send(Json{{"event", "web_message_received"},
                       {"view", 9},
                       {"source", "https://app.localhost/x"},
                       {"json", "\"hi\""},
                       {"string", "hi"}});
    driver().send(Json{{"event", "web_message_received"},
                       {"view", 9},
                       {"source", "https://o.test/"},
                       {"json", "{\"a\":1}"}});
    // Three entries for four events: source_changed has no handler here and shows only through
    // get_Source.
    ASSERT_TRUE(pump_until([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"loading https://app.localhost/x",
                                              "message https://app.localhost/x \"hi\" hi",
                                              "message https://o.test/ {\"a\":1} (not text)"}));
    made.controller->Close();
    driver().reply(driver().command("close_view"));
}

TEST(LiveRuntime, FramesGetTheirOwnMessagesAndScripts) {
    Made made = make_view(7, 10);
    ASSERT_TRUE(made.view);
    auto view4 = made.view.query<ICoreWebView2_4>();
    ASSERT_TRUE(view4);
    Com<ICoreWebView2Frame2> frame;
    std::vector<std::string> frame_messages;
    int view_messages = 0;
    EventRegistrationToken token{};
    made.view->add_WebMessageReceived(make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                          [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) {
                                              ++view_messages;
                                              return S_OK;
                                          })
                                          .get(),
                                      &token);
    view4->add_FrameCreated(
        make_handler<ICoreWebView2FrameCreatedEventHandler>([&](ICoreWebView2*,
                                                                ICoreWebView2FrameCreatedEventArgs* args) {
            Com<ICoreWebView2Frame> created;
            args->get_Frame(created.put());
            frame = created.query<ICoreWebView2Frame2>();
            // Registered inside the FrameCreated handler because the frame's first message is sent
            // right behind the event; a registration made after the wait could come too late for
            // it.
            frame->add_WebMessageReceived(
                make_handler<ICoreWebView2FrameWebMessageReceivedEventHandler>(
                    [&](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* message) {
                        LPWSTR source = nullptr;
                        message->get_Source(&source);
                        frame_messages.push_back(narrow(take_co_string(source)));
                        return S_OK;
                    })
                    .get(),
                &token);
            return S_OK;
        }).get(),
        &token);
    driver().send(Json{{"event", "frame_created"}, {"view", 10}, {"frame", 4}, {"name", "inner"}});
    // The same event name as for a view's own message. The "frame" field alone is what directs it
    // to the frame's handler.
    driver().send(Json{{"event", "web_message_received"},
                       {"view", 10},
                       {"frame", 4},
                       {"source", "https://o.test/f"},
                       {"json", "\"x\""},
                       {"string", "x"}});
    ASSERT_TRUE(pump_until([&] { return frame_messages.size() == 1; }));
    EXPECT_EQ(frame_messages[0], "https://o.test/f");
    // Leaves time for a copy of the message to reach the view's handler before the count is
    // checked.
    pump_for(100ms);
    EXPECT_EQ(view_messages, 0);

    std::wstring result;
    frame->ExecuteScript(L"1",
                         make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT, LPCWSTR json) {
                             result = json;
                             return S_OK;
                         }).get());
    const Json command = driver().command("execute_script");
    // The command names the frame as well as its view; without the frame number the script would
    // be meant for the view itself.
    EXPECT_EQ(command.value("frame", 0), 4);
    EXPECT_EQ(command.value("view", 0), 10);
    driver().reply(command, Json{{"result_json", "1"}});
    ASSERT_TRUE(pump_until([&] { return !result.empty(); }));
    EXPECT_EQ(result, L"1");

    // Once destroyed, the frame refuses scripts.
    driver().send(Json{{"event", "frame_destroyed"}, {"view", 10}, {"frame", 4}});
    // The event takes effect when this thread's messages run, so the frame is asked again until it
    // reports its end.
    ASSERT_TRUE(pump_until([&] {
        BOOL gone = FALSE;
        frame->IsDestroyed(&gone);
        return gone != FALSE;
    }));
    // The null handler does not matter, as the call is refused. The close_view expected next also
    // shows that no execute_script went out.
    EXPECT_NE(frame->ExecuteScript(L"1", nullptr), S_OK);
    made.controller->Close();
    driver().reply(driver().command("close_view"));
}

TEST(LiveRuntime, TheBrowsersEndReachesEveryViewOfItsEnvironmentOnly) {
    Made first = make_view(8, 11);
    Made second = make_view(9, 12);
    ASSERT_TRUE(first.view && second.view);
    std::vector<int> kinds_first, kinds_second;
    EventRegistrationToken token{};
    // Makes a handler that notes each failure's kind in the list it was given, so the two views
    // can be told apart.
    auto record = [](std::vector<int>& into) {
        return make_handler<ICoreWebView2ProcessFailedEventHandler>(
            [&into](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                args->get_ProcessFailedKind(&kind);
                into.push_back(static_cast<int>(kind));
                return S_OK;
            });
    };
    // The handler's own Com is a temporary that ends with this statement, so the view has to hold
    // a reference to keep it alive.
    first.view->add_ProcessFailed(record(kinds_first).get(), &token);
    second.view->add_ProcessFailed(record(kinds_second).get(), &token);
    // The first event names a view and the second an environment. View 11 belongs to environment 8
    // and so gets both, in the order sent; view 12 belongs to environment 9 and gets neither.
    driver().send(Json{{"event", "process_failed"}, {"view", 11}, {"kind", 1}});
    driver().send(Json{{"event", "process_failed"}, {"env", 8}, {"kind", 0}});
    ASSERT_TRUE(pump_until([&] { return kinds_first.size() == 2; }));
    EXPECT_EQ(kinds_first, (std::vector<int>{1, 0}));
    pump_for(100ms);
    EXPECT_TRUE(kinds_second.empty());
    // The ended view refuses calls, as WebView2 does; the other goes on.
    EXPECT_EQ(first.view->Navigate(L"https://app.localhost/"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(second.view->Navigate(L"https://app.localhost/"), S_OK);
    // Two Navigate calls lead to one command, as the refused one sent nothing.
    driver().reply(driver().command("navigate"));
    // Only the live one is closed through the driver: the ended one's engine is gone.
    first.controller->Close();
    second.controller->Close();
    EXPECT_EQ(driver().command("close_view").value("view", 0), 12);
    EXPECT_TRUE(driver().next(100ms).empty());
}

// Last: it ends the process's one connection.
TEST(LiveRuntimeZEnd, TheConnectionsEndIsTheBrowsersEnd) {
    Made made = make_view(10, 13);
    ASSERT_TRUE(made.view);
    std::vector<int> kinds;
    EventRegistrationToken token{};
    made.view->add_ProcessFailed(
        make_handler<ICoreWebView2ProcessFailedEventHandler>([&](ICoreWebView2*,
                                                                 ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            kinds.push_back(static_cast<int>(kind));
            return S_OK;
        }).get(),
        &token);
    HRESULT script_hr = E_PENDING;
    made.view->ExecuteScript(
        L"1", make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT hr, LPCWSTR) {
                  script_hr = hr;
                  return S_OK;
              }).get());
    // Takes the command and leaves it unanswered, so that a script is still pending when the
    // connection ends.
    driver().command("execute_script");
    driver().hang_up();
    // Waits for both outcomes, since the event and the script's completion may come in either
    // order.
    ASSERT_TRUE(pump_until([&] { return !kinds.empty() && script_hr != E_PENDING; }));
    EXPECT_EQ(kinds, (std::vector<int>{COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED}));
    // The pending script is completed with an error and not left waiting, and later calls such as
    // Reload get the same error.
    EXPECT_EQ(script_hr, HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(made.view->Reload(), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    // No close_view is awaited here, as there is no connection left to carry it.
    made.controller->Close();
}

}  // namespace
}  // namespace ravelin::webview2
