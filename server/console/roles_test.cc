/*
 * Checks the whole table of roles against actions, and that role texts are read back exactly.
 */
#include "server/console/roles.h"

#include <gtest/gtest.h>

namespace pendra::server::console {
namespace {

TEST(RolesTest, WhatEachRoleMayDo) {
  struct Case {
    Action action;
    bool viewer, analyst, admin;
  };
  // One row per action, with the expected answer for viewer, analyst and admin. A new action needs
  // its own row here, since nothing derives the rows from the enumeration.
  const Case cases[] = {
      {Action::read, true, true, true},
      {Action::set_verdict, false, true, true},
      {Action::edit_lists, false, true, true},
      {Action::manage_accounts, false, false, true},
      {Action::manage_endpoints, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Allows(Role::viewer, c.action), c.viewer) << static_cast<int>(c.action);
    EXPECT_EQ(Allows(Role::analyst, c.action), c.analyst) << static_cast<int>(c.action);
    EXPECT_EQ(Allows(Role::admin, c.action), c.admin) << static_cast<int>(c.action);
  }
}

TEST(RolesTest, RolesReadBackOnlyFromTheirOwnText) {
  for (const Role role : {Role::viewer, Role::analyst, Role::admin}) EXPECT_EQ(RoleFromText(RoleText(role)), role);
  // Another case, a trailing space, an unknown name and a longer word must all fail.
  for (const char* text : {"", "Admin", "admin ", "root", "analysts"}) EXPECT_FALSE(RoleFromText(text)) << text;
}

}  // namespace
}  // namespace pendra::server::console
