// The lowest cost of showing the console on this stack, for the benchmarks to compare with: one
// GTK window holding one WebKitWebView on the default web context, which loads the given address
// and trusts the given certificate for its host, as the program's sandbox build does. Its web
// process runs in the engine's sandbox as the program's do, unless ZEL_TEST_NO_WEB_SANDBOX is 1
// (the program's sandbox-build switch, read the same way): the comparison is like for like either
// way. No tray, no workers, no scripts, no policies. With SECOND-PAGE, a second window of the chat
// window's size shows that HTML in a view of its own: the least a second web page costs.
// Usage: bare_window URL [CERTIFICATE-FILE [SECOND-PAGE]]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_window URL [CERTIFICATE-FILE [SECOND-PAGE]]\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  // The test sessions always pass the switch on, empty when it is off.
  const char* no_sandbox = std::getenv("ZEL_TEST_NO_WEB_SANDBOX");
  webkit_web_context_set_sandbox_enabled(context,
                                         !(no_sandbox && std::string_view(no_sandbox) == "1"));
  if (argc > 2) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], &error);
    GUri* uri = g_uri_parse(argv[1], G_URI_FLAGS_NONE, nullptr);
    if (!certificate || !uri) {
      std::fprintf(stderr, "bad certificate or address\n");
      return 2;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, g_uri_get_host(uri));
    g_uri_unref(uri);
    g_object_unref(certificate);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  if (argc > 3) {
    GtkWidget* second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(second), 960, 680);
    GtkWidget* second_view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(second), second_view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(second_view), argv[3], nullptr);
    gtk_widget_show_all(second);
  }
  gtk_main();
  return 0;
}
