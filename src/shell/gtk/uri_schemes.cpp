#include "shell/gtk/uri_schemes.hpp"

#include <strings.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/url.hpp"
#include "shell/gtk/page_address.hpp"
#include "shell/web/asset_route.hpp"

namespace sondrel::shell::gtk {
namespace {

struct SchemeReply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct SchemeJob {
  std::function<SchemeReply()> work;
  SchemeReply reply;
};

struct Sources {
  const web::EmbeddedFiles* files;
  std::filesystem::path asset_scope;
};

SchemeReply text_reply(int status, std::string text) {
  return SchemeReply{status, "text/plain; charset=utf-8", {}, std::move(text)};
}

void finish(WebKitURISchemeRequest* request, SchemeReply reply) {
  auto* body = new std::string(std::move(reply.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status),
                                        soup_status_get_phrase(static_cast<guint>(reply.status)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string content_type = std::move(reply.content_type);
  for (const auto& [name, value] : reply.headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      content_type = value;
    } else {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
  }
  if (!content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them over
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void job_done(GObject* source, GAsyncResult* result, gpointer) {
  auto* job = static_cast<SchemeJob*>(g_task_get_task_data(G_TASK(result)));
  finish(WEBKIT_URI_SCHEME_REQUEST(source), std::move(job->reply));
}

// Runs `work` on a worker thread and answers `request` with its reply back on this thread.
void answer_later(WebKitURISchemeRequest* request, std::function<SchemeReply()> work) {
  GTask* task = g_task_new(request, nullptr, job_done, nullptr);
  g_task_set_task_data(task, new SchemeJob{std::move(work), {}},
                       [](gpointer p) { delete static_cast<SchemeJob*>(p); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<SchemeJob*>(data);
    job->reply = job->work();
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
}

// The path of a request of one of the application's schemes, percent escapes in place; none
// for an address of another host.
std::optional<std::string> request_path(WebKitURISchemeRequest* request) {
  Result<Url> url = parse_url(webkit_uri_scheme_request_get_uri(request));
  if (!url || url->host != kAppHost) return std::nullopt;
  return url->path;
}

void page_request(WebKitURISchemeRequest* request, gpointer data) {
  const web::EmbeddedFiles* files = static_cast<Sources*>(data)->files;
  std::optional<std::string> path = request_path(request);
  answer_later(request, [files, path = std::move(path)]() -> SchemeReply {
    if (!path) return text_reply(404, "not found");
    Result<web::PageResponse> page = web::serve_page(*files, *path);
    if (!page) return text_reply(500, page.error().message);
    return SchemeReply{page->status, std::move(page->mime_type), {}, std::move(page->body)};
  });
}

void asset_request(WebKitURISchemeRequest* request, gpointer data) {
  std::filesystem::path scope = static_cast<Sources*>(data)->asset_scope;
  std::optional<std::string> path = request_path(request);
  std::optional<std::string> range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  answer_later(
      request,
      [scope = std::move(scope), path = std::move(path),
       range = std::move(range)]() -> SchemeReply {
        if (!path) return text_reply(404, "not found");
        std::string_view encoded = *path;
        if (!encoded.empty() && encoded.front() == '/') encoded.remove_prefix(1);
        web::AssetResponse asset = web::serve_asset(scope, encoded, range);
        return SchemeReply{asset.status, {}, std::move(asset.headers), std::move(asset.body)};
      });
}

}  // namespace

void register_app_schemes(WebKitWebContext* context, const web::EmbeddedFiles& files,
                          std::filesystem::path asset_scope) {
  auto* sources = new Sources{&files, std::move(asset_scope)};
  auto release = [](gpointer p) { delete static_cast<Sources*>(p); };
  // One Sources serves both schemes; the page scheme's registration owns it.
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), page_request,
                                         sources, release);
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), asset_request,
                                         sources, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (std::string_view scheme : {kPageScheme, kAssetScheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
}

}  // namespace sondrel::shell::gtk
