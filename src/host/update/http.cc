// Needs libcurl.
#include "host/update/http.hh"

#include <curl/curl.h>
#include <unistd.h>

#include <memory>

namespace tabbynap::update {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

size_t append_to_string(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t write_to_fd(char* data, size_t size, size_t count, void* user) {
  int fd = *static_cast<int*>(user);
  size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    ssize_t n = ::write(fd, data + done, total - done);
    if (n <= 0) return 0;  // a short count makes libcurl abort the transfer
    done += static_cast<size_t>(n);
  }
  return total;
}

// Runs one GET with the body going to `write`/`target`; returns the status.
Result<long> perform(const std::string& url, std::string_view accept, const HttpOptions& options,
                     curl_write_callback write, void* target) {
  // Thread-safe since libcurl 7.84; the update thread is the only user anyway.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl failed to start");
  Easy easy(curl_easy_init());
  if (!easy) return fail("libcurl failed to start");
  std::string accept_header = "Accept: " + std::string(accept);
  HeaderList headers(curl_slist_append(nullptr, accept_header.c_str()));
  if (!headers) return fail("out of memory");

  CURL* h = easy.get();
  bool set = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
             // No signals: this runs on a thread of a GTK program.
             curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_WRITEDATA, target) == CURLE_OK;
  if (set && !options.ca_file.empty()) {
    set = curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str()) == CURLE_OK &&
          curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  if (!set) return fail("libcurl refused an option");

  if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
    return fail(std::string("request failed: ") + curl_easy_strerror(rc));
  }
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    return fail("no response status");
  }
  return status;
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, std::string_view accept,
                              const HttpOptions& options) {
  HttpResponse response;
  auto status = perform(url, accept, options, append_to_string, &response.body);
  if (!status) return fail(status.error());
  response.status = status.value();
  return response;
}

Result<long> http_download(const std::string& url, std::string_view accept, int fd,
                           const HttpOptions& options) {
  return perform(url, accept, options, write_to_fd, &fd);
}

}  // namespace tabbynap::update
