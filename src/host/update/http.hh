// HTTPS requests of the update client, on libcurl.
//
// Only https URLs are fetched, redirects included. Peer and host-name checks stay at libcurl's
// defaults (on) with the system CA store; a test may name its own CA file instead, which
// replaces the trusted roots but never turns a check off. No time-out and no headers beyond
// Accept are set, so a stalled server only stalls the detached update thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host/update/result.hh"

namespace tabbynap::update {

struct HttpOptions {
  // Empty: the system CA store. Set only by tests.
  std::filesystem::path ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// GET `url` with the given Accept header; the body is kept in memory. Any completed exchange
// is a response, whatever its status; transport and TLS failures are errors.
Result<HttpResponse> http_get(const std::string& url, std::string_view accept,
                              const HttpOptions& options);

// GET `url` writing the body to the open file `fd`; returns the status.
Result<long> http_download(const std::string& url, std::string_view accept, int fd,
                           const HttpOptions& options);

}  // namespace tabbynap::update
