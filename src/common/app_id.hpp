#pragma once
// The application's reverse-DNS identifier: the single-instance rendezvous name and the
// folder of the statistics store under the per-user data directory.
#include <string_view>

namespace app_id {

inline constexpr std::string_view kAppId = "app.pixmint.Pixmint";

}  // namespace app_id
