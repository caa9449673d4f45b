/*
 * Shows web pages in GTK windows, one WebKit view per window, and answers what those pages ask
 * for. Page content comes through a custom URI scheme. A message from a page goes from receive()
 * to handle_message(), which either runs a platform operation here or hands the command to the
 * sink, and the reply returns as a script run in the page. Windows are kept in a map by label,
 * which is touched on the GTK thread alone; calls that may come from other threads reach it
 * through post() or run_on_gtk(). Entries leave the map through the GTK "destroy" signal, so a
 * window is closed by destroying its widget.
 */
#include "src/shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <vector>

#include "common/encoding/utf8.h"
#include "common/json/document.h"
#include "common/json/writer.h"
#include "src/lib/file_io.h"
#include "src/shell/bridge_protocol.h"
#include "src/shell/content_server.h"
#include "src/shell/icons.h"
#include "src/shell/permissions.h"

namespace quorvane::shell {

using nlohmann::json;

namespace {

// The name a page posts to under `window.webkit.messageHandlers`. Registration and the detail of
// the signal that receives the messages must both use it.
constexpr char kHandlerName[] = "quorvane";
// Used when a page asks for a window without a usable size, and for the extra windows of an
// automation session.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;

// Runs `fn` on the GTK thread, after what is already queued there, in the order posted.
void post(std::function<void()> fn) {
  // The callable lives on the heap until GLib drops the source, which happens right after its
  // single run because the callback returns G_SOURCE_REMOVE. The destroy notify also frees it if
  // the source is removed before it ever ran.
  auto* heap = new std::function<void()>(std::move(fn));
  // Sources of equal priority run in the order they were added, and that is what keeps events,
  // channel messages and replies in sequence. The usual idle priority is lower and would let them
  // wait behind redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Lets a captureless lambda, turned into a function pointer with `+`, be used as a signal handler.
// The cast drops the signature, so the compiler cannot check that the parameters fit the signal.
template <class F>
GCallback to_cb(F* fn) {
  return reinterpret_cast<GCallback>(fn);
}

// True for the thread that owns the default main context. The constructor acquires that context,
// so this already holds before gtk_main() runs.
bool on_gtk_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `fn` on the GTK thread and waits for its result.
template <class F>
auto run_on_gtk(F fn) -> decltype(fn()) {
  // On the GTK thread the call must be direct: waiting there for posted work would block the very
  // loop that has to run it.
  if (on_gtk_thread()) return fn();
  using R = decltype(fn());
  // Shared, because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post([promise, fn]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise->set_value();
    } else {
      promise->set_value(fn());
    }
  });
  // Blocks until the GTK loop reaches the posted work, so a caller must not hold a lock that the
  // GTK thread may need. Because the caller's frame waits here, `fn` may capture its locals by
  // reference.
  return future.get();
}

// A value of the wrong type counts as missing, so `{"title": 5}` gives the fallback just as `{}`
// does.
std::string text_arg(const json& args, const char* key, std::string fallback = "") {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Takes numbers from 1 to 100000 and cuts off fractions: 800.9 gives 800, while 0, -5 and 200000
// give the fallback. The range is tested on the double because converting one that does not fit an
// int is undefined.
int int_arg(const json& args, const char* key, int fallback) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return fallback;
  double v = it->get<double>();
  return v >= 1 && v <= 100000 ? static_cast<int>(v) : fallback;
}

bool bool_arg(const json& args, const char* key, bool fallback) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Malformed parts are left out rather than failing the call. With
// `[{"name":"Data","extensions":["csv",7]}, 3]` the result is one filter, "Data", with the single
// extension "csv".
std::vector<lib::FileFilter> filters_arg(const json& args) {
  std::vector<lib::FileFilter> out;
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return out;
  for (const json& f : *it) {
    if (!f.is_object()) continue;
    lib::FileFilter filter{text_arg(f, "name"), {}};
    if (auto e = f.find("extensions"); e != f.end() && e->is_array()) {
      for (const json& ext : *e) {
        if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<lib::FileFilter>& filters) {
  for (const lib::FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // "csv" becomes the pattern "*.csv", while "*" stays as it is so that names without a dot
      // match too. The joined string is a temporary that lives until the call ends, which is long
      // enough.
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is nothing to release
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Runs a file dialog to its end and frees it: the path chosen, if the user chose one.
std::optional<std::string> run_chooser(GtkFileChooserNative* dialog) {
  std::optional<std::string> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // GTK returns null when the choice has no local path; the result is then empty, as after a
    // cancel.
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      out = path;
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return out;
}

// Every window's icon, from the images carried in the program, small to large.
void set_window_icon() {
  GList* list = nullptr;
  for (const EmbeddedFile& image : icon_images()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool written = gdk_pixbuf_loader_write(loader, image.data, image.size, nullptr);
    // A loader must be closed before its last reference goes, also after a failed write, so this
    // is not skipped when `written` is false.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (written && closed) {
      // The loader owns the pixbuf it returns. The extra reference keeps the image alive once the
      // loader is released below.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  if (list) gtk_window_set_default_icon_list(list);
  // GTK keeps its own references to the icons, so the list and the references taken for it are
  // dropped here.
  g_list_free_full(list, g_object_unref);
}

}  // namespace

// One window: its GTK widgets and the state of the page it shows.
struct GtkShell::Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // True while the page that is loaded now is alive; replaced by every new page load, so
  // channels and replies of an older page stop at once.
  std::shared_ptr<std::atomic<bool>> page_alive = std::make_shared<std::atomic<bool>>(true);
  // Set by the page through `window.intercept_close` and cleared when another page commits, so a
  // new page does not inherit a wish it never made.
  bool intercept_close = false;
  // For a window fitted to the work area: its inner rectangle as last seen, kept when it closes.
  bool keeps_placement = false;
  std::optional<WindowRect> last_rect;
  // Events sent before the page has committed would run in the document being replaced and
  // be lost; they wait for the new page (a few hundred at most).
  bool committed = false;
  std::vector<std::string> held_events;
};

// What a signal handler needs to find its shell and window.
struct GtkShell::Bridge {
  GtkShell* shell;
  std::string label;
};

GtkShell::GtkShell(Options options) : options_(std::move(options)) {
  // This thread is the GTK thread from now on, also before the main loop first runs.
  g_main_context_acquire(g_main_context_default());
  set_window_icon();
  context_ = webkit_web_context_new();
  // Set on the context before any view exists, so the first page load already finds the scheme.
  // The handler receives the bare `this`.
  webkit_web_context_register_uri_scheme(
      context_, std::string(kContentScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkShell*>(self)->handle_scheme_request(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kContentScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kContentScheme).c_str());

  // The context allows automation here, and create_window() marks each view as controlled. The
  // driver asks for views through "create-web-view", connected when its session starts.
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     to_cb(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(kProductName).c_str());
                       webkit_application_info_set_version(info, 1, 3, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        to_cb(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          return static_cast<GtkShell*>(self)->automation_web_view();
                                        }),
                                        self);
                     }),
                     this);
  }
}

GtkShell::~GtkShell() {
  // Set before any widget is destroyed, so window_destroyed() only removes the entries and does
  // not start its own shutdown, which would call gtk_main_quit().
  quitting_ = true;
  // Collected first because destroying a widget runs window_destroyed() at once, which erases from
  // the map and would break a loop over it.
  std::vector<GtkWidget*> widgets;
  for (auto& [label, w] : windows_) widgets.push_back(w->window);
  for (GtkWidget* w : widgets) gtk_widget_destroy(w);
  if (context_) g_object_unref(context_);
  g_main_context_release(g_main_context_default());
}

// The first call returns the view of "main" if that window exists. Further calls create
// "automation_1", "automation_2" and so on; the counter moves on even when a creation fails, so a
// label is not tried twice.
WebKitWebView* GtkShell::automation_web_view() {
  // The driver's first browsing context is the main window; later ones are windows of their own.
  if (!automation_view_handed_out_) {
    if (Window* main = find("main")) {
      automation_view_handed_out_ = true;
      return main->view;
    }
  }
  std::string label = "automation_" + std::to_string(++automation_windows_);
  if (!create_window(WindowConfig{label, "/index.html", std::string(kProductName), kDefaultWidth, kDefaultHeight,
                                  true, true})) {
    return nullptr;
  }
  return find(label)->view;
}

GtkShell::Window* GtkShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Runs for each request under the content scheme. It looks the path up in the content table and
// answers with the bytes and type found there, adding a policy header where the content comes with
// one.
void GtkShell::handle_scheme_request(WebKitURISchemeRequest* request) {
  const std::string path = content::request_path(webkit_uri_scheme_request_get_uri(request));
  auto served = content::serve(*options_.table, options_.policy, path);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no content");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap so that GBytes can point into it without a copy. The stream holds
  // its own reference to the bytes, and the string is deleted when the last reference goes, which
  // can be after this method has returned.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
  if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
  // This hands the headers over to the response, which is why they are not released with the other
  // objects below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Builds the view and window, records them in the map, connects the signals and only then loads
// the page. Each refusal comes before the first GTK or WebKit object is made, so an error return
// has nothing to undo.
common::Result<void> GtkShell::create_window(const WindowConfig& config) {
  if (!bridge::valid_label(config.label)) return common::Err{"invalid window label: " + config.label};
  if (find(config.label)) return common::Err{"a window with the label `" + config.label + "` already exists"};
  // The page is appended directly to the content origin below, so it must start with exactly one
  // slash. "/index.html" passes; an empty text, "index.html" and "//host/x" are refused.
  if (config.page.empty() || config.page[0] != '/' || config.page.starts_with("//")) {
    return common::Err{"a window shows a page of the application: " + config.page};
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const std::string script = bridge::internals_script(config.label);
  // Limits the injected script to pages of the content scheme; with the top-frame setting below, a
  // frame inside such a page does not get it. The list ends with a null pointer, as WebKit
  // expects.
  const std::string allow = std::string(kContentScheme) + "://*/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (options_.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // The context, the content manager and the automation flag can be given only while the view is
  // constructed, hence g_object_new() with properties instead of setters afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation",
                                            options_.automation ? TRUE : FALSE, nullptr));
  // The view now holds its own references. `ucm` stays usable further down because the view keeps
  // it alive.
  g_object_unref(settings);
  g_object_unref(ucm);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  if (config.fit_to_work_area) {
    const WindowRect r = placement(config);
    gtk_window_set_default_size(GTK_WINDOW(window), r.width, r.height);
    gtk_window_move(GTK_WINDOW(window), r.x, r.y);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  // The window takes over the view's floating reference, so destroying the window also disposes of
  // the view.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto entry = std::make_unique<Window>();
  entry->label = config.label;
  entry->window = window;
  entry->view = view;
  entry->keeps_placement = config.fit_to_work_area;
  // The entry has to be in the map before signals are connected and the page is loaded, since the
  // handlers find their window through it.
  windows_[config.label] = std::move(entry);

  // Each connection gets a Bridge of its own, deleted when GLib drops the handler. Sharing one
  // between connections would free it several times.
  auto connect = [&](gpointer instance, const char* signal, GCallback cb) {
    g_signal_connect_data(instance, signal, cb, new Bridge{this, config.label},
                          [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags(0));
  };

  // The engine's own answer to the message is left to it (undefined): nothing of the message's
  // script context is kept past this handler. The reply reaches the page later as a script,
  // see receive().
  connect(ucm, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
          to_cb(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer data) -> gboolean {
            auto* b = static_cast<Bridge*>(data);
            Window* w = b->shell->find(b->label);
            // A message that is not a string, or that comes from a window already gone, is dropped
            // without an answer.
            if (!w || !jsc_value_is_string(value)) return TRUE;
            char* text = jsc_value_to_string(value);
            std::string message(text ? text : "");
            g_free(text);
            b->shell->receive(*w, message);
            return TRUE;
          }));

  connect(view, "decide-policy",
          to_cb(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         gpointer) -> gboolean {
            // This must come first: a response decision is not a navigation decision, and the cast
            // below would be wrong for it. The navigation that led to the response has already
            // been through the check below.
            if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
              webkit_policy_decision_use(decision);
              return TRUE;
            }
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string prefix = std::string(kContentScheme) + "://";
            // Pages never leave the content scheme, and never open windows of their own.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string(uri).starts_with(prefix)) {
              webkit_policy_decision_use(decision);
            } else {
              webkit_policy_decision_ignore(decision);
            }
            return TRUE;
          }));

  connect(view, "load-changed", to_cb(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            auto* b = static_cast<Bridge*>(data);
            Window* w = b->shell->find(b->label);
            if (!w) return;
            // From here until the commit, send_event() holds events back, because the document on
            // view is about to be replaced.
            if (event == WEBKIT_LOAD_STARTED) {
              w->committed = false;
              return;
            }
            if (event != WEBKIT_LOAD_COMMITTED) return;
            // The old flag is cleared before it is replaced. Channels and replies of the earlier
            // page share that object and see false, while those made from now on get the new flag.
            w->page_alive->store(false);
            w->page_alive = std::make_shared<std::atomic<bool>>(true);
            w->intercept_close = false;
            w->committed = true;
            // Taken out of the window first, so the scripts run once and in the order they were
            // sent. A moved-from vector has no guaranteed content, hence the clear().
            std::vector<std::string> held = std::move(w->held_events);
            w->held_events.clear();
            for (const std::string& script : held) b->shell->eval_in(*w, script);
          }));

  // A window is titled after its page once the page names itself (a table window names its
  // table and connection, and follows a connection switch).
  connect(view, "notify::title", to_cb(+[](WebKitWebView* v, GParamSpec*, gpointer data) {
            auto* b = static_cast<Bridge*>(data);
            const char* title = webkit_web_view_get_title(v);
            Window* w = b->shell->find(b->label);
            if (w && title && *title) gtk_window_set_title(GTK_WINDOW(w->window), title);
          }));

  // A page that closes itself is not asked again: the window goes even if `intercept_close` is
  // set.
  connect(view, "close", to_cb(+[](WebKitWebView*, gpointer data) {
            auto* b = static_cast<Bridge*>(data);
            if (Window* w = b->shell->find(b->label)) gtk_widget_destroy(w->window);
          }));

  connect(window, "delete-event", to_cb(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            auto* b = static_cast<Bridge*>(data);
            Window* w = b->shell->find(b->label);
            // Returning TRUE keeps the window open and leaves the decision to the page, which can
            // finish with `window.destroy`, a path that skips this check. Returning FALSE lets GTK
            // destroy the window.
            if (w && w->intercept_close && !b->shell->quitting_) {
              b->shell->eval_in(*w, bridge::close_requested_script());
              return TRUE;
            }
            return FALSE;
          }));

  if (config.fit_to_work_area) {
    connect(window, "configure-event", to_cb(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
              auto* b = static_cast<Bridge*>(data);
              Window* w = b->shell->find(b->label);
              GtkWindow* gw = GTK_WINDOW(widget);
              // A maximized or iconified window's rectangle is not the one to open with next time.
              if (w && gtk_widget_get_visible(widget) && !gtk_window_is_maximized(gw)) {
                // Recorded at every move and resize, so window_destroyed() has a rectangle without
                // asking a widget that is being torn down. The position is read with the
                // counterpart of the gtk_window_move() call that restores it.
                WindowRect r;
                gtk_window_get_position(gw, &r.x, &r.y);
                gtk_window_get_size(gw, &r.width, &r.height);
                w->last_rect = r;
              }
              return FALSE;
            }));
  }

  connect(window, "destroy", to_cb(+[](GtkWidget*, gpointer data) {
            auto* b = static_cast<Bridge*>(data);
            b->shell->window_destroyed(b->label);
          }));

  const std::string url = std::string(kContentOrigin) + config.page;
  webkit_web_view_load_uri(view, url.c_str());
  // Everything is shown first, also for a hidden window, so that the view itself is marked
  // visible. `window.show` later shows just the top-level window and relies on that.
  gtk_widget_show_all(window);
  if (!config.visible) gtk_widget_hide(window);
  return {};
}

// Reads the rectangle saved by store_placement(), picks a monitor for it and lets fit_window()
// combine the wanted size, the saved rectangle and the monitor's work area. A missing or
// unreadable file simply means that no rectangle is stored.
WindowRect GtkShell::placement(const WindowConfig& config) {
  std::optional<WindowRect> stored;
  if (!options_.window_state_path.empty()) {
    std::ifstream in(options_.window_state_path, std::ios::binary);
    json doc = in ? common::json::parse_document(std::string(std::istreambuf_iterator<char>(in), {})).value_or(json())
                  : json();
    // Accepts integers from -100000 to 100000; a single bad or missing key discards the whole
    // stored rectangle. The bound also keeps the sums below small: at most 100000 + 100000 / 2 =
    // 150000.
    auto whole = [&](const char* key) -> std::optional<int> {
      auto it = doc.is_object() ? doc.find(key) : doc.end();
      if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
      int64_t v = it->get<int64_t>();
      if (v < -100000 || v > 100000) return std::nullopt;
      return static_cast<int>(v);
    };
    auto x = whole("x"), y = whole("y"), width = whole("width"), height = whole("height");
    if (x && y && width && height) stored = WindowRect{*x, *y, *width, *height};
  }
  // The monitor the stored window was on (the nearest one), else the primary, else the first.
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (display && stored) {
    // The centre decides the monitor, not the corner. A window stored as x 100, y 50, width 800,
    // height 600 is looked up at (500, 350).
    monitor = gdk_display_get_monitor_at_point(display, stored->x + stored->width / 2, stored->y + stored->height / 2);
  }
  if (display && !monitor) monitor = gdk_display_get_primary_monitor(display);
  if (display && !monitor) monitor = gdk_display_get_monitor(display, 0);
  // Without a monitor there is no work area to fit into, so the configured size is used at the
  // origin.
  if (!monitor) return WindowRect{0, 0, config.width, config.height};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return fit_window(config.width, config.height, stored, WindowRect{area.x, area.y, area.width, area.height});
}

// Writes the four keys that placement() reads back, so both must change together. With an empty
// path nothing is stored or restored.
void GtkShell::store_placement(const WindowRect& rect) {
  if (options_.window_state_path.empty()) return;
  // Owner-only like every other state file; a failed write keeps the old placement.
  (void)lib::write_private_file(options_.window_state_path, options_.window_state_path + ".tmp",
                                common::json::dump(json{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}}));
}

// Runs from the "destroy" signal, whichever way the window was closed. Placement is saved and the
// page flag cleared while the entry still exists; clearing it stops channels that still hold the
// flag.
void GtkShell::window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  if (it->second->keeps_placement && it->second->last_rect) store_placement(*it->second->last_rect);
  it->second->page_alive->store(false);
  // `label` belongs to the signal's Bridge and not to the entry, so it can still be read after
  // this line.
  windows_.erase(it);
  if (label != "main" || quitting_) return;
  // Closing the main window ends the program and closes every other window with it.
  quitting_ = true;
  if (on_main_closed_) on_main_closed_();
  std::vector<GtkWidget*> others;
  for (auto& [l, w] : windows_) others.push_back(w->window);
  for (GtkWidget* w : others) gtk_widget_destroy(w);
  gtk_main_quit();
}

void GtkShell::send_event(Window& window, const std::string& script) {
  constexpr std::size_t kMaxHeldEvents = 256;
  if (window.committed) return eval_in(window, script);
  // Once 256 events are waiting, further ones are dropped, so the page gets the earliest of them.
  if (window.held_events.size() < kMaxHeldEvents) window.held_events.push_back(script);
}

void GtkShell::eval_in(Window& window, const std::string& script) {
  // The length is passed, so the script need not end at a null byte. No callback is given: results
  // and script errors are not reported back.
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// gtk_widget_destroy() does not raise "delete-event", so the question to the page is repeated here
// for closes that start in code. After the destroy branch `window` no longer exists.
void GtkShell::request_close(Window& window) {
  if (window.intercept_close) {
    eval_in(window, bridge::close_requested_script());
  } else {
    gtk_widget_destroy(window.window);
  }
}

std::function<bool(std::string)> GtkShell::to_page(const Window& window) {
  // Posted to this thread in order and run only in the page that is loaded now, while it lives;
  // false once it is gone.
  return [this, alive = window.page_alive, label = window.label](std::string script) {
    // Checked twice: here, so the caller learns at once that the page is gone, and again on the
    // GTK thread, because another page may commit while the script waits in the queue. A true
    // result means queued, not run.
    if (!alive->load()) return false;
    post([this, alive, label, script = std::move(script)] {
      if (!alive->load()) return;
      if (Window* w = find(label)) eval_in(*w, script);
    });
    return true;
  };
}

// Separates the reply number from the message and binds the reply to the page loaded now. If that
// page is replaced before the answer is ready, the answer is discarded instead of reaching its
// successor.
void GtkShell::receive(Window& window, const std::string& posted) {
  auto envelope = bridge::parse_envelope(posted);
  if (!envelope) {
    std::fprintf(stderr, "[bridge] dropped a message without its reply number from %s\n", window.label.c_str());
    return;
  }
  // The reply goes the way channel messages go.
  bridge::PageReply page_reply(envelope->reply_id, to_page(window));
  handle_message(window, std::string(envelope->message), [page_reply](std::string text) { page_reply(text); });
}

// Platform requests are carried out here on the GTK thread; other requests go to the sink, which
// may answer later through `done`. What outlives this call holds copies and shared pointers, not
// the `window` reference.
void GtkShell::handle_message(Window& window, const std::string& text, std::function<void(std::string)> reply) {
  auto request = bridge::parse_request(text);
  if (!request) return reply(bridge::error_reply(request.error()));
  if (request->kind == bridge::Request::Kind::kPlatform) {
    return handle_platform(window, request->name, request->args, std::move(reply));
  }
  if (!sink_) return reply(bridge::error_reply("no command handler"));

  // Channels the page declared for this call, created on first use and then the same object.
  struct Channels {
    std::mutex mu;
    std::set<uint32_t> declared;
    std::map<uint32_t, std::shared_ptr<lib::Channel>> made;
  };
  auto channels = std::make_shared<Channels>();
  channels->declared.insert(request->channels.begin(), request->channels.end());
  auto channel_for = [channels, deliver = to_page(window)](uint32_t id) -> std::shared_ptr<lib::Channel> {
    std::lock_guard<std::mutex> lock(channels->mu);
    if (!channels->declared.count(id)) return nullptr;
    auto& slot = channels->made[id];
    if (!slot) slot = std::make_shared<bridge::SequencedChannel>(id, deliver);
    return slot;
  };
  lib::Reply done = [reply](bool ok, std::string payload) {
    if (!ok) {
      // The sink's error is a JSON string; anything else is passed on as its text.
      auto message = common::json::parse_document(payload);
      return reply(bridge::error_reply(message && message->is_string() ? message->get<std::string>() : payload));
    }
    // The dispatcher's writer escapes all that JSON asks for but passes the bytes of strings
    // through, so its text is JSON exactly when it is UTF-8.
    if (!common::encoding::is_valid_utf8(payload)) return reply(bridge::error_reply("the command answered invalid JSON"));
    reply(bridge::ok_reply(payload));
  };
  sink_->invoke(request->name, common::json::to_string(request->args), window.label, channel_for, std::move(done));
}

void GtkShell::handle_platform(Window& window, const std::string& op, const json& args,
                               std::function<void(std::string)> reply) {
  // Under the automation switch only (an environment variable no page can set), a test
  // queues the answers of the next native dialogs, which then return them unseen.
  // With `afterMs` the answer comes only after the main loop has run that long inside the
  // dialog's own loop, as while a user looks at a real dialog.
  if (options_.automation && op == "automation.answer_dialog") {
    dialog_answers_.push_back(
        QueuedAnswer{args.contains("answer") ? args["answer"] : json(nullptr), int_arg(args, "afterMs", 0)});
    return reply(bridge::ok_reply("null"));
  }
  auto operation = operation_of(op);
  if (!operation) return reply(bridge::error_reply("unknown operation: " + op));
  // The permission depends on the window that asks, not on the one named in `label`, so a window
  // cannot gain rights by naming another.
  if (!allowed(kind_of(window.label), *operation)) {
    return reply(bridge::error_reply("operation not allowed in this window: " + op));
  }
  // `ok` and `fail` refer to this call's `reply`, so they may be used only before the method
  // returns. Deferred work below captures `reply` by copy instead.
  auto ok = [&](const json& value) { reply(bridge::ok_reply(common::json::dump(value))); };
  auto fail = [&](const std::string& message) { reply(bridge::error_reply(message)); };
  const std::string target_label = text_arg(args, "label", window.label);
  Window* target = find(target_label);

  if (op == "app.version") return ok(std::string(kVersion));
  if (op == "app.name") return ok(std::string(kProductName));
  if (op == "app.identifier") return ok(std::string(kIdentifier));
  // The one origin the content policy lets pages fetch from (release notes and flags).
  if (op == "app.vendor_origin") return ok(options_.policy.vendor_origin);

  if (op == "event.emit" || op == "event.emit_to") {
    const std::string event = text_arg(args, "event");
    if (!bridge::valid_event_name(event)) return fail("invalid event name: " + event);
    const std::string payload = args.contains("payload") ? common::json::to_string(args["payload"]) : "null";
    const std::string script = bridge::event_script(event, payload);
    // `event.emit` reaches each window, the sender's included. `event.emit_to` with an unknown
    // label still answers ok; the event just goes nowhere.
    if (op == "event.emit") {
      for (auto& [l, w] : windows_) send_event(*w, script);
    } else if (target) {
      send_event(*target, script);
    }
    return ok(nullptr);
  }

  if (op == "window.list") return ok(window_labels());
  if (op == "window.create") {
    WindowConfig config{text_arg(args, "label"),
                        text_arg(args, "url"),
                        text_arg(args, "title", std::string(kProductName)),
                        int_arg(args, "width", kDefaultWidth),
                        int_arg(args, "height", kDefaultHeight),
                        bool_arg(args, "resizable", true),
                        bool_arg(args, "visible", true)};
    if (auto r = create_window(config); !r) return fail(r.error());
    return ok(nullptr);
  }
  // Applies to the calling window, whatever `label` says.
  if (op == "window.intercept_close") {
    window.intercept_close = bool_arg(args, "enabled", true);
    return ok(nullptr);
  }
  if (op.starts_with("window.")) {
    if (!target) return fail("window not found: " + target_label);
    GtkWindow* gw = GTK_WINDOW(target->window);
    if (op == "window.is_visible") return ok(static_cast<bool>(gtk_widget_get_visible(target->window)));
    if (op == "window.title") {
      const char* title = gtk_window_get_title(gw);
      return ok(std::string(title ? title : ""));
    }
    // Closing or destroying may erase `target`, and `window` as well when a page closes itself.
    // After this chain only `reply` is used, and that holds its own copies.
    if (op == "window.show") gtk_widget_show(target->window);
    else if (op == "window.focus") gtk_window_present(gw);
    else if (op == "window.close") request_close(*target);
    else if (op == "window.destroy") gtk_widget_destroy(target->window);
    else if (op == "window.minimize") gtk_window_iconify(gw);
    else if (op == "window.toggle_maximize") {
      if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
      else gtk_window_maximize(gw);
    } else {
      return fail("unknown operation: " + op);
    }
    return ok(nullptr);
  }

  if (op.starts_with("dialog.")) {
    // Each queued answer serves one dialog, oldest first, and is sent back as it was given,
    // whatever kind of dialog was asked for.
    if (options_.automation && !dialog_answers_.empty()) {
      QueuedAnswer queued = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
      const std::string answer = common::json::to_string(queued.answer);
      if (queued.after_ms <= 0) return reply(bridge::ok_reply(answer));
      post([reply, answer, after_ms = queued.after_ms] {
        // The nested loop goes on dispatching other events. With `afterMs` 250 the timer ends it
        // after about 250 ms, and only then is the reply sent.
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        g_timeout_add(static_cast<guint>(after_ms), [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        }, loop);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
        reply(bridge::ok_reply(answer));
      });
      return;
    }
    // Dialogs run their own loop; start them from the main loop, not inside this handler.
    post([this, op, args, reply] {
      if (op == "dialog.ask") {
        bool yes = ask_question(AskDialog{text_arg(args, "title", std::string(kProductName)), text_arg(args, "message"),
                                          text_arg(args, "kind", "info") == "warning", text_arg(args, "okLabel"),
                                          text_arg(args, "cancelLabel")});
        return reply(bridge::ok_reply(common::json::dump(json(yes))));
      }
      if (op == "dialog.message") {
        show_message(text_arg(args, "title", std::string(kProductName)), text_arg(args, "message"));
        return reply(bridge::ok_reply("null"));
      }
      // Whatever is not ask, message or open is treated as a save dialog, so a new dialog
      // operation needs its own branch before this point. A cancelled dialog answers null.
      std::optional<std::string> path =
          op == "dialog.open"
              ? open_file_dialog(text_arg(args, "title"), filters_arg(args), bool_arg(args, "directory", false))
              : save_file_dialog(text_arg(args, "title"), text_arg(args, "defaultPath"), filters_arg(args));
      reply(bridge::ok_reply(path ? common::json::dump(json(*path)) : "null"));
    });
    return;
  }

  if (op == "notification.notify") {
    const std::string extra = args.contains("extra") ? common::json::to_string(args["extra"]) : "null";
    notify_with_extra(text_arg(args, "title"), text_arg(args, "body"), extra);
    return ok(nullptr);
  }
  // The desktop has no per-page notification permission: the program may always notify.
  if (op == "notification.is_permission_granted") return ok(true);
  if (op == "notification.request_permission") return ok(std::string("granted"));
  if (op == "fs.read_text" || op == "fs.write_text") {
    const std::string path = text_arg(args, "path");
    // Only files the user picked in a dialog during this run.
    if (!picked_paths_.count(path)) return fail("path not allowed: " + path);
    if (op == "fs.read_text") {
      std::ifstream in(path, std::ios::binary);
      if (!in) return fail("cannot read " + path);
      std::ostringstream s;
      s << in.rdbuf();
      return ok(json(s.str()));
    }
    // The old content is dropped on opening, so a request without `contents` leaves an empty file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text_arg(args, "contents");
    if (!out) return fail("cannot write " + path);
    return ok(nullptr);
  }
  if (op == "opener.open_url") {
    if (!open_url(text_arg(args, "url"))) return fail("URL not allowed: " + text_arg(args, "url"));
    return ok(nullptr);
  }
  if (op == "process.exit") {
    // Answered before the exit is requested: replies and the exit are both posted, and the order
    // lets the reply's script be handed over while the window still exists.
    ok(nullptr);
    return request_exit(int_arg(args, "code", 0));
  }
  if (op == "process.restart") {
    ok(nullptr);
    restart_ = true;
    return request_exit(0);
  }
  fail("unknown operation: " + op);
}

// The script is built on the caller's thread, while the window map is read in the posted part. An
// invalid name or payload is dropped silently. The windows that receive the event are those
// existing when the posted work runs.
void GtkShell::emit(const std::string& event, const std::string& payload_json) {
  if (!bridge::valid_event_name(event)) return;
  // Checked, never re-read, so the page gets every digit the payload holds.
  if (!common::json::is_document(payload_json)) return;
  std::string script = bridge::event_script(event, payload_json);
  post([this, script] {
    for (auto& [label, w] : windows_) send_event(*w, script);
  });
}

// The label is resolved when the posted work runs, so an event for a window that has closed by
// then is lost.
void GtkShell::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  if (!bridge::valid_event_name(event)) return;
  // Checked, never re-read, so the page gets every digit the payload holds.
  if (!common::json::is_document(payload_json)) return;
  std::string script = bridge::event_script(event, payload_json);
  post([this, label, script] {
    if (Window* w = find(label)) send_event(*w, script);
  });
}

std::vector<std::string> GtkShell::window_labels() {
  return run_on_gtk([this] {
    std::vector<std::string> out;
    for (auto& [label, w] : windows_) out.push_back(label);
    return out;
  });
}

void GtkShell::focus_window(const std::string& label) {
  post([this, label] {
    if (Window* w = find(label)) {
      gtk_widget_show(w->window);
      gtk_window_present(GTK_WINDOW(w->window));
    }
  });
}

// A request, not a guarantee: a window whose page intercepts closing stays open until that page
// decides.
void GtkShell::close_window(const std::string& label) {
  post([this, label] {
    if (Window* w = find(label)) request_close(*w);
  });
}

// Blocks the calling thread until the user has finished. The dialog runs its own loop, in which
// other work can close windows, so `main` is not touched after run_chooser().
std::optional<std::string> GtkShell::open_file_dialog(const std::string& title,
                                                      const std::vector<lib::FileFilter>& filters, bool directory) {
  return run_on_gtk([&]() -> std::optional<std::string> {
    Window* main = find("main");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), main ? GTK_WINDOW(main->window) : nullptr,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    add_filters(GTK_FILE_CHOOSER(dialog), filters);
    std::optional<std::string> out = run_chooser(dialog);
    // Recording the path is what lets a page use `fs.read_text` and `fs.write_text` on it later in
    // this run.
    if (out) picked_paths_.insert(*out);
    return out;
  });
}

std::optional<std::string> GtkShell::save_file_dialog(const std::string& title, const std::string& default_name,
                                                      const std::vector<lib::FileFilter>& filters) {
  return run_on_gtk([&]() -> std::optional<std::string> {
    Window* main = find("main");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), main ? GTK_WINDOW(main->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    // GTK itself asks before an existing file is chosen, so a returned path already has the user's
    // consent to be overwritten.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!default_name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), default_name.c_str());
    add_filters(GTK_FILE_CHOOSER(dialog), filters);
    std::optional<std::string> out = run_chooser(dialog);
    if (out) picked_paths_.insert(*out);
    return out;
  });
}

bool GtkShell::ask_yes_no(const std::string& title, const std::string& message) {
  return run_on_gtk([&] { return ask_question(AskDialog{title, message, false, {}, {}}); });
}

// Must run on the GTK thread; ask_yes_no() gets there through run_on_gtk() and the page's
// `dialog.ask` through post(). The message goes through "%s" so that a percent sign in it is not
// read as a format.
bool GtkShell::ask_question(const AskDialog& ask) {
  Window* main = find("main");
  GtkWidget* dialog = gtk_message_dialog_new(main ? GTK_WINDOW(main->window) : nullptr, GTK_DIALOG_MODAL,
                                             ask.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", ask.message.c_str());
  // The no button first, as GTK lays out dialogs; a page's own labels replace Yes and No.
  gtk_dialog_add_button(GTK_DIALOG(dialog), ask.no_label.empty() ? "_No" : ask.no_label.c_str(), GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(dialog), ask.yes_label.empty() ? "_Yes" : ask.yes_label.c_str(), GTK_RESPONSE_YES);
  // Enter picks No unless the user moves to Yes. Closing the dialog or pressing Escape gives
  // another response, and the comparison below turns that into false too.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  gtk_window_set_title(GTK_WINDOW(dialog), ask.title.c_str());
  bool yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(dialog);
  return yes;
}

void GtkShell::show_message(const std::string& title, const std::string& message) {
  Window* main = find("main");
  GtkWidget* dialog = gtk_message_dialog_new(main ? GTK_WINDOW(main->window) : nullptr, GTK_DIALOG_MODAL,
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void GtkShell::notify(const std::string& title, const std::string& body) { notify_with_extra(title, body, "null"); }

void GtkShell::notify_with_extra(const std::string& title, const std::string& body, const std::string& extra_json) {
  post([this, title, body, extra_json] {
    // Created at the first notification, inside the posted work, so that the notifier is made and
    // used on one thread.
    if (!notifier_) {
      // A click hands the notification's extra data to the main window and brings it forward.
      notifier_ = std::make_unique<DesktopNotifier>(std::string(kProductName), [this](const std::string& extra) {
        // `extra` is inserted as JSON text, not quoted: `{"id":7}` becomes `{"extra":{"id":7}}`,
        // and the "null" from notify() becomes `{"extra":null}`. If it is not valid JSON,
        // emit_to() drops the event, but the window still comes forward.
        emit_to("main", std::string(kNotificationActionEvent), "{\"extra\":" + extra + "}");
        focus_window("main");
      });
    }
    notifier_->show(title, body, extra_json);
  });
}

// The result says whether the address is permitted, not whether a program opened it: the launch
// happens later and its outcome is ignored.
bool GtkShell::open_url(const std::string& url) {
  if (!url_allowed(url)) return false;
  post([url] { g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr); });
  return true;
}

void GtkShell::request_exit(int code) {
  post([this, code] {
    // Stored before the check, so during a shutdown already under way a later call can still
    // change the code while the teardown is not repeated.
    exit_code_ = code;
    if (quitting_) return;
    // With this set, window_destroyed() returns early for "main" as well, so `on_main_closed_` is
    // not called on this path. Destroying the widgets directly also means that no page can hold up
    // the exit.
    quitting_ = true;
    std::vector<GtkWidget*> all;
    for (auto& [l, w] : windows_) all.push_back(w->window);
    for (GtkWidget* w : all) gtk_widget_destroy(w);
    gtk_main_quit();
  });
}

}  // namespace quorvane::shell
