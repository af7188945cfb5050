/*
 * Builds a page's policy by appending script sources to the fixed directives, with a linear search
 * that drops repeated hashes but keeps first-seen order.
 */
#include "host/policy.hh"

#include <algorithm>
#include <vector>

namespace tabbynap::host {

std::string page_content_policy(std::span<const std::string_view> global_hashes,
                                std::span<const std::string_view> page_hashes) {
  std::string policy(k_content_policy);
  policy += "; script-src 'self'";
  // Holds views only; the hash text stays with the caller.
  std::vector<std::string_view> seen;
  for (auto list : {global_hashes, page_hashes}) {
    for (std::string_view hash : list) {
      if (std::find(seen.begin(), seen.end(), hash) != seen.end()) continue;
      seen.push_back(hash);
      policy += ' ';
      policy += hash;
    }
  }
  return policy;
}

}  // namespace tabbynap::host
