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

// Where a body goes, and how much of it may come.
struct Sink {
  std::string* text = nullptr;  // or
  int fd = -1;
  std::uint64_t most = 0;
  std::uint64_t written = 0;
  bool too_long = false;
};

// A short count makes libcurl abort the transfer with CURLE_WRITE_ERROR.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const size_t total = size * count;
  // libcurl refuses a declared length over the bound up front (CURLOPT_MAXFILESIZE_LARGE),
  // but before 8.4 not one that was never declared or is exceeded on the way: that is
  // counted here.
  if (total > sink.most - sink.written) {
    sink.too_long = true;
    return 0;
  }
  if (sink.text != nullptr) {
    sink.text->append(data, total);
  } else {
    size_t done = 0;
    while (done < total) {
      ssize_t n = ::write(sink.fd, data + done, total - done);
      if (n <= 0) return 0;
      done += static_cast<size_t>(n);
    }
  }
  sink.written += total;
  return total;
}

// Runs one GET with the body going to `sink`; returns the status.
Result<long> perform(const std::string& url, std::string_view accept, const HttpOptions& options,
                     Sink& sink) {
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
             curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.most)) ==
                 CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                              static_cast<long>(options.connect_timeout.count())) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                              static_cast<long>(options.low_speed_time.count())) == CURLE_OK;
  if (set && !options.ca_file.empty()) {
    set = curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str()) == CURLE_OK &&
          curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  if (!set) return fail("libcurl refused an option");

  const CURLcode rc = curl_easy_perform(h);
  if (sink.too_long || rc == CURLE_FILESIZE_EXCEEDED) {
    return fail("answer longer than " + std::to_string(sink.most) + " bytes");
  }
  if (rc != CURLE_OK) return fail(std::string("request failed: ") + curl_easy_strerror(rc));
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    return fail("no response status");
  }
  return status;
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, std::string_view accept, std::uint64_t most,
                              const HttpOptions& options) {
  HttpResponse response;
  Sink sink{&response.body, -1, most};
  auto status = perform(url, accept, options, sink);
  if (!status) return fail(status.error());
  response.status = status.value();
  return response;
}

Result<Download> http_download(const std::string& url, std::string_view accept, int fd,
                               std::uint64_t most, const HttpOptions& options) {
  Sink sink{nullptr, fd, most};
  auto status = perform(url, accept, options, sink);
  if (!status) return fail(status.error());
  return Download{status.value(), sink.written};
}

}  // namespace tabbynap::update
