/*
 * Runs the program's single GTK window around a WebKit web view, serves embedded files to it over
 * custom URI schemes and carries calls and events between page and program. A page call arrives as
 * a script message, has its seal and command checked, and is either handled here (event listeners)
 * or passed to the command handler, whose answer returns through the GTK idle queue. Events go the
 * other way, as script run in the page for its registered listeners. Creation, window building and
 * the main loop belong on one thread; other threads get in through run_on_gtk.
 */
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "shell/answer_store.hpp"
#include "shell/asset_server.hpp"
#include "shell/desktop.hpp"
#include "shell/drop_paths.hpp"
#include "shell/ipc_seal.hpp"
#include "shell/web_policy.hpp"
#include "shell/window_icon.hpp"
#include "util/logging.hpp"
#include "util/product.hpp"

namespace velmor::shell {

namespace {

constexpr std::string_view log_target = "velmor::shell";
// Repeated as the detail of the script-message signal in build_window; the two must stay equal, or
// page messages reach no handler.
constexpr std::string_view message_handler_name = "velmor";
constexpr std::size_t max_argument_bytes = 64u << 20;
constexpr std::size_t max_e2e_script_bytes = 1u << 20;
// More listeners than a page ever needs; beyond this, listen calls are refused.
constexpr std::size_t max_listeners = 4096;

// Drop events sent to the page while files are dragged over the window.
constexpr std::string_view drag_enter_event = "velmor://drag-enter";
constexpr std::string_view drag_over_event = "velmor://drag-over";
constexpr std::string_view drag_drop_event = "velmor://drag-drop";
constexpr std::string_view drag_leave_event = "velmor://drag-leave";

std::string host_of(std::string_view uri) {
  const auto start = uri.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = uri.substr(start + 3);
  rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  return std::string(rest);
}

class GtkShell;

// GTK works in logical pixels, while the sizes and positions that cross this interface are
// physical ones. Values are therefore multiplied by the integer scale factor on the way out and
// divided by it on the way in.
class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(std::string label, GtkWindow* window) : label_(std::move(label)), window_(window) {}

  std::string_view label() const override { return label_; }

  std::optional<MonitorRect> current_monitor() const override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (display == nullptr) return std::nullopt;
    // A window that has not been shown has no GdkWindow yet; realizing creates it, so the monitor
    // can be asked for before show.
    gtk_widget_realize(GTK_WIDGET(window_));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    // A monitor of 1920 x 1080 logical pixels at scale 2 is reported as 3840 x 2160.
    return MonitorRect{area.x * scale, area.y * scale, static_cast<std::uint32_t>(std::max(0, area.width) * scale),
                       static_cast<std::uint32_t>(std::max(0, area.height) * scale)};
  }

  bool request_size(std::uint32_t width, std::uint32_t height) override {
    const auto scale = static_cast<std::uint32_t>(scale_factor());
    // Division rounds down, so 2401 at scale 2 asks for 1200. The clamp turns 0 into 1, since GTK
    // wants positive sizes, and the cap of 32768 keeps the cast to int in range.
    gtk_window_resize(window_, static_cast<int>(std::clamp<std::uint32_t>(width / scale, 1, 1u << 15)),
                      static_cast<int>(std::clamp<std::uint32_t>(height / scale, 1, 1u << 15)));
    return true;
  }

  bool request_position(std::int32_t x, std::int32_t y) override {
    const int scale = scale_factor();
    gtk_window_move(window_, x / scale, y / scale);
    return true;
  }

  bool show() override {
    gtk_widget_show_all(GTK_WIDGET(window_));
    return true;
  }

  int scale_factor() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }
  GtkWindow* gtk() const { return window_; }

 private:
  std::string label_;
  GtkWindow* window_;
};

// Runs `fn` on the GTK thread from any thread, through the default main context's idle queue (not
// g_main_context_invoke, which would run it in place while the loop is not yet running).
void run_on_gtk(std::function<void()> fn) {
  // The idle source carries the function as a raw pointer, so it lives on the heap until the
  // source's destroy callback deletes it, after its one run or when the source is dropped without
  // running.
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Holds the state of the window and its page. The GTK and WebKit callbacks get the shell back from
// their data pointer and queued functions capture it, so it has to outlive the work of the main
// loop.
class GtkShell final : public Shell {
 public:
  // The constructing thread is remembered as the GTK thread for the platform's thread test, so the
  // shell has to be created on the thread that later calls run.
  explicit GtkShell(IpcSealKey key) : key_(std::move(key)), gtk_thread_(std::this_thread::get_id()) {}

  // Has to run before build_window, which creates the web view on this context.
  bool init_web_context() {
    // Nothing of the web view's data is kept on disk.
    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context_, std::string(app_scheme).c_str(), &GtkShell::serve_app, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(context_, std::string(isolation_scheme).c_str(),
                                           &GtkShell::serve_isolation, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Marked secure so that WebKit does not treat the custom schemes as insecure content. The app
    // and answer schemes also take part in CORS; the isolation scheme is left out of that.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(isolation_scheme).c_str());
    webkit_web_context_register_uri_scheme(context_, std::string(ipc_scheme).c_str(), &GtkShell::serve_answer, this,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(ipc_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(ipc_scheme).c_str());
    return true;
  }

  // Built at the first call and shared afterwards. The hooks keep a raw pointer to the shell, so
  // the platform must not use them once the shell is gone.
  std::shared_ptr<api::Platform> platform() override {
    if (!platform_) platform_ = make_desktop_platform(DesktopHooks{
        [this](std::string_view event, std::string payload) { emit_to_page(event, std::move(payload)); },
        [this](std::string title) {
          run_on_gtk([this, title = std::move(title)] {
            if (window_) gtk_window_set_title(window_->gtk(), title.c_str());
          });
        },
        [this]() -> void* { return window_ ? window_->gtk() : nullptr; },
        [this]() { return std::this_thread::get_id() == gtk_thread_; },
        [](std::function<void()> fn) { run_on_gtk(std::move(fn)); }});
    return platform_;
  }

  void set_command_handler(std::function<bool(PageCall&)> handler) override { command_handler_ = std::move(handler); }
  void set_window_event_hook(std::function<void(const WindowEvent&)> hook) override { window_hook_ = std::move(hook); }

  Window* window(std::string_view label) override {
    return window_ && window_->label() == label ? window_.get() : nullptr;
  }

  std::expected<Window*, std::string> build_window(const WindowOptions& options) override {
    if (window_) return std::unexpected(std::string("a window is already built"));
    // Stored before the load at the end, because on_decide_policy asks it about that first
    // navigation and, without it, refuses everything but the isolation page.
    navigation_handler_ = options.navigation_handler;

    content_manager_ = webkit_user_content_manager_new();
    // Connected before the handler is registered, so that no message can arrive while nothing
    // listens. The detail after "::" selects messages by handler name.
    g_signal_connect(content_manager_, "script-message-with-reply-received::velmor",
                     G_CALLBACK(&GtkShell::on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content_manager_, std::string(message_handler_name).c_str(), nullptr))
      return std::unexpected(std::string("cannot register the page's message handler"));
    auto bridge = decompress(page_bridge_file());
    if (!bridge) return std::unexpected(std::string("the embedded page bridge is damaged"));
    // Document start puts the bridge in place before the page's own scripts run. The top frame
    // limit keeps it out of embedded frames such as the isolation frame.
    WebKitUserScript* script = webkit_user_script_new(bridge->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content_manager_, "settings", settings, nullptr));
    g_object_unref(settings);
    if (view_ == nullptr) return std::unexpected(std::string("cannot create the web view"));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                           WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    connect_drops();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return std::unexpected(std::string("cannot create the window"));
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_window_set_role(GTK_WINDOW(window), options.label.c_str());
    const auto& icon = window_icon_rgba();
    // The pixbuf points at the icon's bytes without copying them, so they have to stay in place
    // while the window uses the icon. A pixel takes 4 bytes, RGBA, hence rows of window_icon_size
    // * 4 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, window_icon_size,
                                                 window_icon_size, window_icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    g_signal_connect(window, "configure-event", G_CALLBACK(&GtkShell::on_configure), this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    // Set before show, because on_configure ignores events while there is no window handle.
    window_ = std::make_unique<GtkWindowHandle>(options.label, GTK_WINDOW(window));
    if (options.visible) window_->show();
    webkit_web_view_load_uri(view_, options.url.c_str());
    return window_.get();
  }

  int run(std::function<std::expected<void, std::string>(Shell&)> setup) override {
    setup_ = std::move(setup);
    // Setup waits in the idle queue until gtk_main is running. Called directly before it, the
    // gtk_main_quit of a failed setup would have no loop to end, and the program would go on
    // without its window.
    run_on_gtk([this] {
      if (auto result = setup_(*this); !result) {
        std::fprintf(stderr, "velmor: the main window cannot be set up: %s\n", result.error().c_str());
        exit_status_ = 1;
        gtk_main_quit();
      }
    });
    gtk_main();
    return exit_status_;
  }

 private:
  // ---- serving the embedded files ----

  static void finish(WebKitURISchemeRequest* request, std::expected<AssetResponse, AssetError> response,
                     std::initializer_list<std::pair<const char*, const char*>> more_headers = {}) {
    if (!response) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gsize size = response->body.size();
    auto* body = new std::string(std::move(response->body));
    GInputStream* stream = g_memory_input_stream_new_from_data(
        body->data(), static_cast<gssize>(size), [](gpointer) {});
    // The stream reads straight from the string, and WebKit may do so after this function has
    // returned. The string is therefore attached to the stream object and deleted together with
    // it, while the stream's own free function does nothing.
    g_object_set_data_full(G_OBJECT(stream), "velmor-body", body, [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(reply, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (!response->content_security_policy.empty())
      soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy.c_str());
    for (const auto& [name, value] : more_headers) soup_message_headers_append(headers, name, value);
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
  }

  static void serve_app(WebKitURISchemeRequest* request, gpointer) {
    if (host_of(webkit_uri_scheme_request_get_uri(request)) != app_host) {
      finish(request, std::unexpected(AssetError::NotFound));
      return;
    }
    finish(request, serve_page_file(webkit_uri_scheme_request_get_path(request)));
  }

  static void serve_isolation(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (host_of(webkit_uri_scheme_request_get_uri(request)) != "localhost") {
      finish(request, std::unexpected(AssetError::NotFound));
      return;
    }
    // The key handed over is the one that on_script_message verifies with, so seals made in the
    // isolation frame match.
    finish(request, serve_isolation_file(webkit_uri_scheme_request_get_path(request), self->key_.base64()));
  }

  // A large answer kept for the page (AnswerStore): served once, to the page's own web view only.
  static void serve_answer(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const auto token = AnswerStore::token_of_path(webkit_uri_scheme_request_get_path(request));
    std::optional<std::string> text;
    // The answer is taken after the view, method, host and token have passed, so a refused request
    // does not use up the stored text.
    if (webkit_uri_scheme_request_get_web_view(request) == self->view_ && method != nullptr &&
        std::string_view(method) == "GET" && host_of(webkit_uri_scheme_request_get_uri(request)) == "localhost" && token)
      text = self->answers_.take(*token);
    if (!text) {
      finish(request, std::unexpected(AssetError::NotFound));
      return;
    }
    const std::string origin(app_origin);
    // The page's origin has another scheme than the answer, so its fetch is cross-origin and needs
    // the allow header. no-store keeps the answer out of caches.
    finish(request, AssetResponse{std::move(*text), "application/json; charset=utf-8", ""},
           {{"Access-Control-Allow-Origin", origin.c_str()}, {"Cache-Control", "no-store"}});
  }

  // ---- page calls ----

  static std::optional<std::string> string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    if (value == nullptr) return std::nullopt;
    std::optional<std::string> out;
    // A missing property comes back as an undefined value and not as a null pointer, so the type
    // is tested. Nothing is converted: the number 5 gives nullopt, not "5".
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      out = text;
      g_free(text);
    }
    g_object_unref(value);
    return out;
  }

  static void reply_text(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  // A command's answer: as text, or when large as {answerToken} for the page to fetch the text with.
  void reply_answer(WebKitScriptMessageReply* reply, JSCContext* context, std::string text) {
    if (text.size() < AnswerStore::kFetchedAnswerBytes) {
      reply_text(reply, context, text);
      return;
    }
    const auto token = answers_.put(std::move(text));
    if (!token) {
      webkit_script_message_reply_return_error_message(reply, token.error().c_str());
      return;
    }
    JSCValue* value = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* token_value = jsc_value_new_string(context, token->c_str());
    jsc_value_object_set_property(value, "answerToken", token_value);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(token_value);
    g_object_unref(value);
  }

  void refuse(WebKitScriptMessageReply* reply, std::string_view why) {
    ++refused_calls_;
    VELMOR_LOG_EVENT(util::LogLevel::Warn, log_target, std::string_view("refused a page call"),
                     {{"reason", why}});
    webkit_script_message_reply_return_error_message(reply, "Unauthorized IPC");
  }

  // Takes a message through its checks in order: object, four string fields, seal, page address
  // and command, JSON. TRUE is returned on every path, as it tells WebKit that the reply is dealt
  // with here, now or later.
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!jsc_value_is_object(value)) {
      self->refuse(reply, "not an object");
      return TRUE;
    }
    const auto nonce = string_property(value, "nonce");
    const auto cmd = string_property(value, "cmd");
    const auto args = string_property(value, "args");
    const auto seal = string_property(value, "seal");
    // Presence is tested first, because the later terms dereference the fields. The size limits
    // come before verify, so an oversized nonce or argument text is not copied and hashed.
    if (!nonce || !cmd || !args || !seal || nonce->size() > 64 || args->size() > max_argument_bytes ||
        !self->key_.verify(IpcSealKey::sealed_text(*nonce, *cmd, *args), *seal)) {
      self->refuse(reply, "not sealed by the isolation frame");
      return TRUE;
    }
    const char* page_uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    // Looks at the address of the view's current document, anew for each call, because the view
    // may have navigated since the last one.
    const bool local = page_uri != nullptr && allow_navigation(page_uri);
    const auto command = admitted_command(*cmd);
    if (!command || !capability_admits({main_window_label, local, *cmd})) {
      self->refuse(reply, "command not admitted");
      return TRUE;
    }
    self->sealed_calls_[*cmd] += 1;
    // Exceptions are turned off: bad input gives a discarded value, so no parse exception passes
    // through the C code that called this function.
    nlohmann::json argument = nlohmann::json::parse(*args, nullptr, false);
    if (argument.is_discarded()) {
      webkit_script_message_reply_return_error_message(reply, "the arguments are not JSON");
      return TRUE;
    }
    JSCContext* context = jsc_value_get_context(value);
    switch (*command) {
      case AdmittedCommand::EventListen: {
        if (!argument.is_object() || !argument.contains("event") || !argument["event"].is_string() ||
            !argument.contains("handler") || !argument["handler"].is_number_unsigned() ||
            self->listeners_.size() >= max_listeners) {
          webkit_script_message_reply_return_error_message(reply, "invalid args for command `plugin:event|listen`");
          return TRUE;
        }
        // Ids start at 1, and the counter is not reset when a new document loads, so an id kept
        // from an earlier document cannot remove a newer listener.
        const std::uint64_t id = ++self->next_listener_id_;
        self->listeners_[id] = {argument["event"].get<std::string>(), argument["handler"].get<std::uint64_t>()};
        reply_text(reply, context, std::to_string(id));
        return TRUE;
      }
      case AdmittedCommand::EventUnlisten: {
        // An unknown or malformed id is no error; the answer is null either way.
        if (argument.is_object() && argument.contains("eventId") && argument["eventId"].is_number_unsigned())
          self->listeners_.erase(argument["eventId"].get<std::uint64_t>());
        reply_text(reply, context, "null");
        return TRUE;
      }
      case AdmittedCommand::GetWebPageState:
      case AdmittedCommand::DispatchWebPageAction:
        break;
    }
    // The answer can come after this callback has returned, so reply and context get references of
    // their own. They are released either after the answer is sent or, when no handler takes the
    // call, at the end of this function.
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    PageCall call{*cmd, std::move(argument), [self, reply, context](std::expected<std::string, std::string> result) {
                    // The handler may answer from another thread, but the reply is touched on the
                    // GTK thread alone. A second answer would release the references twice.
                    run_on_gtk([self, reply, context, result = std::move(result)]() mutable {
                      if (result) self->reply_answer(reply, context, std::move(*result));
                      else webkit_script_message_reply_return_error_message(reply, result.error().c_str());
                      webkit_script_message_reply_unref(reply);
                      g_object_unref(context);
                    });
                  }};
    // A handler that returns false must not use answer, before or later, because the reply is
    // finished and released right here.
    if (!self->command_handler_ || !self->command_handler_(call)) {
      webkit_script_message_reply_return_error_message(reply, "unknown command");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
    return TRUE;
  }

  // ---- events to the page ----

  void emit_to_page(std::string_view event, std::string payload) {
    // Other threads may call this, as the listener table is read in the queued function and not
    // before. The payload has to be JSON text already, since it goes into the script as it is; an
    // empty one becomes null.
    run_on_gtk([this, event = std::string(event), payload = std::move(payload)] {
      if (view_ == nullptr) return;
      // Collected into one list, so the page gets a single script however many listeners match:
      // handlers 3 and 7 give emit([3,7], ...).
      std::vector<std::uint64_t> handlers;
      for (const auto& [id, listener] : listeners_)
        if (listener.event == event) handlers.push_back(listener.handler);
      if (handlers.empty()) return;
      const std::string script = fmt::format("window.__VELMOR__ && window.__VELMOR__.emit({}, {}, {});",
                                             nlohmann::json(handlers).dump(), nlohmann::json(event).dump(),
                                             payload.empty() ? "null" : payload);
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  // ---- navigation ----

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view url = uri ? uri : "";
    // The isolation frame is the shell's own; every other navigation goes through the window's guard.
    const bool allowed = url == isolation_url || (self->navigation_handler_ && self->navigation_handler_(url));
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      ++self->refused_navigations_;
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // A new document has no listeners yet.
    if (event == WEBKIT_LOAD_COMMITTED) self->listeners_.clear();
    if (event == WEBKIT_LOAD_FINISHED) self->start_e2e_script();
  }

  // ---- window events ----

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // Events can come before a hook is set. FALSE, here and below, lets GTK go on with its own
    // handling of the event, which the layout of the window's content depends on.
    if (!self->window_ || !self->window_hook_) return FALSE;
    const int scale = self->window_->scale_factor();
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(self->window_->gtk(), &width, &height);
    gtk_window_get_position(self->window_->gtk(), &x, &y);
    // GTK sends the same event for a move and a resize, so the last values decide which to report,
    // or both. The comparison is in logical pixels, the report in physical ones: 1200 x 800 at
    // scale 2 goes out as 2400 x 1600.
    if (width != self->last_width_ || height != self->last_height_) {
      self->last_width_ = width;
      self->last_height_ = height;
      self->window_hook_(WindowEvent{WindowEvent::Kind::Resized, static_cast<std::uint32_t>(std::max(0, width) * scale),
                                     static_cast<std::uint32_t>(std::max(0, height) * scale), 0, 0});
    }
    if (x != self->last_x_ || y != self->last_y_) {
      self->last_x_ = x;
      self->last_y_ = y;
      self->window_hook_(WindowEvent{WindowEvent::Kind::Moved, 0, 0, x * scale, y * scale});
    }
    return FALSE;
  }

  // ---- file drops ----

  static bool offers_uri_list(GdkDragContext* context) {
    for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
      gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(item->data));
      const bool match = g_strcmp0(name, "text/uri-list") == 0;
      g_free(name);
      if (match) return true;
    }
    return false;
  }

  // The doubled braces are fmt's escape for literal ones: 10 and 20 give {"x":10,"y":20}. The
  // numbers are the widget's logical pixels, not multiplied by the scale factor.
  static std::string position_json(int x, int y) { return fmt::format("{{\"x\":{},\"y\":{}}}", x, y); }

  // Handles file drops on the web view itself. Motion reports the position, drop asks for the file
  // list, and the list arrives later in drag-data-received, which sends the paths to the page.
  // Drags that do not offer text/uri-list are left to the web view's own handling.
  void connect_drops() {
    g_signal_connect(view_, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkShell*>(data);
                       if (!offers_uri_list(context)) return FALSE;
                       // GTK has no separate enter signal, so the first motion stands for it. The
                       // path list is empty because the files are not asked for before the drop.
                       if (!self->dragging_) {
                         self->dragging_ = true;
                         self->emit_to_page(drag_enter_event, fmt::format("{{\"paths\":[],\"position\":{}}}", position_json(x, y)));
                       }
                       self->emit_to_page(drag_over_event, fmt::format("{{\"position\":{}}}", position_json(x, y)));
                       gdk_drag_status(context, GDK_ACTION_COPY, time);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, guint, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       if (!offers_uri_list(context) || !self->dragging_) return;
                       self->dragging_ = false;
                       if (!self->dropping_) self->emit_to_page(drag_leave_event, "null");
                     }),
                     this);
    g_signal_connect(view_, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkShell*>(data);
                       if (!offers_uri_list(context)) return FALSE;
                       // Marks the data that follows as belonging to this drop. The position is
                       // stored because the page's drop event is sent from the data signal, which
                       // ignores its own coordinates.
                       self->dropping_ = true;
                       self->drop_x_ = x;
                       self->drop_y_ = y;
                       gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(view_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       // Data that no drop here has asked for is left to the web view's own
                       // handler.
                       if (!self->dropping_) return;
                       self->dropping_ = false;
                       self->dragging_ = false;
                       nlohmann::json paths = nlohmann::json::array();
                       if (gchar** uris = gtk_selection_data_get_uris(selection)) {
                         for (auto& path : dropped_paths(uris)) paths.push_back(std::move(path));
                         g_strfreev(uris);
                       }
                       // Reports success without deletion: the drop is a copy, so the source keeps
                       // its files.
                       gtk_drag_finish(context, TRUE, FALSE, time);
                       // Keeps the web view's own handler, which would run after this one, from
                       // handling the same data again.
                       g_signal_stop_emission_by_name(widget, "drag-data-received");
                       self->emit_to_page(drag_drop_event, fmt::format("{{\"paths\":{},\"position\":{}}}", paths.dump(),
                                                                       position_json(self->drop_x_, self->drop_y_)));
                     }),
                     this);
  }

  // ---- the end-to-end test hook (off unless VELMOR_E2E_SCRIPT names a file) ----

  void start_e2e_script() {
    const char* path = std::getenv("VELMOR_E2E_SCRIPT");
    // Called after every finished load, and a page can load more than once. The flag is set before
    // the file is read, so a failed read is not tried again.
    if (path == nullptr || e2e_started_) return;
    e2e_started_ = true;
    std::ifstream in(path, std::ios::binary);
    std::string body(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) body.clear();
    // An unreadable file, an empty one and one above 1,048,576 bytes end the same way, with status
    // 3.
    if (body.empty() || body.size() > max_e2e_script_bytes) {
      std::printf("E2E-ERROR cannot read the script\n");
      finish_e2e(3);
      return;
    }
    // The text runs as the body of an async function, so it can use await and hands over its
    // result with return. The callback comes when that function has settled; a script that throws
    // arrives as a null value with an error.
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, "velmor-e2e.js", nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<GtkShell*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
          int status = 0;
          if (value == nullptr) {
            std::printf("E2E-ERROR %s\n", error ? error->message : "unknown");
            if (error) g_error_free(error);
            status = 3;
          } else {
            char* json = jsc_value_to_json(value, 0);
            std::printf("E2E-RESULT %s\n", json ? json : "null");
            g_free(json);
            g_object_unref(value);
          }
          self->snapshot_then_finish(status);
        },
        this);
  }

  void snapshot_then_finish(int status) {
    e2e_status_ = status;
    const char* path = std::getenv("VELMOR_E2E_SNAPSHOT");
    if (path == nullptr) {
      finish_e2e(status);
      return;
    }
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<GtkShell*>(data);
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
          int status = self->e2e_status_;
          // A snapshot that fails replaces the script's status with 3, even if the script itself
          // succeeded. The null test comes first, so cairo is not given a missing surface.
          if (surface == nullptr || cairo_surface_write_to_png(surface, std::getenv("VELMOR_E2E_SNAPSHOT")) != CAIRO_STATUS_SUCCESS) {
            std::printf("E2E-ERROR cannot write the snapshot\n");
            status = 3;
          }
          if (surface) cairo_surface_destroy(surface);
          self->finish_e2e(status);
        },
        this);
  }

  // Ends a test run: prints the window title and the call counts, flushes them and leaves the main
  // loop, so that run returns the status.
  void finish_e2e(int status) {
    std::printf("E2E-TITLE %s\n", window_ ? gtk_window_get_title(window_->gtk()) : "");
    nlohmann::json calls = nlohmann::json::object();
    for (const auto& [name, count] : sealed_calls_) calls[name] = count;
    std::printf("E2E-IPC %s\n", nlohmann::json{{"sealed", calls}, {"refused", refused_calls_},
                                               {"refusedNavigations", refused_navigations_}}
                                    .dump()
                                    .c_str());
    std::fflush(stdout);
    exit_status_ = status;
    gtk_main_quit();
  }

  // The handler is the page's own number for its callback; emit_to_page sends it back so that the
  // bridge can find the callback.
  struct Listener {
    std::string event;
    std::uint64_t handler;
  };

  IpcSealKey key_;
  AnswerStore answers_;  // used on the GTK thread only
  std::thread::id gtk_thread_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkWindowHandle> window_;
  std::shared_ptr<api::Platform> platform_;
  std::function<bool(PageCall&)> command_handler_;
  std::function<void(const WindowEvent&)> window_hook_;
  std::function<bool(std::string_view)> navigation_handler_;
  std::function<std::expected<void, std::string>(Shell&)> setup_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_listener_id_ = 0;
  std::map<std::string, std::uint64_t> sealed_calls_;
  std::uint64_t refused_calls_ = 0;
  std::uint64_t refused_navigations_ = 0;
  int last_width_ = -1, last_height_ = -1, last_x_ = INT32_MIN, last_y_ = INT32_MIN;
  // dragging_ holds from the first motion until leave or the dropped data; dropping_ holds from
  // the drop until its data has arrived.
  bool dragging_ = false, dropping_ = false;
  int drop_x_ = 0, drop_y_ = 0;
  bool e2e_started_ = false;
  int e2e_status_ = 0;
  int exit_status_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> Shell::create() {
  auto key = IpcSealKey::generate();
  if (!key) return std::unexpected(key.error());
  // Set before GTK starts, because GDK takes the window class from the program name at that point.
  g_set_prgname(std::string(util::application_identifier).c_str());
  g_set_application_name(std::string(util::product_name).c_str());
  // Unlike gtk_init, which would end the program, this returns false when no display can be
  // opened, so the caller gets an error text.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open a display for the window"));
  auto shell = std::make_unique<GtkShell>(std::move(*key));
  shell->init_web_context();
  return shell;
}

}  // namespace velmor::shell
