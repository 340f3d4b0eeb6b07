// The footprint benchmark's floor: the least a GTK window with a WebKit view on a page of its own
// costs, built with the same GTK and WebKitGTK libraries as the application. It loads one blank page
// from a custom scheme, with WebKit's default settings except one: like the application's window it
// draws the page on the CPU (hardware acceleration "never"), unless started with
// --webkit-default-acceleration, which keeps WebKit's own policy.
//
//   zamrel-minimal-window [--webkit-default-acceleration]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

// Blank, but filled with one grey, so that its first frame can be told from the empty view on screen.
constexpr char kBlankPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>blank</title></head>"
    "<body style=\"margin:0;background:#808080\"></body></html>";
constexpr int kWindowWidth = 1100;
constexpr int kWindowHeight = 760;

void answer_page_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kBlankPage, sizeof kBlankPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kBlankPage - 1, "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool webkit_acceleration = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--webkit-default-acceleration") == 0) {
      webkit_acceleration = true;
    } else {
      g_printerr("usage: %s [--webkit-default-acceleration]\n", argv[0]);
      return 2;
    }
  }

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "minimal", answer_page_request, nullptr, nullptr);
  WebKitSettings* settings = webkit_settings_new();
  if (!webkit_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "minimal://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
