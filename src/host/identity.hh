// The application's identity, built in and constant for the whole run. Its version is the
// build's (build_config::version()).
#pragma once

#include <string_view>

namespace tabbynap::identity {

inline constexpr std::string_view k_product_name = "Tabbynap";
inline constexpr std::string_view k_executable_name = "tabbynap";
inline constexpr std::string_view k_identifier = "app.tabbynap.desktop";
inline constexpr std::string_view k_description = "喵歇站 Tabbynap：住在桌面上的休息提醒寵物";

}  // namespace tabbynap::identity
