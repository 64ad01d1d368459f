// Texts the main window makes from its state: the document title and frame caption, and the
// question asked before a delete; and which object type of the command layer a tree kind is.
#pragma once

#include <string>
#include <vector>

#include "editor/cmdstate.h"

namespace zub {

inline constexpr const char application_name[] = "ZUB Service Manager";

// The open file's path, and "services of <computer>" when the services shown are another
// computer's (the file is always this computer's); empty for this computer and no path.
std::string document_title(const std::string& computer, const std::string& path);

// The frame's caption: the application's name, then " - " and the document title when there
// is one.
std::string frame_caption(const std::string& title);

// "Do you want to delete <word> named "<name>"?", the word by kind ("session", "key",
// "certificate", "CA certificate", "partner"); a partner is named by its pattern.
std::string delete_question(int kind, const std::string& name);

// What a delete or a replacement of a key, certificate or CA certificate does to the sessions
// that use it: "3 sessions use CA certificate democa: web, ftp1, db" ("1 session uses ...");
// empty when no session uses it.
std::string users_note(int kind, const std::string& name, const std::vector<std::string>& users);

// The question before a certificate is imported under a name stored already: "A certificate
// named "gw" is stored already.", the users' note, and "Replace it?".
std::string replace_question(int kind, const std::string& name,
                             const std::vector<std::string>& users);

// The question about a file changed on disk since it was read: its path, then the string
// `question` (whether to read it again, or the choices of a save), with LF line ends.
std::string disk_change_question(const std::string& path, int question);

// The question before the service of a session is removed from `computer` ("." for this
// one), which takes the password stored for it along.
std::string remove_service_question(const std::string& session, const std::string& computer);

// The question before a file that does not exist is made: its path, and whether to create it.
std::string create_question(const std::string& path);

// Why a service did not reach running, for the error list: what the service layers say, then
// "The service's latest event-log lines:" and the lines, each part only when there is one.
std::string activation_failure_text(const std::string& why, const std::string& events);

// What the window says when a starting service did not accept the password it was given, and
// when the user cancelled the start at the password question.
std::string password_refused_text(const std::string& service);
std::string start_cancelled_text(const std::string& session);

// What the window says after the password of the open file was changed, about the services of
// its sessions on `computer` whose stored password will no longer open it once it is saved:
// `sure` where it was compared, `unsure` where it may be stored (another computer's store).
std::string stale_passwords_text(const std::vector<std::string>& sure,
                                 const std::vector<std::string>& unsure,
                                 const std::string& computer);

// The command layer's object type for an item of this kind (none for folders and the root).
object_type object_type_of_kind(int kind);

}  // namespace zub
