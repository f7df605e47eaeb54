/*
 * Builds the console's HTML pages and their style sheet as strings from records the caller has
 * already fetched. A page function escapes stored text as it joins it into a body, then hands the
 * body to Layout, which adds the head, the navigation and the sign-out form. Changes are made by
 * posting forms that carry the viewer's csrf token. Setting a verdict, revoking an endpoint and
 * removing an account take two steps: a first form, then a confirm page that posts to the same
 * address again with confirm=yes.
 */
#include "server/console/pages.h"

#include "framework/utils/platform/format.h"
#include "framework/utils/utc_time.h"
#include "server/console/html_text.h"
#include "server/console/password_hash.h"
#include "server/console/roles.h"
#include "server/protocol/hex_text.h"

namespace pendra::server::console {
namespace {

// For element content alone: the marks HtmlText adds are span tags, which would end up as text
// inside an attribute. There, use A.
std::string H(const std::string& text) { return HtmlText(text); }
std::string A(const std::string& text) { return HtmlAttribute(text); }

// The verdict's text is both the label and a CSS class, so a word changed in VerdictText needs its
// .badge rule in StyleSheet changed too. It goes in unescaped because VerdictText returns nothing
// but its own fixed words.
std::string Badge(const std::optional<Verdict>& verdict) {
  const std::string text = VerdictText(verdict);
  return "<span class=\"badge " + text + "\">" + text + "</span>";
}

// The token passes through A, which rewrites characters it would mark, so it comes back unchanged
// only if it is made of characters that are drawn as themselves.
std::string CsrfField(const Viewer& viewer) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + A(viewer.csrf) + "\">";
}

// A field the form sends back exactly as it came.
std::string HiddenField(const char* name, const std::string& value) {
  // HtmlAttribute would not do here: it turns U+202E into the eight characters "[U+202E]", and the
  // form would then post the name of something else. The field's name is not escaped, so pass a
  // literal.
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + HtmlEscaped(value) + "\">";
}

// Wraps a finished body into a whole page. The title is plain text and is escaped here, once for
// the title element and once for the heading, so a caller must not escape it first; the body is
// inserted as it is, so a caller must have escaped everything in it. A null viewer means nobody is
// signed in and leaves out the navigation and the sign-out form.
std::string Layout(const Viewer* viewer, const std::string& title, const std::string& body) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" + H(title) + " · pendra console</title>"
      "<link rel=\"stylesheet\" href=\"/console/style.css\">"
      "<link rel=\"icon\" href=\"data:,\"></head><body>";
  page += "<header><span class=\"brand\">pendra console</span>";
  if (viewer) {
    // The Accounts link is left out for a viewer who is no admin. That hides the link and by
    // itself refuses nothing.
    page += "<nav aria-label=\"Console\"><a href=\"/console/\">Queue</a><a href=\"/console/lists\">Lists</a>"
            "<a href=\"/console/endpoints\">Endpoints</a><a href=\"/console/audit\">Audit log</a>" +
            std::string(viewer->admin ? "<a href=\"/console/accounts\">Accounts</a>" : "") + "</nav>"
            "<form class=\"who\" method=\"post\" action=\"/console/logout\"><span>" + H(viewer->account) + " (" +
            H(viewer->role) + ")</span>" + CsrfField(*viewer) + "<button type=\"submit\">Sign out</button></form>";
  }
  page += "</header><main><h1>" + H(title) + "</h1>" + body + "</main></body></html>\n";
  return page;
}

// An empty message gives an empty string rather than an empty box, so pages can put a Note first
// without checking.
std::string Note(const std::string& message) {
  return message.empty() ? std::string() : "<p class=\"note\" role=\"status\">" + H(message) + "</p>";
}

// The break is added once something has been written, so it stands between items and not at the
// ends. Empty items at the front leave no trace: {"", "a"} gives "a", and {""} gives "none" just
// like an empty list.
std::string JoinedText(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += "<br>";
    out += H(item);
  }
  return out.empty() ? "<span class=\"none\">none</span>" : out;
}

// Takes the hash as stored, not as hex. The hex goes into the address and the text without
// escaping, since its digits hold no HTML specials.
std::string FileLink(const std::string& hash) {
  const std::string hex = ToHex(hash);
  return "<a class=\"hash\" href=\"/console/files/" + hex + "\">" + hex + "</a>";
}

}  // namespace

// No value and 0 are different states: the first is "waiting", the second a verdict that was set,
// "undetermined". The words are more than display text: Badge uses them as CSS classes, and
// ConfirmVerdictPage posts them as the form's value, where they must match the options offered in
// FilePage.
std::string VerdictText(const std::optional<Verdict>& verdict) {
  if (!verdict) return "waiting";
  switch (*verdict) {
    case 0:
      return "undetermined";
    case 1:
      return "clean";
    case 2:
      return "malicious";
  }
  return "unknown";
}

// Zero stands for a time that was not set. The division drops the milliseconds, so 61'999 is shown
// as second 61, which is 00:01:01.
std::string TimeText(uint64_t ms) {
  if (ms == 0) return "never";
  const zel::utils::utc_time utc = zel::utils::to_utc_time(static_cast<int64_t>(ms / 1000));
  // The cast makes the year fit %lld whatever its own type is; a format call does not convert its
  // arguments.
  return zel::platform::FormatNarrow("%lld-%02d-%02d %02d:%02d:%02d UTC", static_cast<long long>(utc.year), utc.month,
                                     utc.day, utc.hour, utc.minute, utc.second);
}

// The one page that passes a null viewer outright, since nobody is signed in yet. The message,
// such as why a try was refused, appears above the form.
std::string LoginPage(const std::string& message) {
  return Layout(nullptr, "Sign in",
                Note(message) +
                    "<form class=\"login\" method=\"post\" action=\"/console/login\">"
                    "<label for=\"name\">Account</label><input id=\"name\" name=\"name\" autocomplete=\"username\" "
                    "required>"
                    "<label for=\"password\">Password</label><input id=\"password\" name=\"password\" "
                    "type=\"password\" autocomplete=\"current-password\" required>"
                    "<button type=\"submit\">Sign in</button></form>");
}

namespace {

// Neither text nor rel is escaped, so both must be literals.
std::string QueuePageLink(size_t page, const char* text, const char* rel) {
  return "<a href=\"/console/?page=" + std::to_string(page) + "\" rel=\"" + rel + "\">" + text + "</a>";
}

}  // namespace

// The number in the first sentence is the total the caller gives, not the count of rows, so it may
// be larger than what the table shows. Rows are printed in the order they come: "newest first"
// holds only if the caller sorted them.
std::string QueuePage(const Viewer& viewer, const QueueView& view) {
  const std::vector<FileRecord>& waiting = view.waiting.files;
  const uint64_t total = view.waiting.total;
  std::string body = "<p>" + std::to_string(total) + (total == 1 ? " file waits" : " files wait") +
                     " for a verdict, newest first.</p>";
  std::string pages;
  // Pages count from 1, and the checks keep the links within range: of three pages, the first
  // links to 2 as Older, the second to 1 and 3, the third to 2 as Newer. With a single page there
  // is no navigation.
  if (view.pages > 1) {
    pages = "<nav class=\"pages\" aria-label=\"Pages of the queue\">";
    if (view.page > 1) pages += QueuePageLink(view.page - 1, "Newer", "prev");
    pages += "<span>Page " + std::to_string(view.page) + " of " + std::to_string(view.pages) + "</span>";
    if (view.page < view.pages) pages += QueuePageLink(view.page + 1, "Older", "next");
    pages += "</nav>";
  }
  if (!waiting.empty()) {
    body += "<table><thead><tr><th scope=\"col\">SHA-256</th><th scope=\"col\">Names</th>"
            "<th scope=\"col\">Size</th><th scope=\"col\">First seen</th><th scope=\"col\">Submissions</th>"
            "</tr></thead><tbody>";
    for (const FileRecord& file : waiting) {
      body += "<tr><td>" + FileLink(file.hash) + "</td><td class=\"wrap\">" + JoinedText(file.names) + "</td><td>" +
              std::to_string(file.size) + "</td><td>" + TimeText(file.first_seen_ms) + "</td><td>" +
              std::to_string(file.submissions) + "</td></tr>";
    }
    body += "</tbody></table>";
  }
  // Added outside the check for rows, so a page that turns out empty still has its links to the
  // others.
  body += pages;
  return Layout(&viewer, "Files waiting", body);
}

// Shows everything known about one file, from its facts down to its verdict history. A list with
// nothing in it gives a sentence instead of a table with a bare header. The message is plain text
// for the note at the top.
std::string FilePage(const Viewer& viewer, const FileView& view, const std::string& message) {
  const FileRecord& file = view.file;
  const std::vector<Sighting>& sightings = view.sightings;
  const std::vector<SubmissionRecord>& submissions = view.submissions;
  const std::vector<VerdictChange>& history = view.history;
  const std::string hex = ToHex(file.hash);
  std::string body = Note(message);
  // Who set the verdict and when are shown only if there is one; without it those two fields would
  // say nothing.
  body += "<dl><dt>SHA-256</dt><dd class=\"hash\">" + hex + "</dd><dt>Verdict</dt><dd>" + Badge(file.verdict) +
          (file.verdict ? " set by " + H(file.verdict_source) + " at " + TimeText(file.verdict_time_ms) : "") +
          "</dd><dt>Size</dt><dd>" + std::to_string(file.size) + " bytes</dd><dt>Names</dt><dd class=\"wrap\">" +
          JoinedText(file.names) + "</dd><dt>Signers</dt><dd class=\"wrap\">" + JoinedText(file.signers) +
          "</dd><dt>First seen</dt><dd>" + TimeText(file.first_seen_ms) + "</dd></dl>";
  // The first option has an empty value, so with "required" the browser does not submit until a
  // verdict is picked, and none is set by leaving a default in place. The button says Continue
  // because ConfirmVerdictPage comes before the change.
  if (viewer.may_change) {
    body += "<h2>Set the verdict</h2><form class=\"verdict\" method=\"post\" action=\"/console/files/" + hex +
            "/verdict\">" + CsrfField(viewer) +
            "<label for=\"verdict\">Verdict</label><select id=\"verdict\" name=\"verdict\" required>"
            "<option value=\"\">Choose…</option><option value=\"clean\">clean</option>"
            "<option value=\"malicious\">malicious</option><option value=\"undetermined\">undetermined</option>"
            "</select><label for=\"reason\">Reason</label><input id=\"reason\" name=\"reason\" required "
            "maxlength=\"1000\"><button type=\"submit\">Continue</button></form>";
  }
  body += "<h2>Where it was seen</h2>";
  if (sightings.empty()) {
    body += "<p>No endpoint asked about it.</p>";
  } else {
    body += "<table><thead><tr><th scope=\"col\">Endpoint</th><th scope=\"col\">First</th><th scope=\"col\">Last"
            "</th><th scope=\"col\">Queries</th><th scope=\"col\">It was told</th></tr></thead><tbody>";
    for (const Sighting& sighting : sightings) {
      // This badge is the verdict the endpoint fetched, which can differ from the file's verdict
      // at the top of the page; "waiting" here means it has fetched none.
      body += "<tr><td class=\"wrap\">" + H(sighting.endpoint) + "</td><td>" + TimeText(sighting.first_ms) +
              "</td><td>" + TimeText(sighting.last_ms) + "</td><td>" + std::to_string(sighting.queries) +
              "</td><td>" + Badge(sighting.fetched_verdict) + "</td></tr>";
    }
    body += "</tbody></table>";
  }
  body += "<h2>Submissions</h2>";
  if (submissions.empty()) {
    body += "<p>None.</p>";
  } else {
    body += "<table><thead><tr><th scope=\"col\">Name</th><th scope=\"col\">Size</th><th scope=\"col\">Signer</th>"
            "<th scope=\"col\">Content sent</th></tr></thead><tbody>";
    for (const SubmissionRecord& submission : submissions) {
      body += "<tr><td class=\"wrap\">" + H(submission.file_name) + "</td><td>" +
              std::to_string(submission.file_size) + "</td><td class=\"wrap\">" + H(submission.signer) +
              "</td><td>" + std::to_string(submission.content_size) + " bytes</td></tr>";
    }
    body += "</tbody></table>";
  }
  body += "<h2>What the analyzers found</h2>";
  if (view.analyses.empty()) {
    body += "<p>No analysis yet.</p>";
  } else {
    // Indexed by the number of the outcome, so the texts must stay in the order of its values. The
    // mask below keeps the index within 0 to 3 whatever the record holds; a fifth outcome would
    // need a wider mask as well as a text.
    static const char* const kOutcomes[] = {"no match", "match", "failed", "timed out"};
    body += "<table><thead><tr><th scope=\"col\">Analyzer</th><th scope=\"col\">Outcome</th>"
            "<th scope=\"col\">Match</th><th scope=\"col\">Asks for</th><th scope=\"col\">Detail</th>"
            "</tr></thead><tbody>";
    for (const AnalysisRecord& analysis : view.analyses) {
      body += "<tr><td>" + H(analysis.analyzer) + "</td><td>" + kOutcomes[static_cast<int>(analysis.outcome) & 3] +
              "</td><td class=\"wrap\">" + H(analysis.match) + "</td><td>" + H(analysis.verdict) +
              "</td><td class=\"wrap\">" + H(analysis.detail) + "</td></tr>";
    }
    body += "</tbody></table>";
  }
  body += "<h2>History</h2>";
  if (history.empty()) {
    body += "<p>No verdict yet.</p>";
  } else {
    body += "<table><thead><tr><th scope=\"col\">When</th><th scope=\"col\">From</th><th scope=\"col\">To</th>"
            "<th scope=\"col\">By</th><th scope=\"col\">Why</th></tr></thead><tbody>";
    for (const VerdictChange& change : history) {
      body += "<tr><td>" + TimeText(change.time_ms) + "</td><td>" + Badge(change.old_verdict) + "</td><td>" +
              Badge(change.new_verdict) + "</td><td class=\"wrap\">" + H(change.by) + "</td><td class=\"wrap\">" +
              H(change.reason) + "</td></tr>";
    }
    body += "</tbody></table>";
  }
  // Sixteen digits keep the heading short; the whole hash stands in the first row of the page.
  return Layout(&viewer, "File " + hex.substr(0, 16) + "…", body);
}

// The second step after the form in FilePage. It changes nothing itself: it repeats the choice for
// the analyst to read and carries verdict and reason on in hidden fields, so that the next post is
// complete without anything being typed again.
std::string ConfirmVerdictPage(const Viewer& viewer, const FileRecord& file, Verdict verdict,
                               const std::string& reason) {
  const std::string hex = ToHex(file.hash);
  // A file without a recorded name is called by its hash, so the question still names something.
  const std::string name = file.names.empty() ? hex : file.names.front();
  std::string body = "<p>Set <strong class=\"wrap\">" + H(name) + "</strong> (" + hex + ") from " +
                     Badge(file.verdict) + " to " + Badge(verdict) + "? Every endpoint that asked about it is told "
                     "at once.</p><p>Reason: " + H(reason) + "</p>";
  // The reason is written twice in two ways: above through H, with hidden characters made visible,
  // and here through HtmlEscaped, so that what is posted is the text as it was entered and not its
  // marked form.
  body += "<form method=\"post\" action=\"/console/files/" + hex + "/verdict\">" + CsrfField(viewer) +
          "<input type=\"hidden\" name=\"verdict\" value=\"" + VerdictText(verdict) + "\">"
          "<input type=\"hidden\" name=\"reason\" value=\"" + HtmlEscaped(reason) + "\">"
          "<input type=\"hidden\" name=\"confirm\" value=\"yes\">"
          "<button type=\"submit\">Set " + VerdictText(verdict) + "</button> <a href=\"/console/files/" + hex +
          "\">Cancel</a></form>";
  return Layout(&viewer, "Confirm the verdict", body);
}

// Shows both lists with the same code, and for a viewer who may change them a Remove button per
// entry and a form to add one.
std::string ListsPage(const Viewer& viewer, const std::vector<ListEntry>& allow, const std::vector<ListEntry>& deny,
                      const std::string& message) {
  std::string body = Note(message);
  // The pair type is spelled out because a loop over nested braces cannot deduce it. It holds
  // pointers so that the lists are not copied.
  for (const auto& [title, entries] :
       {std::pair<const char*, const std::vector<ListEntry>*>{"Allowed", &allow}, {"Denied", &deny}}) {
    body += "<h2>" + std::string(title) + "</h2>";
    if (entries->empty()) {
      body += "<p>None.</p>";
      continue;
    }
    // The Change heading and the cell in the rows below depend on the same flag; change them
    // together, or the columns no longer line up.
    body += "<table><thead><tr><th scope=\"col\">SHA-256</th><th scope=\"col\">Why</th><th scope=\"col\">Added"
            "</th>" + std::string(viewer.may_change ? "<th scope=\"col\">Change</th>" : "") +
            "</tr></thead><tbody>";
    for (const ListEntry& entry : *entries) {
      const std::string hex = ToHex(entry.hash);
      body += "<tr><td>" + FileLink(entry.hash) + "</td><td class=\"wrap\">" + H(entry.reason) + "</td><td>" +
              TimeText(entry.added_ms) + "</td>";
      if (viewer.may_change) {
        // Removing is posted to the same address as adding, with "none" as the list where the form
        // below sends "allow" or "deny". Being a form of its own, it needs its own token.
        body += "<td><form method=\"post\" action=\"/console/lists\">" + CsrfField(viewer) +
                "<input type=\"hidden\" name=\"hash\" value=\"" + hex + "\"><input type=\"hidden\" name=\"list\" "
                "value=\"none\"><button type=\"submit\" aria-label=\"Remove " + hex + " from the list\">Remove"
                "</button></form></td>";
      }
      body += "</tr>";
    }
    body += "</tbody></table>";
  }
  // The pattern wants exactly 64 hex digits, the 32 bytes of a SHA-256, in either case. It is the
  // browser that applies it, so it helps the person typing but does not bind what arrives in a
  // post.
  if (viewer.may_change) {
    body += "<h2>Add a hash</h2><form class=\"verdict\" method=\"post\" action=\"/console/lists\">" +
            CsrfField(viewer) +
            "<label for=\"hash\">SHA-256</label><input id=\"hash\" name=\"hash\" required pattern=\"[0-9a-fA-F]{64}\" "
            "size=\"64\"><label for=\"list\">List</label><select id=\"list\" name=\"list\"><option value=\"allow\">"
            "allow</option><option value=\"deny\">deny</option></select><label for=\"list-reason\">Reason</label>"
            "<input id=\"list-reason\" name=\"reason\" required maxlength=\"1000\"><button type=\"submit\">Add"
            "</button></form>";
  }
  return Layout(&viewer, "Allow and deny lists", body);
}

// One row per endpoint with its counts and its access. Admins also get a button that revokes or
// restores, and the sentence in the introduction that explains it.
std::string EndpointsPage(const Viewer& viewer, const std::vector<EndpointView>& endpoints,
                          const std::string& message) {
  std::string body = Note(message) +
      "<p>Each enrolled endpoint: what it was last told of the files it asked about, and the list changes it "
      "confirmed applying." + std::string(viewer.admin ? " A revoked endpoint's requests are refused until it is "
                                                         "restored." : "") + "</p>";
  if (endpoints.empty()) return Layout(&viewer, "Endpoints", body + "<p>No endpoint asked yet.</p>");
  body += "<table><thead><tr><th scope=\"col\">Endpoint</th><th scope=\"col\">Last query</th>"
          "<th scope=\"col\">Files</th><th scope=\"col\">Clean</th><th scope=\"col\">Malicious</th>"
          "<th scope=\"col\">Undetermined</th><th scope=\"col\">Waiting</th><th scope=\"col\">List changes applied"
          "</th><th scope=\"col\">Access</th></tr></thead><tbody>";
  for (const EndpointView& endpoint : endpoints) {
    // The cells must follow the order of the headings above; the Waiting column is the count
    // called unanswered. The Access cell is left open here, because the reason and the form below
    // still go into it.
    body += "<tr><td class=\"wrap\">" + H(endpoint.endpoint) + "</td><td>" + TimeText(endpoint.last_ms) + "</td><td>" +
            std::to_string(endpoint.files) + "</td><td>" + std::to_string(endpoint.clean) + "</td><td>" +
            std::to_string(endpoint.malicious) + "</td><td>" + std::to_string(endpoint.undetermined) + "</td><td>" +
            std::to_string(endpoint.unanswered) + "</td><td>" + std::to_string(endpoint.rules_cursor) + "</td><td>" +
            (endpoint.revoked ? "<span class=\"badge malicious\">revoked</span>" : "enrolled");
    if (endpoint.revoked && !endpoint.revoked_reason.empty()) {
      body += "<div class=\"wrap\">" + H(endpoint.revoked_reason) + "</div>";
    }
    if (viewer.admin) {
      // The button offers the opposite of the present state. Restoring is posted as it is; the
      // ellipsis on "Revoke…" announces a further step, ConfirmRevokePage, which adds the reason
      // and confirm=yes. The identity is posted exactly but marked in the label, so a screen
      // reader is given the visible form.
      const char* const action = endpoint.revoked ? "restore" : "revoke";
      body += "<form class=\"row\" method=\"post\" action=\"/console/endpoints\">" + CsrfField(viewer) +
              HiddenField("identity", endpoint.endpoint) + HiddenField("action", action) +
              "<button type=\"submit\" aria-label=\"" + (endpoint.revoked ? "Restore " : "Revoke ") +
              A(endpoint.endpoint) + "\">" + (endpoint.revoked ? "Restore" : "Revoke\u2026") + "</button></form>";
    }
    body += "</td></tr>";
  }
  return Layout(&viewer, "Endpoints", body + "</tbody></table>");
}

// Unlike ConfirmVerdictPage, this step still asks for something: the reason is typed here, as the
// button in the endpoints table sends none. The identity is shown marked and posted unmarked.
std::string ConfirmRevokePage(const Viewer& viewer, const std::string& identity) {
  std::string body = "<p>Revoke <strong class=\"wrap\">" + H(identity) +
                     "</strong>? Its requests are refused from then on, until an admin restores it.</p>";
  body += "<form class=\"verdict\" method=\"post\" action=\"/console/endpoints\">" + CsrfField(viewer) +
          HiddenField("identity", identity) + HiddenField("action", "revoke") + HiddenField("confirm", "yes") +
          "<label for=\"revoke-reason\">Reason</label><input id=\"revoke-reason\" name=\"reason\" required "
          "maxlength=\"1000\"><button type=\"submit\">Revoke</button> <a href=\"/console/endpoints\">Cancel</a>"
          "</form>";
  return Layout(&viewer, "Revoke the endpoint", body);
}

// Lists the accounts with a form per action, then a form to create one. The forms post to one
// address and are told apart by the hidden "action" field: role, unlock, remove or create.
std::string AccountsPage(const Viewer& viewer, const std::vector<AccountView>& accounts, const std::string& message) {
  std::string body = Note(message);
  body += "<table><thead><tr><th scope=\"col\">Account</th><th scope=\"col\">Role</th><th scope=\"col\">State</th>"
          "<th scope=\"col\">Created</th><th scope=\"col\">Change</th></tr></thead><tbody>";
  for (const AccountView& account : accounts) {
    std::string state = "active";
    // The lock is tested first because a locked account has failures too, and its end matters more
    // than their number. Failures short of a lock are shown as a count.
    if (account.locked_until_ms) {
      state = "<span class=\"badge locked\">locked</span> until " + TimeText(*account.locked_until_ms);
    } else if (account.failed_logins != 0) {
      state = std::to_string(account.failed_logins) +
              (account.failed_logins == 1 ? " failed sign-in" : " failed sign-ins") + " in a row";
    }
    // An opened form with the token and the account's name, deliberately not closed: it is the
    // common start of the forms in this row, and each one adds its action and button and closes
    // itself.
    const std::string form = "<form class=\"row\" method=\"post\" action=\"/console/accounts\">" + CsrfField(viewer) +
                             HiddenField("name", account.name);
    std::string role_select = "<select name=\"role\" aria-label=\"Role of " + A(account.name) + "\">";
    for (const Role role : {Role::viewer, Role::analyst, Role::admin}) {
      const std::string text = RoleText(role);
      // The account's present role is preselected, so pressing the button without choosing keeps
      // it. If the stored role matches none of the three, nothing is selected and the browser
      // shows the first, viewer.
      role_select += "<option value=\"" + text + "\"" + (text == account.role ? " selected" : "") + ">" + text +
                     "</option>";
    }
    role_select += "</select>";
    body += "<tr><td class=\"wrap\">" + H(account.name) + "</td><td>" + H(account.role) + "</td><td>" + state +
            "</td><td>" + TimeText(account.created_ms) + "</td><td><div class=\"actions\">" + form +
            HiddenField("action", "role") + role_select + "<button type=\"submit\" aria-label=\"Change the role of " +
            A(account.name) + "\">Change role</button></form>";
    // Offered from the first failure on, not only once the account is locked, so an admin can
    // clear a row early.
    if (account.failed_logins != 0) {
      body += form + HiddenField("action", "unlock") + "<button type=\"submit\" aria-label=\"Unlock " +
              A(account.name) + "\">Unlock</button></form>";
    }
    body += form + HiddenField("action", "remove") + "<button type=\"submit\" aria-label=\"Remove " +
            A(account.name) + "\">Remove\u2026</button></form></div></td></tr>";
  }
  body += "</tbody></table>";
  // In the pattern, "\\-" reaches the page as "\-", a literal hyphen rather than a range. The
  // password limits come from the same constants in the label and in the input, so the hint and
  // the check cannot drift apart.
  body += "<h2>Create an account</h2><form class=\"verdict\" method=\"post\" action=\"/console/accounts\">" +
          CsrfField(viewer) + HiddenField("action", "create") +
          "<label for=\"new-name\">Account</label><input id=\"new-name\" name=\"name\" required maxlength=\"64\" "
          "pattern=\"[A-Za-z0-9._@\\-]+\" autocomplete=\"off\">"
          "<label for=\"new-role\">Role</label><select id=\"new-role\" name=\"role\">"
          "<option value=\"viewer\">viewer</option><option value=\"analyst\">analyst</option>"
          "<option value=\"admin\">admin</option></select>"
          "<label for=\"new-password\">Initial password (at least " + std::to_string(kMinPasswordBytes) +
          " characters)</label><input id=\"new-password\" name=\"password\" type=\"password\" required "
          "minlength=\"" + std::to_string(kMinPasswordBytes) + "\" maxlength=\"" + std::to_string(kMaxPasswordBytes) +
          "\" autocomplete=\"new-password\"><button type=\"submit\">Create</button></form>";
  return Layout(&viewer, "Accounts", body);
}

// The second step after "Remove…" in AccountsPage. It posts the same name and action again, this
// time with confirm=yes; Cancel is a plain link and posts nothing.
std::string ConfirmRemoveAccountPage(const Viewer& viewer, const std::string& name) {
  std::string body = "<p>Remove the account <strong class=\"wrap\">" + H(name) +
                     "</strong>? Its sessions end at once and it cannot sign in again; the audit log keeps what it "
                     "did.</p>";
  body += "<form method=\"post\" action=\"/console/accounts\">" + CsrfField(viewer) + HiddenField("name", name) +
          HiddenField("action", "remove") + HiddenField("confirm", "yes") +
          "<button type=\"submit\">Remove the account</button> <a href=\"/console/accounts\">Cancel</a></form>";
  return Layout(&viewer, "Remove the account", body);
}

// The count is simply the number of records passed in, and they are printed in that order, so
// choosing the newest and sorting them is up to the caller. With no records the sentence stands
// alone.
std::string AuditPage(const Viewer& viewer, const std::vector<AuditRecord>& records) {
  std::string body = "<p>The newest " + std::to_string(records.size()) + " changes and sign-ins.</p>";
  if (records.empty()) return Layout(&viewer, "Audit log", body);
  body += "<table><thead><tr><th scope=\"col\">When</th><th scope=\"col\">Who</th><th scope=\"col\">What</th>"
          "<th scope=\"col\">On</th><th scope=\"col\">Detail</th></tr></thead><tbody>";
  for (const AuditRecord& record : records) {
    body += "<tr><td>" + TimeText(record.time_ms) + "</td><td class=\"wrap\">" + H(record.actor) + "</td><td>" +
            H(record.action) + "</td><td class=\"wrap hash\">" + H(record.target) + "</td><td class=\"wrap\">" +
            H(record.detail) + "</td></tr>";
  }
  return Layout(&viewer, "Audit log", body + "</tbody></table>");
}

// Takes a pointer where the other pages take a reference, because a message may have to be shown
// to someone who is not signed in; null gives the page without navigation. Title and message are
// plain text and are escaped on the way.
std::string MessagePage(const Viewer* viewer, const std::string& title, const std::string& message) {
  return Layout(viewer, title, "<p role=\"alert\">" + H(message) + "</p>");
}

// The sheet is built on the first call and kept for the life of the program, so the reference
// stays valid, and the language makes that first call safe from several threads. Its class names
// are tied to strings elsewhere: .badge.clean and its siblings to VerdictText, .cp to the marks of
// HtmlText, .none to JoinedText.
const std::string& StyleSheet() {
  // Colours chosen for at least 4.5:1 against their backgrounds; each
  // verdict has its own badge, and a malicious one never looks like clean.
  static const std::string sheet =
      "body{font-family:system-ui,sans-serif;margin:0;color:#1b1b1b;background:#fff}"
      "header{display:flex;flex-wrap:wrap;gap:1rem;align-items:center;padding:.6rem 1rem;background:#1f2933;"
      "color:#fff;position:sticky;top:0}"
      "header a{color:#fff;margin-right:1rem}.brand{font-weight:bold}.who{margin-left:auto;display:flex;gap:.5rem;"
      "align-items:center}"
      "main{padding:1rem;max-width:1240px}table{border-collapse:collapse;width:100%}"
      "th,td{border-bottom:1px solid #c4c4c4;padding:.35rem .5rem;text-align:left;vertical-align:top}"
      "thead th{position:sticky;top:2.6rem;background:#f1f3f5}"
      ".wrap{overflow-wrap:anywhere}.hash{font-family:monospace;overflow-wrap:anywhere}"
      ".badge{display:inline-block;padding:0 .4rem;border-radius:.3rem;font-weight:bold}"
      ".badge.clean{background:#d3f2dc;color:#0b4a1d}.badge.malicious{background:#8b0000;color:#fff}"
      ".badge.locked{background:#8b0000;color:#fff}"
      ".badge.undetermined{background:#e7e7e7;color:#1b1b1b}.badge.waiting{background:#fff1c2;color:#5c4400}"
      ".cp{background:#ffe4e4;color:#8b0000;font-family:monospace;border:1px solid #8b0000;border-radius:.2rem;"
      "padding:0 .15rem}"
      "form.login,form.verdict{display:grid;gap:.4rem;max-width:36rem}.note{background:#eef4ff;padding:.5rem}"
      "dl{display:grid;grid-template-columns:max-content 1fr;gap:.3rem 1rem}dt{font-weight:bold}"
      ".none{color:#4a4a4a}button{padding:.3rem .8rem}"
      ".actions{display:flex;flex-wrap:wrap;gap:.4rem}form.row{display:flex;gap:.3rem;align-items:center}"
      "nav.pages{display:flex;gap:1rem;align-items:center;margin:.6rem 0}\n";
  return sheet;
}

}  // namespace pendra::server::console
