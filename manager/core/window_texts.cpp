/*
 * Builds the sentences the user reads by joining string-table entries, fixed English and the names
 * passed in; no function here keeps state. Two threads run through them: a tree kind becomes a
 * word or an object type, and a computer is named only when is_remote_computer says it is another
 * one. The quotes, blanks and line ends at the joints are split between the loaded strings and the
 * code, so a change to one side has to be matched on the other.
 */
#include "manager/core/window_texts.h"

#include "manager/core/mgr_strings.h"
#include "manager/core/tree_kinds.h"
#include "manager/core/window_utils.h"
#include "platform/remote.h"

namespace zub {

std::string document_title(const std::string& computer, const std::string& path) {
  // For this computer the path alone is the title, so without a path it is empty and frame_caption
  // then leaves out the dash. With c.conf open and the services of gw shown, the title is "c.conf
  // - services of gw".
  if (!is_remote_computer(computer)) return path;
  const std::string services = "services of " + computer_name(computer);
  return path.empty() ? services : path + " - " + services;
}

std::string frame_caption(const std::string& title) {
  return title.empty() ? std::string(application_name)
                       : std::string(application_name) + " - " + title;
}

namespace {

// The three session kinds differ in service state alone and share one word. Folders, the root and
// no selection give an empty word, which would leave a gap in the sentence, so the question
// builders expect the kind of an object.
const char* kind_word(int kind) {
  switch (kind) {
    case KIND_SESSION:
    case KIND_RUNNING:
    case KIND_INSTALLED:
      return "session";
    case KIND_KEY:
      return "key";
    case KIND_CERT:
      return "certificate";
    case KIND_ROOT_CERT:
      return "CA certificate";
    case KIND_PARTNER:
      return "partner";
    default:
      return "";
  }
}

}  // namespace

std::string delete_question(int kind, const std::string& name) {
  return std::string(load_string(IDS_DELETE_QUESTION)) + kind_word(kind) +
         load_string(IDS_DELETE_NAMED) + name + load_string(IDS_DELETE_END);
}

std::string users_note(int kind, const std::string& name, const std::vector<std::string>& users) {
  if (users.empty()) return {};
  // The verb changes with the number: one user gives "1 session uses", two give "2 sessions use".
  std::string note = std::to_string(users.size()) +
                     (users.size() == 1 ? " session uses " : " sessions use ") + kind_word(kind) +
                     " " + name + ":";
  // The first name follows the colon after a blank, later ones after a comma: {web, ftp1} becomes
  // ": web, ftp1".
  for (std::size_t i = 0; i < users.size(); ++i) note += (i == 0 ? " " : ", ") + users[i];
  return note;
}

std::string replace_question(int kind, const std::string& name,
                             const std::vector<std::string>& users) {
  // IDS_DELETE_NAMED is shared with delete_question and brings the opening quote; the closing one
  // is written here.
  std::string text = std::string("A ") + kind_word(kind) + load_string(IDS_DELETE_NAMED) + name +
                     "\" is stored already.\n";
  if (!users.empty()) text += users_note(kind, name, users) + "\n";
  return text + "\nReplace it?";
}

std::string disk_change_question(const std::string& path, int question) {
  // The line ends are normalised after joining, so the blank line added here and breaks inside the
  // loaded strings come out in the same form.
  return normalise_line_ends(std::string(load_string(IDS_CHANGED_ON_DISK)) + path + "\r\n\r\n" +
                             load_string(question));
}

std::string remove_service_question(const std::string& session, const std::string& computer) {
  std::string text = "Do you want to remove the service of session \"" + session + "\"";
  // The place goes in before the question mark is added, which gives: session "web" on gw?
  if (is_remote_computer(computer)) text += " on " + computer_name(computer);
  return text + "?\nA configuration password stored for it is removed too.";
}

std::string create_question(const std::string& path) {
  return load_string(IDS_FILE_MISSING) + path + "\n\n" + load_string(IDS_CREATE_FILE);
}

// A reason without events still ends in a line break, and two empty arguments give an empty text.
std::string activation_failure_text(const std::string& why, const std::string& events) {
  std::string text = why;
  if (!text.empty()) text += "\n";
  if (!events.empty()) text += "The service's latest event-log lines:\n" + events;
  return text;
}

std::string password_refused_text(const std::string& service) {
  return service + " did not accept the password: it asks again.";
}

std::string start_cancelled_text(const std::string& session) {
  return "The start of the service of session " + session +
         " was cancelled at the password question.";
}

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  // The text is empty only until the first non-empty name is added, which is what decides whether
  // a comma goes first.
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

// The closing advice is added whatever the lists hold, so a call makes sense only when at least
// one of them has a name.
std::string stale_passwords_text(const std::vector<std::string>& sure,
                                 const std::vector<std::string>& unsure,
                                 const std::string& computer) {
  // Empty for this computer; otherwise it starts with its own blank, so both sentences can insert
  // it directly after "sessions".
  const std::string where =
      is_remote_computer(computer) ? " on " + computer_name(computer) : std::string();
  std::string text;
  if (!sure.empty())
    text += "Once the file is saved with its new password, the password stored for the "
            "services of these sessions" + where + " no longer opens it: " + joined(sure) + ".\n";
  if (!unsure.empty())
    text += "The services of these sessions" + where +
            " may hold a stored password that no longer opens the file (it cannot be read "
            "from here): " + joined(unsure) + ".\n";
  return text + "\nInstall each of them again with the password stored (Remove service, then "
                "Install service), or it asks for the password when it starts.";
}

// Groups the kinds just as kind_word does; a new object kind needs a case in both switches, or it
// falls through to none here and to an empty word there.
object_type object_type_of_kind(int kind) {
  switch (kind) {
    case KIND_SESSION:
    case KIND_RUNNING:
    case KIND_INSTALLED:
      return object_type::session;
    case KIND_KEY:
      return object_type::key;
    case KIND_CERT:
      return object_type::cert;
    case KIND_ROOT_CERT:
      return object_type::root;
    case KIND_PARTNER:
      return object_type::partner;
    default:
      return object_type::none;
  }
}

}  // namespace zub
