// The console's roles and what each may do. A viewer reads; an analyst also
// sets verdicts and edits the allow and deny lists; an admin also manages
// accounts and endpoints.
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace pendra::server::console {

enum class Role { viewer, analyst, admin };
enum class Action { read, set_verdict, edit_lists, manage_accounts, manage_endpoints };

// "viewer", "analyst", "admin".
const char* RoleText(Role role);
// The role of that text (exactly as RoleText writes it), or nullopt.
std::optional<Role> RoleFromText(const std::string& text);

bool Allows(Role role, Action action);

}  // namespace pendra::server::console
