// The reference for the window shell's memory and start-up: a bare WebKitGTK window showing the
// interface's built files from a folder (argv[1]) on a custom scheme, with nothing else: no
// bridge, menus, tray or single-instance handling. Like the launcher it can be driven by
// WebKitWebDriver when started with "--automation", so both are measured the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

std::string root;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) path = "/index.html";
  GFile* file = g_file_new_for_path((root + path).c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (!stream) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = g_str_has_suffix(path.c_str(), ".js")    ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                                                              : "text/html";
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, type);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: kavelo-bench-bare-window UI_DIST [--automation]\n");
    return 2;
  }
  root = argv[1];
  bool automation = argc > 2 && std::strcmp(argv[2], "--automation") == 0;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "kavelo-ui", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kavelo-ui");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kavelo-ui");

  // The page needs a transport to render: this one answers who and where the interface is with
  // fixed values and refuses everything else, so the interface shows its screens without data.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      "(() => { const fixed = {"
      " session: { api_url: 'http://127.0.0.1:4800', arch: 'arm64', device_id: null,"
      "  launcher_version: '0.11.0', mode: 'static', os: 'macos', profile: null, signed_in: true },"
      " get_settings: { theme: 'system', language: 'cs', install_dir: '/Applications',"
      "  auto_update: false, notifications: true, channel: 'stable', launch_at_login: false,"
      "  run_in_background: true, check_interval_hours: 6 } };"
      " window.kaveloTransport = { invoke: (cmd) => cmd in fixed ? Promise.resolve(fixed[cmd])"
      "  : Promise.reject('no launcher'), listen() {} }; })();",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation", automation, nullptr));
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer v) {
                             return static_cast<WebKitWebView*>(v);
                           }),
                           data);
        }),
        view);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1240, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "kavelo-ui://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
