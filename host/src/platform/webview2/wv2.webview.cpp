/*
 * Keeps a WebView2 view running in a host window: makes the environment and controller, sets the
 * view up, and replaces or covers it when something fails. The decisions lie in life_: callbacks,
 * timers and public calls become Arrivals, feed() queues them, life_ turns each into actions and
 * run() carries these out. A step that fails comes back through the same queue as an event.
 * Generation numbers tell the answers and handlers of an earlier attempt from those of the present
 * one, and alive_ stops callbacks that come after destruction. The timer window must exist before
 * begin() runs.
 */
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

using Kind = browser::ViewEvent::Kind;
using Act = browser::ViewAction::Kind;
using browser::Generation;

constexpr wchar_t kTimerClass[] = L"RavelinWebViewTimers";
// Controllers put aside by close_view are closed from the loop, after WebView2's event has returned.
constexpr UINT kCloseRetired = WM_APP + 3;
// A timer's id carries its generation and its kind.
constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT_PTR kDeadlineTimer = 2;
// The factor between generations in a timer id. Each kind above must stay below it, or its timers
// would be read as those of another generation.
constexpr UINT_PTR kTimerKinds = 4;

// The same code for which creation_failure gives its "not installed" text; the two tests must stay
// in step, since failed_step sets both the flag and the text.
bool runtime_missing(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

// The index page is addressed by the bare origin: "index.html" gives the origin and "/", while
// "help.html" gives the origin and "/help.html".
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

// The time is taken when the event is raised, so an event that waits in the queue keeps its own
// time and not that of its handling.
browser::ViewEvent event_of(Kind kind, Generation generation) {
    browser::ViewEvent event;
    event.kind = kind;
    event.generation = generation;
    event.now = browser::ViewLife::Clock::now();
    return event;
}

// A message-only window (HWND_MESSAGE) is never visible and gets no broadcasts; it is there to
// receive timers and the posted close on this thread.
HWND make_timer_window(WNDPROC proc, void* owner) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kTimerClass;
    window_class.lpfnWndProc = proc;
    // A second WebView in the same process finds the class already registered and uses it as it
    // is.
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    HWND window = CreateWindowExW(0, kTimerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
    // The owner is stored only now, so messages sent during CreateWindowExW find none and get the
    // default handling in timer_proc.
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return window;
}

}  // namespace

bool refuses_address(std::string_view uri) { return scheme_of(uri) == "file"; }

// `setup` has been moved from by the time life_ is built, so its limits are read from setup_.
// Members are initialised in the order of their declaration, which means setup_ must be declared
// before life_.
WebView::WebView(WebViewSetup setup)
    : setup_(std::move(setup)),
      page_origin_(pages::kHttpsPageOrigin),
      life_(browser::ViewTiming{.retry_budget = setup_.creation_retry,
                                .retry_pause = setup_.retry_pause,
                                .step_limit = setup_.step_limit},
            browser::CrashLoop(3, std::chrono::seconds(10), setup_.stall_times)) {}

// The order matters: close() still runs through the machine with everything in place, then the
// flag turns away late WebView2 callbacks, and only then does the window go.
WebView::~WebView() {
    close();
    *alive_ = false;
    if (timers_ != nullptr) {
        // DestroyWindow sends messages to timer_proc; with the owner cleared they no longer reach
        // this half-destroyed object.
        SetWindowLongPtrW(timers_, GWLP_USERDATA, 0);
        DestroyWindow(timers_);  // its timers and the posted close go with it
    }
    // The posted kCloseRetired is lost with the window, so controllers still waiting for it are
    // closed directly.
    close_retired();
}

// setup.create_environment is read before `setup` is moved away. A caller that supplies its own
// function needs no loader DLL; otherwise a loader that fails ends the call before any view
// exists.
Result<std::unique_ptr<WebView>> WebView::create(WebViewSetup setup) {
    CreateEnvironment create_environment = setup.create_environment;
    if (create_environment == nullptr) {
        auto loaded = load_environment_factory();
        if (!loaded) return fail(loaded.error());
        create_environment = loaded->create;
    }
    std::unique_ptr<WebView> view(new WebView(std::move(setup)));
    view->create_environment_ = create_environment;
    // Made before begin(), because the first actions may set timers and set_timer does nothing
    // without this window.
    view->timers_ = make_timer_window(&WebView::timer_proc, view.get());
    if (view->timers_ == nullptr) {
        return fail("the web view's timer window could not be created: " +
                    hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    }
    view->begin();
    return view;
}

void WebView::begin() {
    Arrival none{.event = event_of(Kind::window_ready, 0), .environment = {}, .controller = {}};
    feeding_ = true;
    // With feeding_ held, an event raised by one of these actions is queued and not handled in the
    // middle of the loop.
    for (const auto& action : life_.start(none.event.now)) run(action, none);
    feeding_ = false;
    // Whatever the first actions raised at once (a refusal by the loader) is handled now.
    if (!queue_.empty()) {
        Arrival next = std::move(queue_.front());
        queue_.pop_front();
        feed(std::move(next));
    }
}

// The first window counts and stays: null and later calls are ignored. The environment can be
// under way before this call, but create_controller needs the window. Generation 0 is passed
// because the event belongs to no attempt.
void WebView::set_window(HWND window) {
    if (window_ != nullptr || window == nullptr) return;
    window_ = window;
    feed(Kind::window_ready, 0);
}

// Closing is an event like the others, so it waits its turn when called from within an action. The
// destructor calls it as well, so the machine can be told twice.
void WebView::close(bool session_ends) { feed(session_ends ? Kind::end_session : Kind::close, 0); }

void WebView::feed(Kind kind, Generation generation) {
    feed(Arrival{.event = event_of(kind, generation), .environment = {}, .controller = {}});
}

// One event at a time: an event raised while the actions of another run (a call that fails at once)
// waits its turn, so the machine never sees them interleaved.
void WebView::feed(Arrival arrival) {
    queue_.push_back(std::move(arrival));
    // A nested call only queues its event and returns; the outer loop handles it once the present
    // actions are done. Code that follows feed() or failed_step() inside an action therefore runs
    // before the machine has reacted.
    if (feeding_) return;
    feeding_ = true;
    while (!queue_.empty()) {
        Arrival next = std::move(queue_.front());
        queue_.pop_front();
        const auto actions = life_.handle(next.event);
        // The arrival goes along with its actions, so that attach or discard_controller can take
        // the controller this very event brought.
        for (const auto& action : actions) run(action, next);
    }
    feeding_ = false;
}

// Turns a failed step into an event. `missing` marks the absent runtime for the machine, and
// `cause` is the readable text. Callers pass E_POINTER where a call reported success but gave no
// object, so that hr is a failure here.
void WebView::failed_step(Kind kind, Generation generation, std::string_view step, HRESULT hr) {
    Arrival arrival{.event = event_of(kind, generation), .environment = {}, .controller = {}};
    arrival.event.missing = runtime_missing(hr);
    arrival.event.cause = creation_failure(step, hr);
    feed(std::move(arrival));
}

// Only attach and discard_controller use the arrival; the other actions work on the members. An
// action may raise further events, but these wait in the queue until the whole list has run.
void WebView::run(const browser::ViewAction& action, Arrival& arrival) {
    switch (action.kind) {
        case Act::create_environment:
            create_environment(action.generation);
            return;
        case Act::create_controller:
            create_controller(action.generation);
            return;
        case Act::attach:
            attach(action.generation, arrival);
            return;
        case Act::navigate_start:
            navigate_start();
            return;
        case Act::reveal:
            reveal();
            return;
        case Act::reload:
            if (view_) view_->Reload();
            return;
        case Act::show_notice:
            show_notice(win32::kCrashHeadline);
            return;
        case Act::show_stall_bar:
            show_stall_bar();
            return;
        case Act::hide_notice:
            if (notice_) notice_->hide();
            // The controller was hidden while the notice stood over it, so it has to be shown
            // again once the notice is gone.
            apply_visibility();
            return;
        case Act::close_view:
            close_view();
            return;
        case Act::discard_controller:
            // Made for an attempt that is over: closed at once, so that no page window stays behind.
            if (arrival.controller) arrival.controller->Close();
            arrival.controller.reset();
            return;
        case Act::set_retry_timer:
            set_timer(Kind::retry_timer, action.generation, action.delay);
            return;
        case Act::set_deadline_timer:
            set_timer(Kind::deadline_timer, action.generation, action.delay);
            return;
        case Act::report_fatal:
            log::write("the web view could not be made: ", action.text);
            if (setup_.failed) setup_.failed(action.text);
            return;
        case Act::log:
            log::write(action.text);
            return;
    }
}

void WebView::create_environment(Generation generation) {
    ++creations_;
    const EnvironmentSettings settings =
        environment_settings(setup_.local_app_data, setup_.settings->identifier, user_ui_language());
    Com<EnvironmentOptions> options = make_object<EnvironmentOptions>(
        settings.browser_arguments, settings.language, RAVELIN_WV2_TARGET_VERSION);
    const std::wstring folder = settings.data_folder ? settings.data_folder->wstring() : std::wstring();
    // The answer can come after this object is gone. The lambda carries alive_ itself and must
    // test it before it touches any member through `this`. The generation is captured by value, so
    // a late answer still names the attempt it was made for.
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this, alive = alive_, generation](HRESULT hr, ICoreWebView2Environment* created) -> HRESULT {
            if (!*alive) return S_OK;
            if (FAILED(hr) || created == nullptr) {
                failed_step(Kind::environment_failed, generation, "creating the WebView2 environment",
                            FAILED(hr) ? hr : E_POINTER);
                return S_OK;
            }
            // Kept only for the attempt that is still waiting for it.
            if (generation == life_.generation() && !environment_ &&
                life_.phase() == browser::ViewPhase::creating_environment) {
                environment_ = Com<ICoreWebView2Environment>::share(created);
            }
            // Fed also when the environment was not kept: the machine sees the answer with its
            // generation and decides what it means.
            feed(Kind::environment_created, generation);
            return S_OK;
        });
    // A null first argument means the installed runtime, and a null folder the web view's default
    // data folder. A failure returned here takes the same path as one reported to the handler.
    const HRESULT hr =
        create_environment_(nullptr, folder.empty() ? nullptr : folder.c_str(), options.get(), handler.get());
    if (FAILED(hr))
        failed_step(Kind::environment_failed, generation, "creating the WebView2 environment", hr);
}

// Needs both the environment and the window. If either is lacking, the attempt fails through the
// queue like a refused call, so the machine is not left waiting for an answer.
void WebView::create_controller(Generation generation) {
    if (!environment_ || window_ == nullptr) {
        failed_step(Kind::controller_failed, generation, "creating the WebView2 controller", E_POINTER);
        return;
    }
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this, alive = alive_, generation](HRESULT hr, ICoreWebView2Controller* created) -> HRESULT {
            if (!*alive) {
                // The window is gone: the late controller is closed, nothing else is touched.
                if (SUCCEEDED(hr) && created != nullptr) created->Close();
                return S_OK;
            }
            if (FAILED(hr) || created == nullptr) {
                failed_step(Kind::controller_failed, generation, "creating the WebView2 controller",
                            FAILED(hr) ? hr : E_POINTER);
                return S_OK;
            }
            // The controller travels in the arrival and is not stored yet. Only attach moves it
            // into controller_, and discard_controller closes it, so one that comes late cannot
            // replace the controller in use.
            feed(Arrival{.event = event_of(Kind::controller_created, generation),
                         .environment = {},
                         .controller = Com<ICoreWebView2Controller>::share(created)});
            return S_OK;
        });
    const HRESULT hr = environment_->CreateCoreWebView2Controller(window_, handler.get());
    if (FAILED(hr)) failed_step(Kind::controller_failed, generation, "creating the WebView2 controller", hr);
}

// The view's settings, handlers and page script; ready once WebView2 confirms the script.
void WebView::attach(Generation generation, Arrival& arrival) {
    // From here on current() accepts handlers of this generation and turns away those of an
    // earlier view, so both members are set before any handler is added.
    controller_ = std::move(arrival.controller);
    view_generation_ = generation;
    if (!controller_) {
        failed_step(Kind::attach_failed, generation, "reaching the web view", E_POINTER);
        return;
    }
    // Success is not enough: a call that gives no view counts as a failure too, and then E_POINTER
    // stands in for the success code.
    if (HRESULT hr = controller_->get_CoreWebView2(view_.put()); FAILED(hr) || !view_) {
        failed_step(Kind::attach_failed, generation, "reaching the web view", FAILED(hr) ? hr : E_POINTER);
        return;
    }
    // add_handlers has already fed attach_failed wherever it returns a failure; feeding it here as
    // well would report one failure twice.
    if (HRESULT hr = add_handlers(generation); FAILED(hr)) return;

    // The page script goes in before the first navigation, and WebView2 applies it from the next
    // document on only once it has confirmed it: the start page waits for that.
    const std::wstring script = widen(bridge::page_script(
        setup_.page_token, page_origin_, bridge::kMessageHandler, bridge::Transport::webview2));
    auto on_added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [this, alive = alive_, generation](HRESULT hr, LPCWSTR) -> HRESULT {
            if (!*alive) return S_OK;
            if (FAILED(hr)) {
                failed_step(Kind::attach_failed, generation, "adding the page script", hr);
            } else {
                // This event, and not the return of attach, says that the view is ready for its
                // first navigation.
                feed(Kind::attached, generation);
            }
            return S_OK;
        });
    if (HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), on_added.get()); FAILED(hr)) {
        failed_step(Kind::attach_failed, generation, "adding the page script", hr);
    }
}

// Whether a handler of the view made in `generation` still speaks for the view shown.
bool WebView::current(Generation generation) const { return view_ && generation == view_generation_; }

HRESULT WebView::add_handlers(Generation generation) {
    const settings::AppSettings& settings = *setup_.settings;
    // Each registration overwrites the token, as no handler is removed here. Handlers that outlive
    // their view are harmless by their own tests: alive for the object, current() or the event's
    // generation for the view.
    EventRegistrationToken token{};

    // First of all: a browser process that ends while the rest is set up must not leave a blank window.
    view_->add_ProcessFailed(make_handler<ICoreWebView2ProcessFailedEventHandler>(
                                 [this, alive = alive_, generation](
                                     ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                                     if (!*alive) return S_OK;
                                     // Starts as the gravest kind, so if the kind cannot be read
                                     // the failure is treated as the end of the browser process.
                                     COREWEBVIEW2_PROCESS_FAILED_KIND kind =
                                         COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
                                     args->get_ProcessFailedKind(&kind);
                                     engine_failed(generation, kind);
                                     return S_OK;
                                 })
                                 .get(),
                             &token);

    // Files dragged onto the window are neither opened nor handed to the page.
    if (auto controller4 = controller_.query<ICoreWebView2Controller4>())
        controller4->put_AllowExternalDrop(FALSE);

    // DevTools (F12, "Inspect") would reach the bridge and the stored access data on our pages:
    // development builds only. The context menu otherwise stays as it is (copy, paste, print).
    Com<ICoreWebView2Settings> view_settings;
    if (HRESULT hr = view_->get_Settings(view_settings.put()); FAILED(hr) || !view_settings) {
        failed_step(Kind::attach_failed, generation, "reaching the web view's settings",
                    FAILED(hr) ? hr : E_POINTER);
        // hr may be a success code when only the settings object is lacking; returning it would
        // let attach go on after a reported failure.
        return E_FAIL;
    }
    if (HRESULT hr = view_settings->put_AreDevToolsEnabled(settings.developer_tools ? TRUE : FALSE);
        FAILED(hr)) {
        failed_step(Kind::attach_failed, generation, "setting the developer tools", hr);
        return hr;
    }

    // Requests of the page origin are answered from the page table, on this thread.
    const std::wstring filter = widen(page_origin_) + L"/*";
    if (HRESULT hr =
            view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        FAILED(hr)) {
        failed_step(Kind::attach_failed, generation, "intercepting the page origin", hr);
        return hr;
    }
    // `settings` is captured by reference, so the object behind setup_.settings must stay in place
    // for as long as this handler can run.
    view_->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [this, alive = alive_, generation, &settings](
                ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                // The environment is needed to make the response, and close_view drops it; a
                // request that comes after that is left unanswered here.
                if (!*alive || !current(generation) || !environment_) return S_OK;
                return answer_page_request(environment_.get(), args, page_origin_, [&](std::string_view url) {
                    return pages::answer_request(url, settings.page_table, {page_origin_},
                                                 log::LineStream().flush());
                });
            })
            .get(),
        &token);

    // A new bridge for each view: its committed address starts empty, so nothing of the previous
    // view's page carries over to this one.
    bridge_ =
        std::make_unique<MessageBridge>(*setup_.commands, setup_.page_token, page_origin_, setup_.events);
    view_->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                                  [this, alive = alive_, generation](
                                      ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                                      // The bridge judges each message by this address together
                                      // with the one at the time of the message, so it must be
                                      // renewed for every document.
                                      if (*alive && current(generation) && bridge_)
                                          bridge_->committed(current_address());
                                      return S_OK;
                                  })
                                  .get(),
                              &token);
    view_->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [this, alive = alive_, generation](ICoreWebView2*,
                                               ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                if (!*alive || !current(generation) || !bridge_) return S_OK;
                // Nothing may unwind into WebView2.
                try {
                    // A call with an id gives a reply script, which runs in the top document;
                    // events and refused messages give nothing to run.
                    if (auto reply = bridge_->handle(args, current_address())) run_script(*reply);
                } catch (const std::exception& e) {
                    log::write("bridge message failed: ", e.what());
                }
                return S_OK;
            })
            .get(),
        &token);

    // This handler and the next capture nothing and work on the event's arguments alone, so they
    // need no alive or generation test.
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

    // WebView2 hands the top document's messages only to the view: the frames of our origin inside our
    // pages get the bridge under the same rule and token (as on the GTK layer).
    if (auto view4 = view_.query<ICoreWebView2_4>()) {
        // Reached only if the runtime offers this interface; without it the view works on, but the
        // frames get no bridge. Each frame needs its own message handler, so one is added as the
        // frame is created.
        view4->add_FrameCreated(make_handler<ICoreWebView2FrameCreatedEventHandler>(
                                    [this, alive = alive_, generation](
                                        ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
                                        if (!*alive || !current(generation)) return S_OK;
                                        Com<ICoreWebView2Frame> frame;
                                        if (SUCCEEDED(args->get_Frame(frame.put())) && frame)
                                            frame_created(frame.get(), generation);
                                        return S_OK;
                                    })
                                    .get(),
                                &token);
    }
    return S_OK;
}

// Called without a view, this does nothing. A refused navigation is logged and feeds no event to
// the machine.
void WebView::navigate_start() {
    if (!view_) return;
    const std::wstring start = widen(start_address(page_origin_, setup_.settings->window.start_page));
    if (HRESULT hr = view_->Navigate(start.c_str()); FAILED(hr))
        log::write("the start page could not be opened: ", hresult_text(hr));
}

// The view is ready (or our notice stands in its place): the first time, the window shows.
void WebView::reveal() {
    // Sized before it is made visible, so that the page does not appear with stale bounds.
    fit();
    apply_visibility();
    // Stays set for good, so a view made again after a crash does not call `shown` a second time.
    // show_notice uses the same flag: whichever comes first shows the window.
    if (!revealed_) {
        revealed_ = true;
        if (setup_.shown) setup_.shown();
    }
    // Focus moves only while our window is the active one; a view that becomes ready in the
    // background must not pull the keyboard focus.
    if (window_ != nullptr && GetActiveWindow() == window_) focus();
}

// Resetting bridge and view first makes current() false, so handlers of the old view that still
// fire do nothing. The environment goes too, and the next attempt makes a new one.
void WebView::close_view() {
    bridge_.reset();
    view_.reset();
    view_generation_ = 0;
    environment_.reset();
    if (controller_) {
        controller_->put_IsVisible(FALSE);
        // Hidden now but closed later, as this may run inside an event of the very controller;
        // until then retired_ keeps it alive.
        retired_.push_back(std::move(controller_));
        controller_.reset();
        // Without the timer window nothing is posted, and the controller waits in retired_ for the
        // destructor.
        if (timers_ != nullptr) PostMessageW(timers_, kCloseRetired, 0, 0);
    }
}

void WebView::close_retired() {
    // The list is taken over before the loop, so a controller retired while another is being
    // closed goes into the fresh list and does not disturb the iteration.
    auto retired = std::move(retired_);
    retired_.clear();
    for (auto& controller : retired) controller->Close();
}

void WebView::set_timer(Kind kind, Generation generation, std::chrono::milliseconds delay) {
    if (timers_ == nullptr) return;
    // Generation 3 gives 3 * 4 + 1 = 13 for its retry timer and 3 * 4 + 2 = 14 for its deadline,
    // so the two kinds and the timers of other attempts do not replace each other.
    const UINT_PTR id = static_cast<UINT_PTR>(generation) * kTimerKinds +
                        (kind == Kind::retry_timer ? kRetryTimer : kDeadlineTimer);
    // The same id again replaces the earlier timer: one deadline per attempt, measured from its last step.
    SetTimer(timers_, id, static_cast<UINT>(delay.count()), nullptr);
}

void WebView::timer_fired(UINT_PTR id) {
    // Windows timers repeat until they are killed, and this one is meant to fire once. The id then
    // splits back: 13 / 4 = 3 is the generation and 13 % 4 = 1 the retry kind. A timer left over
    // from an earlier attempt thus still names that attempt.
    KillTimer(timers_, id);
    const Generation generation = id / kTimerKinds;
    feed(id % kTimerKinds == kRetryTimer ? Kind::retry_timer : Kind::deadline_timer, generation);
}

LRESULT CALLBACK WebView::timer_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null while the window is being created and once the destructor has cleared it; such messages
    // go to DefWindowProcW.
    auto* self = reinterpret_cast<WebView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == WM_TIMER) {
        self->timer_fired(static_cast<UINT_PTR>(wparam));
        return 0;
    }
    if (self != nullptr && message == kCloseRetired) {
        self->close_retired();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void WebView::frame_created(ICoreWebView2Frame* frame, Generation generation) {
    auto frame2 = Com<ICoreWebView2Frame>::share(frame).query<ICoreWebView2Frame2>();
    // Messages from frames need this later interface; a runtime without it leaves the frame
    // without a bridge.
    if (!frame2) return;
    EventRegistrationToken token{};
    // A plain pointer on purpose: the frame holds its handler, so a handler with a counted
    // reference to the frame would keep both alive for ever. It is used only during an event of
    // that frame.
    ICoreWebView2Frame2* target = frame2.get();
    frame2->add_WebMessageReceived(
        make_handler<ICoreWebView2FrameWebMessageReceivedEventHandler>(
            [this, alive = alive_, target, generation](
                ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                // The sender's own address is checked too: a frame of another origin gets nothing.
                try {
                    if (!*alive || !current(generation) || !bridge_) return S_OK;
                    if (auto reply = bridge_->handle(args, current_address())) {
                        const std::wstring text = widen(*reply);
                        // The reply runs in the frame that asked; run_script would put it into the
                        // top document, where the caller is not waiting.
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

// Sorts WebView2's failure kinds into the three the machine knows: the page's renderer ended, it
// does not respond, or the whole browser process ended. Other kinds are logged and leave the view
// as it is.
void WebView::engine_failed(Generation generation, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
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
    // Logged before the event is fed, since its actions may close the view and the address would
    // then be empty.
    log::write("WebView2 process failure (kind ", static_cast<int>(kind), ") at ", current_address());
    Arrival arrival{.event = event_of(Kind::process_failed, generation), .environment = {}, .controller = {}};
    arrival.event.failure = failure;
    feed(std::move(arrival));
    // The bar follows the crash loop: a process that ended takes it away.
    if (stall_bar_) stall_bar_->update();
}

void WebView::show_stall_bar() {
    // Made at the first stall and then kept; without a window there is nothing to put it on, and
    // the call has no effect.
    if (!stall_bar_ && window_ != nullptr) {
        stall_bar_ = std::make_unique<win32::StallBar>(
            window_, life_.crashes(),
            [this] {
                // The retry reloads the view directly and feeds no event. The view is tested at
                // the time of the click, as it may have been closed since the bar was made.
                log::write("reloading after the user asked to try again");
                if (view_) view_->Reload();
            },
            [this] { fit(); });
    }
    if (stall_bar_) stall_bar_->update();
}

void WebView::show_notice(const std::string& headline) {
    // Made once and used again for later headlines. Its button feeds try_again, so the machine
    // decides how a new attempt starts.
    if (!notice_ && window_ != nullptr)
        notice_ = std::make_unique<win32::CrashNotice>(window_, [this] { feed(Kind::try_again, 0); });
    if (notice_) notice_->show(headline);
    // After show(), so that notice_shown() already counts and the page's controller is hidden
    // beneath the notice.
    apply_visibility();
    // A notice is something to see: the window shows, also when the page never was.
    if (!revealed_) {
        // Set before the callback, so that a reveal it might cause does not call `shown` again.
        revealed_ = true;
        if (setup_.shown) setup_.shown();
    }
    if (window_ != nullptr && GetActiveWindow() == window_) focus();
}

void WebView::apply_visibility() {
    // The page is visible only when the window is shown and no notice covers it. Each change to
    // either of the two has to be followed by this call.
    if (controller_) controller_->put_IsVisible(shown_ && !notice_shown() ? TRUE : FALSE);
}

void WebView::moved() {
    // WebView2 cannot see its parent window move by itself; without this call its own pop-ups and
    // dialogs would be placed by the old position.
    if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void WebView::set_shown(bool shown) {
    // Remembered even without a controller: reveal() applies it to one that is made later.
    shown_ = shown;
    apply_visibility();
}

// Empty when there is no view or the address cannot be read, so callers need no test of their own
// before asking.
std::string WebView::current_address() const {
    LPWSTR uri = nullptr;
    if (!view_ || FAILED(view_->get_Source(&uri))) return {};
    return narrow(take_co_string(uri));
}

void WebView::run_script(const std::string& script) {
    // The null handler below means that nobody learns the script's result or its failure.
    if (!view_) return;
    const std::wstring text = widen(script);
    view_->ExecuteScript(text.c_str(), nullptr);
}

void WebView::fit() {
    // Before the early return, because the notice can stand in the window when there is no
    // controller at all.
    if (notice_) notice_->fit();
    if (!controller_ || window_ == nullptr) return;
    RECT bounds{};
    GetClientRect(window_, &bounds);
    // Below the bar over a page that does not answer, while it shows.
    if (stall_bar_) {
        stall_bar_->fit();
        // In a client area 600 high, a bar of 40 moves the top edge to 40 and leaves 560 for the
        // page; the bottom edge stays.
        bounds.top += stall_bar_->height();
    }
    controller_->put_Bounds(bounds);
}

void WebView::focus() {
    // While the notice shows, the controller is hidden, so the keyboard belongs to the notice and
    // its button.
    if (notice_shown()) {
        notice_->focus();
    } else if (controller_) {
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

// There is no bridge before a view is attached or after close_view; an event sent then is dropped
// and not kept for the next page.
void WebView::dispatch_event(std::string_view event, const nlohmann::json& detail) {
    if (!bridge_) return;
    if (auto script = bridge_->event_script(event, detail, current_address())) run_script(*script);
}

}  // namespace ravelin::webview2
