/*
 * Maps roles to their texts and back, and decides what each role may do. Reading a text goes
 * through RoleText, so the two directions cannot drift apart.
 */
#include "server/console/roles.h"

namespace pendra::server::console {

const char* RoleText(Role role) {
  switch (role) {
    case Role::viewer:
      return "viewer";
    case Role::analyst:
      return "analyst";
    case Role::admin:
      return "admin";
  }
  // Reached only by a value outside the enumeration, which gets the role with the fewest rights.
  return "viewer";
}

std::optional<Role> RoleFromText(const std::string& text) {
  for (const Role role : {Role::viewer, Role::analyst, Role::admin}) {
    if (text == RoleText(role)) return role;
  }
  return std::nullopt;
}

bool Allows(Role role, Action action) {
  switch (action) {
    case Action::read:
      return true;
    case Action::set_verdict:
    case Action::edit_lists:
      return role == Role::analyst || role == Role::admin;
    case Action::manage_accounts:
    case Action::manage_endpoints:
      return role == Role::admin;
  }
  // An action outside the enumeration is refused to everyone.
  return false;
}

}  // namespace pendra::server::console
