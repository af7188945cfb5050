// The bundle's URI scheme: every page and file of the program comes from the asset server,
// with the headers (the content policy among them) it gives.
// Libraries: webkit2gtk-4.1, libsoup-3.0.
#include <libsoup/soup.h>

#include <exception>

#include "shell/gtk/shell_impl.hh"

namespace tabbynap::shell::gtk {

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto fail_request = [&](const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  auto respond = [&](guint status, const std::string& type, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    Ref<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // WebKit drops the content type set above once a header map is given, so it goes in
    // the map as well.
    SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(map, "Content-Type", type.c_str());
    for (auto& [name, value] : headers)
      soup_message_headers_append(map, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), map);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  };

  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const bool ours = uri != nullptr && g_strcmp0(g_uri_get_host(uri), "localhost") == 0;
  std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
  if (uri != nullptr) g_uri_unref(uri);
  if (!ours || !impl->config.serve) {
    respond(404, "text/plain; charset=utf-8", "", {});
    return;
  }
  Result<std::optional<Asset>> served = fail("no answer");
  try {
    served = impl->config.serve(path);
  } catch (const std::exception& e) {
    served = fail(e.what());
  }
  if (!served) return fail_request(served.error());
  if (!served.value()) return respond(404, "text/plain; charset=utf-8", "", {});
  const Asset& asset = *served.value();
  respond(200, asset.content_type, asset.body, asset.headers);
}

}  // namespace tabbynap::shell::gtk
