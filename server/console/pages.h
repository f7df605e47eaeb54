// The console's pages as HTML text: one function per page, each given what
// it shows. All text from the store goes through html_text.h; the pages carry
// no script, so the content security policy forbids every script.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "server/store/store.h"

namespace pendra::server::console {

// Who is signed in, for the heading and the forms of every page.
struct Viewer {
  std::string account;
  std::string role;
  std::string csrf;
  bool may_change = false;  // sets verdicts and edits lists
  bool admin = false;       // manages accounts and endpoints
};

// One account as the accounts page shows it.
struct AccountView {
  std::string name;
  std::string role;
  uint64_t created_ms = 0;
  uint32_t failed_logins = 0;
  std::optional<uint64_t> locked_until_ms;  // set: sign-ins are refused until then
};

// One endpoint and the verdicts its last answers gave it.
struct EndpointView {
  std::string endpoint;
  uint64_t last_ms = 0;
  size_t files = 0;
  size_t clean = 0, malicious = 0, undetermined = 0, unanswered = 0;
  bool revoked = false;
  std::string revoked_reason;
  uint64_t rules_cursor = 0;  // the list changes it confirmed applying
};

std::string LoginPage(const std::string& message);
// Files waiting on this page of the queue, the page's number (from 1) and
// the number of pages.
struct QueueView {
  WaitingFiles waiting;
  size_t page = 1;
  size_t pages = 1;
};
inline constexpr size_t kQueuePageFiles = 100;
std::string QueuePage(const Viewer& viewer, const QueueView& view);
// Everything the store knows of one file, for its page.
struct FileView {
  FileRecord file;
  std::vector<Sighting> sightings;
  std::vector<SubmissionRecord> submissions;
  std::vector<AnalysisRecord> analyses;
  std::vector<VerdictChange> history;
};

std::string FilePage(const Viewer& viewer, const FileView& view, const std::string& message);
std::string ConfirmVerdictPage(const Viewer& viewer, const FileRecord& file, Verdict verdict,
                               const std::string& reason);
std::string ListsPage(const Viewer& viewer, const std::vector<ListEntry>& allow, const std::vector<ListEntry>& deny,
                      const std::string& message);
// An admin gets a revoke or restore button on each row.
std::string EndpointsPage(const Viewer& viewer, const std::vector<EndpointView>& endpoints,
                          const std::string& message);
// Asks the reason for revoking `identity` and a confirmation.
std::string ConfirmRevokePage(const Viewer& viewer, const std::string& identity);
// For an admin: every account with its role and state, a form to change
// each, and one to create an account.
std::string AccountsPage(const Viewer& viewer, const std::vector<AccountView>& accounts, const std::string& message);
std::string ConfirmRemoveAccountPage(const Viewer& viewer, const std::string& name);
std::string AuditPage(const Viewer& viewer, const std::vector<AuditRecord>& records);
// A refusal or failure, in the layout when someone is signed in.
std::string MessagePage(const Viewer* viewer, const std::string& title, const std::string& message);
// The console's one style sheet.
const std::string& StyleSheet();

// "clean", "malicious", "undetermined", or "waiting" when there is none.
std::string VerdictText(const std::optional<Verdict>& verdict);
// "2027-01-03 10:15:00 UTC".
std::string TimeText(uint64_t ms);

}  // namespace pendra::server::console
