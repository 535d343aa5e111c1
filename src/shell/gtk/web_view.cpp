/*
 * Serves the interface's embedded files on its own URI scheme and builds window "main"'s web view,
 * with a message channel between page scripts and the dispatcher. create_main_view makes one
 * ViewState (shell, dispatcher, system, random token) that the message, policy and load handlers
 * share, and the view frees it when it goes away. The bridge script carries the token and is
 * injected into the top frame before page scripts run; calls arrive on channel "kavelo".
 * on_message uses the token and the page's origin to choose the caller's label, passes the call to
 * app::handle_call, and keeps the reply alive until the result comes back. register_ui_scheme must
 * run on the context before the view loads its start page, since the start page is on that scheme.
 */
#include "shell/gtk/web_view.hpp"

#include <openssl/rand.h>

#include <cstring>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "common/identity.hpp"
#include "common/json.hpp"
#include "platform/system.hpp"
#include "shell/gtk/embedded_files.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace kavelo::shell {

// Scripts, connections, styles and fonts are limited to the interface's own origin (styles may
// also be inline). Images may also come from data URIs, any https host and one local port.
// Plugins, frames and base-URI changes are refused.
const char* const content_security_policy =
    "default-src 'self'; "
    "img-src 'self' data: http://127.0.0.1:4800 https:; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; "
    "connect-src 'self'; "
    "font-src 'self'; "
    "object-src 'none'; "
    "base-uri 'none'; "
    "frame-src 'none'";

namespace {

// The signal detail and the handler registration in create_main_view both use this name, so they
// must match.
constexpr std::string_view message_channel = "kavelo";

// The view owns this state: create_main_view attaches it to the view with a delete function, so
// handlers never see it after the view is gone.
struct ViewState {
  GtkShell* shell;
  app::Dispatcher* dispatcher;
  platform::System* system;
  std::string token;
};

// Turns 16 random bytes into 32 lowercase hex digits, high nibble first, so byte 0xA7 becomes
// "a7". If the random source fails, the token is empty, and on_message then never treats any
// caller as the own page.
std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The type is chosen by file name suffix, and any unknown suffix falls back to
// application/octet-stream. For example, "app.mjs" is served as JavaScript.
const char* mime_type(std::string_view name) {
  auto ends = [name](std::string_view suffix) { return name.ends_with(suffix); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  return "application/octet-stream";
}

void serve_ui_file(WebKitURISchemeRequest* request, gpointer) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  // A request for the bare origin or "/" serves the start file.
  if (path.empty() || path == "/") path = "/index.html";
  // Names are looked up exactly among the carried files, so no path reaches the file system.
  const EmbeddedFile* file = find_embedded("ui" + std::string(path));
  // A missing file ends the request with a not-found error that names the path.
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %.*s",
                                static_cast<int>(path.size()), path.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream reads the embedded bytes in place and has no free function, so those bytes must
  // outlive the request.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, mime_type(file->name));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bool on_ui_origin(const char* uri) {
  if (!uri) return false;
  std::string_view text = uri;
  std::string_view origin = ui_origin;
  return text.starts_with(origin) && text.size() > origin.size() && text[origin.size()] == '/';
}

// Web and mail links leave the launcher for the desktop's handler; nothing else opens.
void open_outside(ViewState& state, const char* uri) {
  // A URI that cannot be parsed, or has any scheme other than https or mailto, is dropped
  // silently. The result of open_url is ignored.
  if (!uri) return;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return;
  std::string scheme = g_uri_get_scheme(parsed);
  g_uri_unref(parsed);
  if (scheme == "https" || scheme == "mailto") (void)state.system->open_url(uri);
}

// Returning FALSE for other decision types, such as responses, leaves them to WebKit's default
// handling. Only navigations within the interface origin are allowed. Every new-window request and
// every off-origin navigation is refused, and it goes to the desktop only when a user gesture
// caused it.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  auto& state = *static_cast<ViewState*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_ui_origin(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(navigation)) open_outside(state, uri);
  return TRUE;
}

// `value` must already be JSON text. For example, ok=true with value "3" gives
// {"ok":true,"value":3}.
void return_reply(WebKitScriptMessageReply* reply, JSCContext* context, bool ok,
                  const std::string& value) {
  // The reply is parsed as JSON data in the page; it is never run.
  std::string text =
      std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"value\":" + value + "}";
  JSCValue* js = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, js);
  g_object_unref(js);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& state = *static_cast<ViewState*>(data);
  JSCContext* context = jsc_value_get_context(value);
  char* raw = jsc_value_to_json(value, 0);
  // A message that cannot be converted or parsed becomes the default Json. That value is not an
  // object, so the command name stays empty and the label becomes "unknown".
  Json message = json::parse(raw ? raw : "").value_or(Json());
  g_free(raw);

  std::string name;
  if (message.is_object() && message.contains("cmd") && message["cmd"].is_string()) {
    name = message["cmd"].get<std::string>();
  }
  // Only the launcher's own page in window "main" holds the token; a frame, another page or a
  // script that found the channel some other way is answered like another window would be.
  WebKitWebView* view = state.shell->view();
  bool own_page = message.is_object() && message.contains("token") &&
                  message["token"].is_string() && !state.token.empty() &&
                  message["token"].get<std::string>() == state.token && view &&
                  on_ui_origin(webkit_web_view_get_uri(view));
  // Calls are labelled as window "main" only when the token matches and the view is currently on
  // the interface origin.
  std::string_view label = own_page ? identity::main_window : std::string_view("unknown");

  // When the message has no "args", the call gets an empty object.
  command::Call call{name, Json::object()};
  if (message.is_object() && message.contains("args")) call.args = message["args"];

  // The reply and context are referenced because handle_call may invoke its callback later. The
  // callback releases both references once it has answered.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  app::handle_call(*state.dispatcher, label, std::move(call),
                   [reply, context](command::Reply result) {
                     auto wire = command::serialise(result);
                     return_reply(reply, context, wire.ok, wire.json);
                     webkit_script_message_reply_unref(reply);
                     g_object_unref(context);
                   });
  // TRUE tells WebKit that a reply will be returned through `reply`.
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& state = *static_cast<ViewState*>(data);
  // The page counts as not ready from the start of any load. It becomes ready again only when a
  // load finishes on the interface origin.
  if (event == WEBKIT_LOAD_STARTED) state.shell->set_page_ready(false);
  if (event == WEBKIT_LOAD_FINISHED) {
    state.shell->set_page_ready(on_ui_origin(webkit_web_view_get_uri(view)));
  }
}

// Only the first "@TOKEN@" (7 characters) is replaced. If the bridge file is missing, the script
// is empty and the page gets no bridge.
std::string bridge_script(const std::string& token) {
  const EmbeddedFile* file = find_embedded("shell/bridge.js");
  if (!file) return {};
  std::string script(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
  auto at = script.find("@TOKEN@");
  if (at != std::string::npos) script.replace(at, 7, token);
  return script;
}

}  // namespace

// The scheme is registered as secure and CORS-enabled, so pages served on it are treated as a
// secure origin.
void register_ui_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, ui_scheme, serve_ui_file, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, ui_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ui_scheme);
}

WebKitWebView* create_main_view(WebKitWebContext* context, GtkShell& shell,
                                app::Dispatcher& dispatcher, platform::System& system,
                                bool automation) {
  // The state is freed by the delete function that is attached to the view further down.
  auto* state = new ViewState{&shell, &dispatcher, &system, random_token()};

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script(state->token);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  std::string signal = "script-message-with-reply-received::" + std::string(message_channel);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(message_channel).c_str(), nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation", automation, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Developer tools are off, and page scripts cannot open windows on their own.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_object_set_data_full(G_OBJECT(view), "kavelo-state", state,
                         [](gpointer data) { delete static_cast<ViewState*>(data); });
  webkit_web_view_load_uri(view, ui_start_page);
  return view;
}

}  // namespace kavelo::shell
