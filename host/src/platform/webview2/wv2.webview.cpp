#include "platform/webview2/wv2.webview.hpp"

#include <functional>
#include <map>
#include <utility>

#include "bridge/page_script.hpp"
#include "pages/page_origin.hpp"
#include "platform/webview2/wv2.environment.hpp"
#include "platform/webview2/wv2.errors.hpp"
#include "platform/webview2/wv2.resources.hpp"
#include "platform/win32/win32.app.hpp"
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

// Runs the window thread's messages for `pause`. False if the loop was asked to end meanwhile.
bool pump_for(std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        if (!win32::pump_messages(static_cast<DWORD>(left.count()))) return false;
    }
}

// Work for the window thread's loop, after the event being handled has returned to WebView2.
std::map<UINT_PTR, std::function<void()>>& later_work() {
    static std::map<UINT_PTR, std::function<void()>> work;
    return work;
}

void CALLBACK run_later(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto found = later_work().find(id);
    if (found == later_work().end()) return;
    std::function<void()> work = std::move(found->second);
    later_work().erase(found);
    work();
}

void later(std::function<void()> work) {
    const UINT_PTR id = SetTimer(nullptr, 0, 0, run_later);
    if (id != 0) later_work()[id] = std::move(work);
}

bool runtime_missing(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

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
    : window_(window),
      setup_(std::move(setup)),
      page_origin_(pages::kHttpsPageOrigin),
      crashes_(3, std::chrono::seconds(10), setup_.stall_times) {}

WebView::~WebView() {
    *alive_ = false;
    close_view();
}

Result<std::unique_ptr<WebView>> WebView::create(HWND window, WebViewSetup setup) {
    CreateEnvironment create_environment = setup.create_environment;
    if (create_environment == nullptr) {
        auto loaded = load_environment_factory();
        if (!loaded) return fail(loaded.error());
        create_environment = loaded->create;
    }
    std::unique_ptr<WebView> view(new WebView(window, std::move(setup)));
    view->create_environment_ = create_environment;
    if (auto started = view->start(); !started) return fail(started.error());
    if (auto attached = view->attach(); !attached) return fail(attached.error());
    return view;
}

Result<void> WebView::start() {
    const auto deadline = std::chrono::steady_clock::now() + setup_.creation_retry;
    for (;;) {
        HRESULT failure = S_OK;
        auto started = start_once(failure);
        if (started) return {};
        // Only a creation that WebView2 refused is tried again; a missing runtime stays missing.
        if (SUCCEEDED(failure) || runtime_missing(failure) || std::chrono::steady_clock::now() >= deadline)
            return started;
        log::write("web view creation failed, trying again: ", started.error());
        close_view();
        if (!pump_for(setup_.retry_pause))
            return fail("the window closed while the web view was being created");
    }
}

void WebView::close_view() {
    if (controller_) controller_->Close();
    bridge_.reset();
    view_.reset();
    controller_.reset();
    environment_.reset();
}

Result<void> WebView::start_once(HRESULT& failure) {
    const CreateEnvironment create_environment = create_environment_;
    ++creations_;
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
    if (FAILED(hr)) return fail(creation_failure("creating the WebView2 environment", failure = hr));
    if (!pump_until(environment->done)) return fail("the window closed while the web view was being created");
    if (FAILED(environment->result) || !environment->value) {
        return fail(
            creation_failure("creating the WebView2 environment",
                             failure = FAILED(environment->result) ? environment->result : E_POINTER));
    }
    environment_ = environment->value;

    auto controller = std::make_shared<Pending<ICoreWebView2Controller>>();
    auto on_controller = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [controller](HRESULT hr2, ICoreWebView2Controller* created) {
            return controller->settle(hr2, created);
        });
    hr = environment_->CreateCoreWebView2Controller(window_, on_controller.get());
    if (FAILED(hr)) return fail(creation_failure("creating the WebView2 controller", failure = hr));
    if (!pump_until(controller->done)) return fail("the window closed while the web view was being created");
    if (FAILED(controller->result) || !controller->value) {
        return fail(creation_failure("creating the WebView2 controller",
                                     failure = FAILED(controller->result) ? controller->result : E_POINTER));
    }
    controller_ = controller->value;
    if (hr = controller_->get_CoreWebView2(view_.put()); FAILED(hr) || !view_) {
        return fail(creation_failure("reaching the web view", failure = FAILED(hr) ? hr : E_POINTER));
    }
    return {};
}

Result<void> WebView::attach() {
    const settings::AppSettings& settings = *setup_.settings;
    EventRegistrationToken token{};

    // Files dragged onto the window are neither opened nor handed to the page.
    if (auto controller4 = controller_.query<ICoreWebView2Controller4>())
        controller4->put_AllowExternalDrop(FALSE);

    // DevTools (F12, "Inspect") would reach the bridge and the stored access data on our pages:
    // development builds only. The context menu otherwise stays as it is (copy, paste, print).
    Com<ICoreWebView2Settings> view_settings;
    if (HRESULT hr = view_->get_Settings(view_settings.put()); FAILED(hr) || !view_settings) {
        return fail(creation_failure("reaching the web view's settings", FAILED(hr) ? hr : E_POINTER));
    }
    if (HRESULT hr = view_settings->put_AreDevToolsEnabled(settings.developer_tools ? TRUE : FALSE);
        FAILED(hr))
        return fail(creation_failure("setting the developer tools", hr));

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
        make_handler<ICoreWebView2ProcessFailedEventHandler>([this](ICoreWebView2*,
                                                                    ICoreWebView2ProcessFailedEventArgs* args)
                                                                 -> HRESULT {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
            args->get_ProcessFailedKind(&kind);
            engine_failed(kind);
            return S_OK;
        }).get(),
        &token);

    // WebView2 hands the top document's messages only to the view: the frames of our origin inside our
    // pages get the bridge under the same rule and token (as on the GTK layer).
    if (auto view4 = view_.query<ICoreWebView2_4>()) {
        view4->add_FrameCreated(
            make_handler<ICoreWebView2FrameCreatedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
                    Com<ICoreWebView2Frame> frame;
                    if (SUCCEEDED(args->get_Frame(frame.put())) && frame) frame_created(frame.get());
                    return S_OK;
                })
                .get(),
            &token);
    }

    fit();
    apply_visibility();
    const std::wstring start = widen(start_address(page_origin_, settings.window.start_page));
    if (HRESULT hr = view_->Navigate(start.c_str()); FAILED(hr)) {
        return fail(creation_failure("opening the start page", hr));
    }
    return {};
}

void WebView::frame_created(ICoreWebView2Frame* frame) {
    auto frame2 = Com<ICoreWebView2Frame>::share(frame).query<ICoreWebView2Frame2>();
    if (!frame2) return;
    EventRegistrationToken token{};
    ICoreWebView2Frame2* target = frame2.get();
    frame2->add_WebMessageReceived(
        make_handler<ICoreWebView2FrameWebMessageReceivedEventHandler>(
            [this, target](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                // The sender's own address is checked too: a frame of another origin gets nothing.
                try {
                    if (!bridge_) return S_OK;
                    if (auto reply = bridge_->handle(args, current_address())) {
                        const std::wstring text = widen(*reply);
                        target->ExecuteScript(text.c_str(), nullptr);
                    }
                } catch (const std::exception& e) {
                    log::write("bridge message of a frame failed: ", e.what());
                }
                return S_OK;
            })
            .get(),
        &token);
}

void WebView::engine_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    browser::EngineFailure failure;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            failure = browser::EngineFailure::content_ended;
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            failure = browser::EngineFailure::content_unresponsive;
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            failure = browser::EngineFailure::browser_ended;
            break;
        default:
            // A frame's renderer, the GPU or a utility process: WebView2 starts them again itself.
            log::write("a WebView2 helper process ended (kind ", static_cast<int>(kind), ")");
            return;
    }
    const std::string shown = current_address();
    const browser::Recovery recovery = crashes_.after_failure(failure, browser::CrashLoop::Clock::now());
    // The bar above a page that does not answer follows the crash loop: up after a long stall, gone
    // with a process that ended.
    if (recovery == browser::Recovery::stall_bar && !stall_bar_) {
        stall_bar_ = std::make_unique<win32::StallBar>(
            window_, crashes_,
            [this] {
                log::write("reloading after the user asked to try again");
                if (view_) view_->Reload();
            },
            [this] { fit(); });
    }
    if (stall_bar_) stall_bar_->update();
    switch (recovery) {
        case browser::Recovery::reload:
            log::write("web content process ended; reloading ", shown);
            if (view_) view_->Reload();
            return;
        case browser::Recovery::recreate:
            log::write("the WebView2 browser process ended; making the web view again");
            // Not from inside WebView2's own event: the view is closed and made anew afterwards.
            later([this, alive = alive_] {
                if (*alive) recreate();
            });
            return;
        case browser::Recovery::leave:
            log::write("the page does not answer; leaving it to finish ", shown);
            return;
        case browser::Recovery::stall_bar:
            log::write("the page has not answered for a while; offering to reload ", shown);
            return;
        case browser::Recovery::notice:
            log::write("the web view failed again soon after; not reloading ", shown);
            if (failure == browser::EngineFailure::browser_ended) {
                // The controller is closed once WebView2's event has returned.
                later([this, alive = alive_] {
                    if (*alive) close_view();
                });
            }
            show_notice(win32::kCrashHeadline);
            return;
    }
}

void WebView::recreate() {
    close_view();
    auto started = start();
    if (started) started = attach();
    if (!started) {
        log::write("the web view could not be made again: ", started.error());
        close_view();
        show_notice(win32::kCrashHeadline);
        return;
    }
    if (GetActiveWindow() == window_) focus();
}

void WebView::show_notice(const std::string& headline) {
    if (!notice_) notice_ = std::make_unique<win32::CrashNotice>(window_, [this] { try_again(); });
    notice_->show(headline);
    apply_visibility();
}

void WebView::try_again() {
    log::write("trying again after the user asked");
    crashes_.reset();
    notice_->hide();
    if (view_) {
        apply_visibility();
        view_->Reload();
        focus();
    } else {
        later([this, alive = alive_] {
            if (*alive) recreate();
        });
    }
}

void WebView::apply_visibility() {
    if (controller_) controller_->put_IsVisible(shown_ && !notice_shown() ? TRUE : FALSE);
}

void WebView::moved() {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void WebView::set_shown(bool shown) {
    shown_ = shown;
    apply_visibility();
}

std::string WebView::current_address() const {
    LPWSTR uri = nullptr;
    if (!view_ || FAILED(view_->get_Source(&uri))) return {};
    return narrow(take_co_string(uri));
}

void WebView::run_script(const std::string& script) {
    if (!view_) return;
    const std::wstring text = widen(script);
    view_->ExecuteScript(text.c_str(), nullptr);
}

void WebView::fit() {
    if (notice_) notice_->fit();
    if (!controller_) return;
    RECT bounds{};
    GetClientRect(window_, &bounds);
    // Below the bar over a page that does not answer, while it shows.
    if (stall_bar_) {
        stall_bar_->fit();
        bounds.top += stall_bar_->height();
    }
    controller_->put_Bounds(bounds);
}

void WebView::focus() {
    if (notice_shown()) {
        notice_->focus();
    } else if (controller_) {
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

void WebView::dispatch_event(std::string_view event, const nlohmann::json& detail) {
    if (!bridge_) return;
    if (auto script = bridge_->event_script(event, detail, current_address())) run_script(*script);
}

}  // namespace ravelin::webview2
