#include "platform/webview2/wv2.webview.hpp"

#include <utility>

#include "bridge/page_script.hpp"
#include "pages/page_origin.hpp"
#include "platform/webview2/wv2.environment.hpp"
#include "platform/webview2/wv2.errors.hpp"
#include "platform/webview2/wv2.resources.hpp"
#include "util/log.hpp"

#ifndef RAVELIN_WV2_TARGET_VERSION
#error "RAVELIN_WV2_TARGET_VERSION names the browser version of the WebView2 SDK the build uses"
#endif

namespace ravelin::webview2 {
namespace {

// Runs the window thread's messages until `done`: WebView2 reports its asynchronous results through
// them. False if the loop was asked to end meanwhile (the request stays posted for the real loop).
bool pump_until(const bool& done) {
    MSG message;
    while (!done) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        if (got == -1) return false;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

// One asynchronous WebView2 result, waited for on the window thread.
template <class T>
struct Pending {
    bool done = false;
    HRESULT result = E_FAIL;
    Com<T> value;

    HRESULT settle(HRESULT hr, T* created) {
        result = hr;
        if (SUCCEEDED(hr)) value = Com<T>::share(created);
        done = true;
        return S_OK;
    }
};

std::string start_address(std::string_view origin, const std::string& start_page) {
    std::string address(origin);
    address += '/';
    if (start_page != "index.html") address += start_page;
    return address;
}

std::string scheme_of(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    std::string scheme(uri.substr(0, colon));
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return scheme;
}

}  // namespace

bool refuses_address(std::string_view uri) { return scheme_of(uri) == "file"; }

WebView::WebView(HWND window, WebViewSetup setup)
    : window_(window), setup_(std::move(setup)), page_origin_(pages::kHttpsPageOrigin) {}

WebView::~WebView() {
    if (controller_) controller_->Close();
}

Result<std::unique_ptr<WebView>> WebView::create(HWND window, WebViewSetup setup) {
    CreateEnvironment create_environment = setup.create_environment;
    if (create_environment == nullptr) {
        auto loaded = load_environment_factory();
        if (!loaded) return fail(loaded.error());
        create_environment = loaded->create;
    }
    std::unique_ptr<WebView> view(new WebView(window, std::move(setup)));
    if (auto started = view->start(create_environment); !started) return fail(started.error());
    if (auto attached = view->attach(); !attached) return fail(attached.error());
    return view;
}

Result<void> WebView::start(CreateEnvironment create_environment) {
    const EnvironmentSettings settings =
        environment_settings(setup_.local_app_data, setup_.settings->identifier, user_ui_language());
    Com<EnvironmentOptions> options = make_object<EnvironmentOptions>(
        settings.browser_arguments, settings.language, RAVELIN_WV2_TARGET_VERSION);
    const std::wstring folder = settings.data_folder ? settings.data_folder->wstring() : std::wstring();

    // Shared with the handlers: should the wait end early, a late answer still finds them.
    auto environment = std::make_shared<Pending<ICoreWebView2Environment>>();
    auto on_environment = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [environment](HRESULT hr, ICoreWebView2Environment* created) {
            return environment->settle(hr, created);
        });
    HRESULT hr = create_environment(nullptr, folder.empty() ? nullptr : folder.c_str(), options.get(),
                                    on_environment.get());
    if (FAILED(hr)) return fail(creation_failure("creating the WebView2 environment", hr));
    if (!pump_until(environment->done)) return fail("the window closed while the web view was being created");
    if (FAILED(environment->result) || !environment->value) {
        return fail(creation_failure("creating the WebView2 environment",
                                     FAILED(environment->result) ? environment->result : E_POINTER));
    }
    environment_ = environment->value;

    auto controller = std::make_shared<Pending<ICoreWebView2Controller>>();
    auto on_controller = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [controller](HRESULT hr2, ICoreWebView2Controller* created) {
            return controller->settle(hr2, created);
        });
    hr = environment_->CreateCoreWebView2Controller(window_, on_controller.get());
    if (FAILED(hr)) return fail(creation_failure("creating the WebView2 controller", hr));
    if (!pump_until(controller->done)) return fail("the window closed while the web view was being created");
    if (FAILED(controller->result) || !controller->value) {
        return fail(creation_failure("creating the WebView2 controller",
                                     FAILED(controller->result) ? controller->result : E_POINTER));
    }
    controller_ = controller->value;
    if (hr = controller_->get_CoreWebView2(view_.put()); FAILED(hr) || !view_) {
        return fail(creation_failure("reaching the web view", FAILED(hr) ? hr : E_POINTER));
    }
    return {};
}

Result<void> WebView::attach() {
    const settings::AppSettings& settings = *setup_.settings;
    EventRegistrationToken token{};

    // Files dragged onto the window are neither opened nor handed to the page.
    if (auto controller4 = controller_.query<ICoreWebView2Controller4>())
        controller4->put_AllowExternalDrop(FALSE);

    // The page script goes in before the first navigation, and WebView2 applies it from the next
    // document on only once it has confirmed it: so wait for that.
    const std::wstring script = widen(bridge::page_script(
        setup_.page_token, page_origin_, bridge::kMessageHandler, bridge::Transport::webview2));
    auto added = std::make_shared<Pending<IUnknown>>();
    auto on_added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [added](HRESULT hr, LPCWSTR) { return added->settle(hr, nullptr); });
    if (HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), on_added.get()); FAILED(hr)) {
        return fail(creation_failure("adding the page script", hr));
    }
    if (!pump_until(added->done)) return fail("the window closed while the web view was being created");
    if (FAILED(added->result)) return fail(creation_failure("adding the page script", added->result));

    // Requests of the page origin are answered from the page table, on this thread.
    const std::wstring filter = widen(page_origin_) + L"/*";
    if (HRESULT hr =
            view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        FAILED(hr)) {
        return fail(creation_failure("intercepting the page origin", hr));
    }
    view_->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [this, &settings](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                return answer_page_request(environment_.get(), args, page_origin_, [&](std::string_view url) {
                    return pages::answer_request(url, settings.page_table, {page_origin_},
                                                 log::LineStream().flush());
                });
            })
            .get(),
        &token);

    bridge_ =
        std::make_unique<MessageBridge>(*setup_.commands, setup_.page_token, page_origin_, setup_.events);
    view_->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                                  [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                                      bridge_->committed(current_address());
                                      return S_OK;
                                  })
                                  .get(),
                              &token);
    view_->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                // Nothing may unwind into WebView2.
                try {
                    if (auto reply = bridge_->handle(args, current_address())) run_script(*reply);
                } catch (const std::exception& e) {
                    log::write("bridge message failed: ", e.what());
                }
                return S_OK;
            })
            .get(),
        &token);

    view_->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                LPWSTR uri = nullptr;
                if (SUCCEEDED(args->get_Uri(&uri)) && refuses_address(narrow(take_co_string(uri)))) {
                    args->put_Cancel(TRUE);
                }
                return S_OK;
            })
            .get(),
        &token);
    view_->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                LPWSTR uri = nullptr;
                // Handled without a new view: nothing opens. Every other new window is WebView2's own.
                if (SUCCEEDED(args->get_Uri(&uri)) && refuses_address(narrow(take_co_string(uri)))) {
                    args->put_Handled(TRUE);
                }
                return S_OK;
            })
            .get(),
        &token);
    view_->add_ProcessFailed(
        make_handler<ICoreWebView2ProcessFailedEventHandler>([this](ICoreWebView2* sender,
                                                                    ICoreWebView2ProcessFailedEventArgs* args)
                                                                 -> HRESULT {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
            args->get_ProcessFailedKind(&kind);
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                log::write("web content process ended; reloading ", current_address());
                sender->Reload();
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                log::write("the WebView2 browser process ended; the window can show nothing more");
            }
            return S_OK;
        }).get(),
        &token);

    fit();
    controller_->put_IsVisible(TRUE);
    const std::wstring start = widen(start_address(page_origin_, settings.window.start_page));
    if (HRESULT hr = view_->Navigate(start.c_str()); FAILED(hr)) {
        return fail(creation_failure("opening the start page", hr));
    }
    return {};
}

std::string WebView::current_address() const {
    LPWSTR uri = nullptr;
    if (!view_ || FAILED(view_->get_Source(&uri))) return {};
    return narrow(take_co_string(uri));
}

void WebView::run_script(const std::string& script) {
    const std::wstring text = widen(script);
    view_->ExecuteScript(text.c_str(), nullptr);
}

void WebView::fit() {
    if (!controller_) return;
    RECT bounds{};
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
}

void WebView::focus() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView::dispatch_event(std::string_view event, const nlohmann::json& detail) {
    if (!bridge_) return;
    if (auto script = bridge_->event_script(event, detail, current_address())) run_script(*script);
}

}  // namespace ravelin::webview2
