// The page host's engine on a desktop: a WebKitGTK view placed over the
// browser control's rectangle in the layer of its top-level window. Loaded
// by the page host only on the display thread (web/Engine.h).
//
// The `window.external` bridge: a script in the page's world defines
// `window.external` (any name; each call returns a promise of the client's
// answer, as WebKit offers pages no synchronous way out of the web
// process) and hands each call through a DOM event to a script in an
// isolated world, the only world that can post to the client. The calls
// made before the page's script yields go together, in order, as one message
// whose answer holds each call's result. Both scripts
// are injected into the top frame only, and only when the document comes
// from the web host; the page host checks the frame's origin again on every
// call. Frames of other hosts (in an iframe) cannot reach either.
#include <webkit2/webkit2.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/GdkKeys.h"
#include "web/Engine.h"
#include "web/PageHost.h"
#include "win32/codepage.h"
#include "win32/display.h"

namespace {

using web::IEngineSink;

const char kWorld[] = "zavo-bridge";
const char kHandler[] = "zavoExternal";
// Waits for a value from the page end here; a page that hangs holds no
// window up for longer.
const guint kWaitMs = 5000;
// The page's calls made in one go (a chat line per entering viewer) cross to
// the client as one message of at most this many: each crossing costs both
// processes a wake-up and a message, whatever it carries.
const int kBatchCalls = 200;
const guint kPlaceEveryMs = 150;

std::string Utf8(const std::wstring& w) { return win32::FromWide(w, CP_UTF8); }

std::wstring Wide(const char* s) {
  if (!s) return std::wstring();
  glong count = 0;
  gunichar* chars = g_utf8_to_ucs4(s, -1, nullptr, &count, nullptr);
  if (!chars) return std::wstring();
  std::wstring w(chars, chars + count);
  g_free(chars);
  return w;
}

// A text as a script string literal (JSON rules; also safe inside HTML).
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// "scheme://host:port" as a page's `location.origin` spells it (default
// ports left out).
std::string ScriptOrigin(const std::wstring& origin) {
  std::string o = Utf8(web::OriginOf(origin));
  auto drop = [&](const char* scheme, const char* port) {
    const std::string s = std::string(scheme) + "://", p = std::string(":") + port;
    if (o.compare(0, s.size(), s) == 0 && o.size() > p.size() &&
        o.compare(o.size() - p.size(), p.size(), p) == 0)
      o.erase(o.size() - p.size());
  };
  drop("http", "80");
  drop("https", "443");
  return o;
}

// ------------------------------------------------ waits and deferred events

// While the client waits for a value from a page, the main context runs;
// what the pages report meanwhile is held and delivered after the wait, so
// no client handler is entered from inside another.
int g_waitDepth = 0;
struct Deferred {
  std::weak_ptr<bool> alive;
  std::function<void()> fn;
};
std::deque<Deferred> g_deferred;

gboolean FlushDeferred(gpointer) {
  while (g_waitDepth == 0 && !g_deferred.empty()) {
    Deferred d = std::move(g_deferred.front());
    g_deferred.pop_front();
    if (!d.alive.expired()) d.fn();
  }
  return G_SOURCE_REMOVE;
}

void Deliver(const std::shared_ptr<bool>& alive, std::function<void()> fn) {
  if (g_waitDepth > 0 || !g_deferred.empty()) {
    g_deferred.push_back(Deferred{alive, std::move(fn)});
    if (g_waitDepth == 0) g_idle_add(&FlushDeferred, nullptr);
    return;
  }
  fn();
}

// The state of one wait; shared with the callback, which may come after the
// wait gave up.
struct Pending {
  bool done = false;
  bool failed = false;
  std::string value;
  std::string error;
};

bool WaitFor(const std::shared_ptr<Pending>& p) {
  ++g_waitDepth;
  bool timedOut = false;
  const guint id = g_timeout_add(
      kWaitMs,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  while (!p->done && !timedOut) g_main_context_iteration(nullptr, TRUE);
  if (!timedOut) g_source_remove(id);
  if (--g_waitDepth == 0 && !g_deferred.empty()) g_idle_add(&FlushDeferred, nullptr);
  return p->done;
}

void TakeValue(Pending* p, JSCValue* value, GError* error) {
  p->done = true;
  if (error) {
    p->failed = true;
    p->error = error->message ? error->message : "";
    g_error_free(error);
  } else if (value) {
    if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
      gchar* text = jsc_value_to_string(value);
      p->value = text ? text : "";
      g_free(text);
    }
  }
  if (value) g_object_unref(value);
}

// ------------------------------------------------------------ the context

void OnDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // No page downloads anything onto the machine.
  webkit_download_cancel(download);
}

WebKitWebContext* Context() {
  static WebKitWebContext* context = [] {
    // Nothing of the pages (cookies, caches, storage) is written to disk;
    // the client keeps what it needs itself.
    WebKitWebContext* c = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(c, "download-started", G_CALLBACK(&OnDownload), nullptr);
    return c;
  }();
  return context;
}

// ----------------------------------------------------------------- the view

class View : public web::IEngineView {
 public:
  explicit View(IEngineSink* sink) : sink_(sink), alive_(std::make_shared<bool>(true)) {
    manager_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kHandler,
                                                                           kWorld);
    g_signal_connect(manager_,
                     (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                     G_CALLBACK(&View::OnExternal), this);
    view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Context(),
                                    "user-content-manager", manager_, nullptr));
    g_object_ref_sink(view_);
    WebKitSettings* s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
    webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&View::OnDecide), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&View::OnLoadChanged), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&View::OnContextMenu), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(&View::OnKey), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(&View::OnFileChooser), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&View::OnPermission), this);
    g_signal_connect(view_, "create", G_CALLBACK(&View::OnCreate), this);
    timer_ = g_timeout_add(kPlaceEveryMs, &View::OnTimer, this);
  }

  ~View() override {
    *alive_ = false;
    alive_.reset();
    if (timer_) g_source_remove(timer_);
    g_signal_handlers_disconnect_by_data(manager_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(view_));
    if (GtkWidget* parent = gtk_widget_get_parent(view_))
      gtk_container_remove(GTK_CONTAINER(parent), view_);
    gtk_widget_destroy(view_);
    g_object_unref(view_);
    g_object_unref(manager_);
  }

  void Load(const std::wstring& url) override {
    if (!web::IsLoadableAddress(url)) return;
    InstallBridge();
    clientLoad_ = true;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), Utf8(url).c_str());
    Place();
  }

  void Reload() override {
    InstallBridge();
    clientLoad_ = true;
    webkit_web_view_reload(WEBKIT_WEB_VIEW(view_));
  }

  void RunScript(const std::wstring& code) override {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), Utf8(code).c_str(), -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  HRESULT CallFunction(const std::wstring& name, const std::vector<std::wstring>& args,
                       std::wstring* result) override {
    // The function and its arguments go in as values, never as script text.
    static const char kBody[] =
        "var f = window[fn];"
        "if (typeof f !== 'function') throw new TypeError('zavo: no function');"
        "var r = f.apply(window, JSON.parse(args));"
        "return r === undefined || r === null ? '' : String(r);";
    // Arguments may only be numbers, texts and dictionaries: the list goes
    // as a JSON text of our own making.
    std::string list = "[";
    for (size_t i = 0; i < args.size(); ++i) list += (i ? "," : "") + Quote(Utf8(args[i]));
    list += "]";
    GVariantBuilder dict;
    g_variant_builder_init(&dict, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&dict, "{sv}", "fn", g_variant_new_string(Utf8(name).c_str()));
    g_variant_builder_add(&dict, "{sv}", "args", g_variant_new_string(list.c_str()));
    GVariant* arguments = g_variant_builder_end(&dict);
    if (!result) {
      webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view_), kBody, -1, arguments,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
      return S_OK;
    }
    auto p = std::make_shared<Pending>();
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(view_), kBody, -1, arguments, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Pending>> holder(
              static_cast<std::shared_ptr<Pending>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(object), res, &error);
          TakeValue(holder->get(), value, error);
        },
        new std::shared_ptr<Pending>(p));
    if (!WaitFor(p)) return E_FAIL;
    if (p->failed)
      return p->error.find("zavo: no function") != std::string::npos ? DISP_E_UNKNOWNNAME : E_FAIL;
    *result = Wide(p->value.c_str());
    return S_OK;
  }

  HRESULT Evaluate(const std::wstring& expression, std::wstring* result) override {
    auto p = std::make_shared<Pending>();
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view_), Utf8(expression).c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Pending>> holder(
              static_cast<std::shared_ptr<Pending>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), res, &error);
          TakeValue(holder->get(), value, error);
        },
        new std::shared_ptr<Pending>(p));
    if (!WaitFor(p) || p->failed) return E_FAIL;
    if (result) *result = Wide(p->value.c_str());
    return S_OK;
  }

  void UpdatePlacement() override { Place(); }

  uint64_t BridgeMessages() const override { return bridgeMessages_; }

 private:
  // The bridge for the current web host (it may be set after the view).
  void InstallBridge() {
    const std::string origin = ScriptOrigin(sink_->EngineWebHost());
    if (origin == bridgeOrigin_) return;
    bridgeOrigin_ = origin;
    webkit_user_content_manager_remove_all_scripts(manager_);
    if (origin.empty()) return;
    const std::string host = Quote(origin);
    const std::string page =
        "(function () {"
        "  if (location.origin !== " +
        host +
        ") return;"
        "  var seq = 0, pending = {}, queue = [];"
        "  document.addEventListener('zavo-external-reply', function (ev) {"
        "    var list; try { list = JSON.parse(ev.detail); } catch (e) { return; }"
        "    if (!Array.isArray(list)) return;"
        "    list.forEach(function (d) {"
        "      var p = d && pending[d.id]; if (!p) return; delete pending[d.id];"
        "      if (d.ok) p.resolve(d.value); else p.reject(new Error(d.error));"
        "    });"
        "  }, true);"
        "  function flush() {"
        "    if (!queue.length) return;"
        "    var batch = queue; queue = [];"
        "    document.dispatchEvent(new CustomEvent('zavo-external-call',"
        "        {detail: JSON.stringify(batch)}));"
        "  }"
        "  function call(name, args) {"
        "    var id = ++seq, list = [];"
        "    for (var i = 0; i < args.length; ++i) {"
        "      var v = args[i], t = typeof v;"
        "      list.push(t === 'number' || t === 'string' || t === 'boolean' || v === null || v "
        "=== undefined"
        "                ? (v === undefined ? null : v) : String(v));"
        "    }"
        "    var promise = new Promise(function (resolve, reject) { pending[id] = {resolve: "
        "resolve, reject: reject}; });"
        "    if (!queue.length) Promise.resolve().then(flush);"
        "    queue.push({id: id, name: String(name), args: list});"
        "    if (queue.length >= " +
        std::to_string(kBatchCalls) +
        ") flush();"
        "    return promise;"
        "  }"
        "  var external = new Proxy({}, {"
        "    get: function (target, name) {"
        "      if (typeof name !== 'string' || name === 'then') return undefined;"
        "      return function () { return call(name, arguments); };"
        "    },"
        "    has: function () { return true; }"
        "  });"
        "  try { Object.defineProperty(window, 'external', {value: external, configurable: false, "
        "writable: false}); }"
        "  catch (e) { window.external = external; }"
        "})();";
    const std::string isolated =
        "(function () {"
        "  if (location.origin !== " +
        host +
        ") return;"
        "  function reply(list) {"
        "    document.dispatchEvent(new CustomEvent('zavo-external-reply', {detail: "
        "JSON.stringify(list)}));"
        "  }"
        "  document.addEventListener('zavo-external-call', function (ev) {"
        "    var list; try { list = JSON.parse(ev.detail); } catch (e) { return; }"
        "    if (!Array.isArray(list)) return;"
        "    list = list.filter(function (d) {"
        "      return d && typeof d.id === 'number' && typeof d.name === 'string' && "
        "Array.isArray(d.args);"
        "    }).slice(0, " +
        std::to_string(kBatchCalls) +
        ");"
        "    if (!list.length) return;"
        "    var ids = list.map(function (d) { return d.id; });"
        "    window.webkit.messageHandlers." +
        std::string(kHandler) +
        ".postMessage({origin: location.origin, calls: list.map(function (d) {"
        "      return {name: d.name, args: d.args}; })}).then("
        "      function (results) {"
        "        reply(ids.map(function (id, i) {"
        "          var r = Array.isArray(results) ? results[i] : null;"
        "          return r && r.ok ? {id: id, ok: true, value: r.value === undefined ? null : "
        "r.value}"
        "                           : {id: id, ok: false, error: String(r ? r.error : 'no "
        "answer')};"
        "        }));"
        "      },"
        "      function (e) {"
        "        var error = String(e && e.message || e);"
        "        reply(ids.map(function (id) { return {id: id, ok: false, error: error}; }));"
        "      });"
        "  }, true);"
        "})();";
    WebKitUserScript* main =
        webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        isolated.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, main);
    webkit_user_content_manager_add_script(manager_, bridge);
    webkit_user_script_unref(main);
    webkit_user_script_unref(bridge);
  }

  // Follows the control: its window's layer, its rectangle, shown or not.
  void Place() {
    HWND top = nullptr;
    RECT rc{};
    bool visible = false;
    const bool placed = sink_->EnginePlacement(&top, &rc, &visible);
    win32::display::Backend* backend = win32::display::ThreadBackend();
    GtkWidget* layer =
        placed && visible && backend ? static_cast<GtkWidget*>(backend->ChildLayer(top)) : nullptr;
    GtkWidget* parent = gtk_widget_get_parent(view_);
    if (!layer) {
      if (parent) gtk_widget_hide(view_);
      return;
    }
    const int w = std::max<int>(1, rc.right - rc.left), h = std::max<int>(1, rc.bottom - rc.top);
    if (parent != layer) {
      if (parent) gtk_container_remove(GTK_CONTAINER(parent), view_);
      gtk_fixed_put(GTK_FIXED(layer), view_, rc.left, rc.top);
      placed_ = rc;
      gtk_widget_set_size_request(view_, w, h);
    } else if (placed_.left != rc.left || placed_.top != rc.top || placed_.right != rc.right ||
               placed_.bottom != rc.bottom) {
      gtk_fixed_move(GTK_FIXED(layer), view_, rc.left, rc.top);
      gtk_widget_set_size_request(view_, w, h);
      placed_ = rc;
    }
    if (!gtk_widget_get_visible(view_)) gtk_widget_show(view_);
  }

  static gboolean OnTimer(gpointer self) {
    static_cast<View*>(self)->Place();
    return G_SOURCE_CONTINUE;
  }

  static gboolean OnDecide(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<View*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::wstring url = Wide(uri);
        // Only web pages load: no file:, data:, javascript: or other
        // schemes as documents (empty frames aside).
        if (!web::IsLoadableAddress(url) && url != L"about:blank" && url != L"about:srcdoc") {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
        if (webkit_navigation_action_is_redirect(action) || !web::IsLoadableAddress(url)) {
          webkit_policy_decision_use(decision);
          return TRUE;
        }
        if (self->clientLoad_ &&
            (kind == WEBKIT_NAVIGATION_TYPE_OTHER || kind == WEBKIT_NAVIGATION_TYPE_RELOAD)) {
          // The client's own load: it was asked before it started.
          self->clientLoad_ = false;
          webkit_policy_decision_use(decision);
          return TRUE;
        }
        // The page's own navigation: the client may cancel it.
        g_object_ref(decision);
        IEngineSink* sink = self->sink_;
        std::shared_ptr<bool> alive = self->alive_;
        Deliver(alive, [sink, decision, url, alive] {
          const bool go = *alive && sink->EngineBeforeNavigate(url);
          if (go)
            webkit_policy_decision_use(decision);
          else
            webkit_policy_decision_ignore(decision);
          g_object_unref(decision);
        });
        // A decision dropped with its view is refused, not used.
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::wstring url =
            Wide(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        // No second view: the client decides, and an allowed window opens in
        // this browser.
        webkit_policy_decision_ignore(decision);
        if (web::IsLoadableAddress(url)) {
          IEngineSink* sink = self->sink_;
          Deliver(self->alive_, [sink, url] { sink->EngineNewWindow(url); });
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        // What cannot be shown would be a download: refused.
        if (webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(decision)))
          webkit_policy_decision_use(decision);
        else
          webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      default:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<View*>(data);
    const std::wstring url = Wide(webkit_web_view_get_uri(view));
    IEngineSink* sink = self->sink_;
    if (event == WEBKIT_LOAD_COMMITTED) {
      self->committed_ = true;
      Deliver(self->alive_, [sink, url] { sink->EngineCommitted(url); });
    } else if (event == WEBKIT_LOAD_FINISHED && self->committed_) {
      self->committed_ = false;
      Deliver(self->alive_, [sink, url] { sink->EngineFinished(url); });
    }
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent* event,
                                WebKitHitTestResult*, gpointer data) {
    auto* self = static_cast<View*>(data);
    gdouble x = 0, y = 0;
    if (event) gdk_event_get_root_coords(event, &x, &y);
    if (g_waitDepth > 0) return TRUE;
    return self->sink_->EngineContextMenu(POINT{static_cast<LONG>(x), static_cast<LONG>(y)})
               ? TRUE
               : FALSE;
  }

  static gboolean OnKey(GtkWidget*, GdkEventKey* ev, gpointer data) {
    auto* self = static_cast<View*>(data);
    const int vk = display::VirtualKey(ev->keyval);
    if (!vk || g_waitDepth > 0) return FALSE;
    MSG msg{};
    msg.message = WM_KEYDOWN;
    msg.wParam = static_cast<WPARAM>(vk);
    msg.lParam = 1 | (static_cast<LPARAM>(ev->hardware_keycode & 0xFF) << 16);
    std::shared_ptr<bool> alive = self->alive_;
    if (self->sink_->EngineKey(msg)) return TRUE;
    if (!*alive) return TRUE;
    // F5 left to the page reloads it, as the browser does.
    if (vk == VK_F5) {
      self->Reload();
      return TRUE;
    }
    return FALSE;
  }

  static gboolean OnFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    // No page learns of the machine's files.
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }

  static gboolean OnPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // A batch of the page's calls: {origin, calls: [{name, args}...]}; the
  // answer is a list of {ok, value} or {ok: false, error}, one a call.
  static gboolean OnExternal(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<View*>(data);
    ++self->bridgeMessages_;
    auto text = [](JSCValue* v) {
      std::string s;
      if (v && jsc_value_is_string(v)) {
        gchar* t = jsc_value_to_string(v);
        s = t ? t : "";
        g_free(t);
      }
      return s;
    };
    auto length = [](JSCValue* array) {
      JSCValue* n = jsc_value_object_get_property(array, "length");
      const int count = jsc_value_to_int32(n);
      g_object_unref(n);
      return count;
    };
    struct Call {
      std::wstring name;
      std::vector<web::CVar> args;
    };
    JSCValue* originValue = jsc_value_object_get_property(message, "origin");
    JSCValue* callsValue = jsc_value_object_get_property(message, "calls");
    const std::wstring origin = Wide(text(originValue).c_str());
    std::vector<Call> calls;
    if (callsValue && jsc_value_is_array(callsValue)) {
      const int count = std::clamp(length(callsValue), 0, kBatchCalls);
      calls.reserve(static_cast<size_t>(count));
      for (int c = 0; c < count; ++c) {
        JSCValue* callValue =
            jsc_value_object_get_property_at_index(callsValue, static_cast<guint>(c));
        JSCValue* nameValue = jsc_value_object_get_property(callValue, "name");
        JSCValue* argsValue = jsc_value_object_get_property(callValue, "args");
        Call call;
        call.name = Wide(text(nameValue).c_str());
        if (argsValue && jsc_value_is_array(argsValue)) {
          const int n = std::min(length(argsValue), 64);
          for (int i = 0; i < n; ++i) {
            JSCValue* v = jsc_value_object_get_property_at_index(argsValue, static_cast<guint>(i));
            if (jsc_value_is_number(v)) {
              const double d = jsc_value_to_double(v);
              if (std::floor(d) == d && d >= -2147483648.0 && d <= 2147483647.0)
                call.args.emplace_back(static_cast<int>(d));
              else
                call.args.emplace_back(d);
            } else if (jsc_value_is_boolean(v)) {
              call.args.emplace_back(jsc_value_to_boolean(v) ? 1 : 0);
            } else if (jsc_value_is_string(v)) {
              call.args.emplace_back(Wide(text(v).c_str()));
            } else {
              call.args.emplace_back();
            }
            g_object_unref(v);
          }
        }
        g_object_unref(nameValue);
        if (argsValue) g_object_unref(argsValue);
        g_object_unref(callValue);
        calls.push_back(std::move(call));
      }
    }
    JSCContext* context = jsc_value_get_context(message);
    g_object_unref(originValue);
    if (callsValue) g_object_unref(callsValue);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    IEngineSink* sink = self->sink_;
    std::shared_ptr<bool> alive = self->alive_;
    Deliver(alive, [sink, alive, origin, calls = std::move(calls), reply, context] {
      JSCValue* results = jsc_value_new_array(context, G_TYPE_NONE);
      guint index = 0;
      for (const Call& call : calls) {
        VARIANT result;
        VariantInit(&result);
        // A call may end the view (a navigation, the window closed): the
        // calls after it are answered with the error.
        const HRESULT hr =
            *alive ? sink->EngineExternalCall(origin, call.name, call.args, &result) : E_ABORT;
        JSCValue* entry = jsc_value_new_object(context, nullptr, nullptr);
        JSCValue* ok = jsc_value_new_boolean(context, SUCCEEDED(hr));
        jsc_value_object_set_property(entry, "ok", ok);
        g_object_unref(ok);
        JSCValue* v = nullptr;
        if (FAILED(hr)) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
          v = jsc_value_new_string(context, buf);
          jsc_value_object_set_property(entry, "error", v);
        } else {
          v = ValueOf(context, result);
          jsc_value_object_set_property(entry, "value", v);
        }
        g_object_unref(v);
        VariantClear(&result);
        jsc_value_object_set_property_at_index(results, index++, entry);
        g_object_unref(entry);
      }
      webkit_script_message_reply_return_value(reply, results);
      g_object_unref(results);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
    return TRUE;
  }

  static JSCValue* ValueOf(JSCContext* context, const VARIANT& result) {
    switch (result.vt) {
      case VT_BSTR:
        return jsc_value_new_string(context, Utf8(result.bstrVal ? result.bstrVal : L"").c_str());
      case VT_I4:
        return jsc_value_new_number(context, result.lVal);
      case VT_I2:
        return jsc_value_new_number(context, result.iVal);
      case VT_UI4:
        return jsc_value_new_number(context, result.ulVal);
      case VT_R8:
        return jsc_value_new_number(context, result.dblVal);
      case VT_BOOL:
        return jsc_value_new_boolean(context, result.boolVal != VARIANT_FALSE);
      default:
        return jsc_value_new_null(context);
    }
  }

  IEngineSink* sink_;
  std::shared_ptr<bool> alive_;
  WebKitUserContentManager* manager_ = nullptr;
  GtkWidget* view_ = nullptr;
  guint timer_ = 0;
  RECT placed_{};
  std::string bridgeOrigin_ = "\x01";  // none installed yet
  bool clientLoad_ = false;
  bool committed_ = false;
  uint64_t bridgeMessages_ = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) web::IEngineView* ZavoWebKitCreate(
    IEngineSink* sink) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  // Pages are drawn by the processor: accelerated compositing shows nothing
  // where the X server has no GPU (Xvfb, remote desktops), and the
  // platform's pages need none. A value set by the user is kept.
  static const bool once = [] { return setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0) == 0; }();
  (void)once;
  return new View(sink);
}
