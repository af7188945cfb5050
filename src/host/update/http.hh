// HTTPS requests of the update client, on libcurl.
//
// Only https URLs are fetched, redirects included. Peer and host-name checks stay at libcurl's
// defaults (on) with the system CA store; a test may name its own CA file instead, which
// replaces the trusted roots but never turns a check off. No headers beyond Accept are set.
// Every request is bounded: the caller gives the most it will take of a body, and a
// connection that cannot be made, or a transfer that crawls, is given up, so neither a server
// nor whoever answers in its place can fill the disk or hold the update thread for good.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/update/result.hh"

namespace tabbynap::update {

struct HttpOptions {
  // Empty: the system CA store. Set only by tests.
  std::filesystem::path ca_file;
  // A connection not made within this, or a transfer slower than `low_speed_bytes` a second
  // for `low_speed_time`, fails. A slow line still gets a release of tens of megabytes through.
  std::chrono::seconds connect_timeout{30};
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// GET `url` with the given Accept header; the body, at most `most` bytes, is kept in memory.
// Any completed exchange is a response, whatever its status; transport and TLS failures, and
// a longer body, are errors.
Result<HttpResponse> http_get(const std::string& url, std::string_view accept, std::uint64_t most,
                              const HttpOptions& options);

// What a download wrote.
struct Download {
  long status = 0;
  std::uint64_t bytes = 0;
};

// GET `url` writing the body, at most `most` bytes, to the open file `fd`; a longer body is an
// error.
Result<Download> http_download(const std::string& url, std::string_view accept, int fd,
                               std::uint64_t most, const HttpOptions& options);

}  // namespace tabbynap::update
