#include "manager/core/mgr_strings.h"

#include <map>

namespace zub {

namespace {

const std::map<int, const char*>& string_table() {
  static const std::map<int, const char*> table = {
      {4001, "Are you sure?"},
      {4002, "Error"},
      {4003, "Unable to write file"},
      {4004, "Configuration file has changed.\r\nSave changes before closing?"},
      {4005, "Unable to read file"},
      {4006, "Password is too short"},
      {4007, "Passwords do not match"},
      {4008, "Unable to display object"},
      {4009, "Object name cannot be empty"},
      // Keys below 2048 bits are refused by the store and by the TLS library alike.
      {4010, "Key must be at least 2048 bits long"},
      {4011, "Local port cannot be empty"},
      {4012, "Server host name cannot be empty"},
      {4013, "Server port cannot be empty"},
      {4014, "Unable to store session"},
      {4015, "Unable to generate new key"},
      {4016, "Unable to add partner"},
      {4017, "Do you want to delete "},
      {4018, " named \""},
      {4019, "\"?"},
      {4020, "Unable to delete object"},
      {4022, "Unable to change password"},
      {4024, "Enter the name of the other computer, e.g. gw.example.org or admin@gw"},
      {4025, "Enter the full path of the agent program (zubss or zubcc) on that computer"},
      {4026, "Enter the full path of the configuration file on that computer"},
      {4027, "Unable to install service"},
      {4028, "Unable to deactivate service"},
      {4029, "Unable to uninstall service"},
      {4030, "Object name should consist of alphanumeric characters"},
      // A start that does not reach running is reported with the service's own event lines.
      {4031, "Unable to activate service"},
      {4032, "Configuration file has changed.\r\nSave changes before activation?"},
      {4033, "Key must not be longer than 16384 bits"},
      {4034, "Timeouts must be below 2147483648 seconds"},
      {4035, "Password is too long (at most 255 bytes)"},
      // A computer whose services cannot be reached is reported, not shown as empty.
      {4036, "Unable to open the services of the computer"},
      // Another program (czub, another manager) changed the open file since it was read.
      {4037, "Configuration file has changed on disk since it was read:\r\n"},
      {4038, "Read it again?"},
      {4039, "Read it again and lose the changes made in this window?"},
      {4040, "Reload: read it again; the changes made in this window are lost.\r\n"
             "Overwrite: save this window's configuration; the changes on disk are lost.\r\n"
             "Cancel: save nothing now."},
      // Names the file's own sections use; the command layer refuses them as object names.
      {4041, "Object name cannot be default, keys, certs, roots or ENV"},
      {4042, "A key of this name exists already; delete it first"},
      {4043, "The distinguished name is not valid; write it as /C=DE/O=Example/CN=name"},
      // A mistyped path is no new file until the user says so.
      {4044, "Configuration file does not exist:\r\n"},
      {4045, "Create a new configuration file under this name?"},
      // "-5" or "ten" would be stored as 0, no timeout, without a word.
      {4046, "Timeouts must be whole numbers of seconds (0 for none)"},
      // A session with neither box stores a mode no agent starts.
      {4047, "Tick SSL2, SSL3 or both (each of them means TLS 1.2 or later)"},
      // A port the agents cannot read would be stored and refused only at the start.
      {4048, "Local port must be a number from 1 to 65535 or a service name this computer "
             "knows"},
      {4049, "Server port must be a number from 1 to 65535 or a service name this computer "
             "knows"},
      // The service reads the file from disk: an unsaved session is none it can start.
      {4050, "Configuration file has changed.\r\nThe service reads the saved file: save "
             "changes before installing?"},
      // The service finds its session by the name it was installed under.
      {4051, "The service of this session is installed: remove the service before the "
             "session is renamed"},
      // A list the agents refuse would be stored and fail every start.
      {4052, "Cipher list must name suites this computer's OpenSSL knows, none of them without "
             "authentication or encryption, and no security level below 2 (empty: the "
             "agents' default)"},
      // Command hints, shown in the status bar.
      {24331, "Creates a new configuration file"},
      {24332, "Opens a configuration file"},
      {24333, "Saves the active configuration file"},
      {24334, "Saves the active configuration file with a new name"},
      {24339, "Closes the active configuration file"},
      {11, "Changes the password of the active configuration file"},
      {24310, "Quits ZUB and prompts to save the active configuration file"},
      {1, "Creates new RSA key"},
      {2, "Creates new session record"},
      {7, "Adds name of the new partner to session record"},
      {3, "Adds user certificate to configuration file"},
      {8, "Creates certification request based on selected RSA key"},
      {4, "Adds trusted certificate of the CA to configuration file"},
      {12, "Displays contents of selected object"},
      {5, "Edits selected session"},
      {6, "Deletes selected object"},
      {21, "Manage ZUB services on remote computer"},
      {22, "Manage ZUB services on local computer"},
      {23, "Install selected ZUB service"},
      {24, "Remove selected ZUB service"},
      {9, "Activates selected session"},
      {10, "Deactivates selected session and terminates all pending connections"},
      {19, "Show toolbar"},
      {20, "Show statusbar"},
      {16, "Show only configuration file pane"},
      {17, "Show only sessions pane"},
      {18, "Show both panes"},
      {28, "Setup SSL proxy server"},
      {2001, "Help table of contents"},
      {2002, "Help on using online Help"},
      {2009, "About the Zubtun"},
      {24321, "Reverses the last operation"},
      {24322, "Cuts the selection and puts it on the Clipboard"},
      {24323, "Copies the selection and puts it on the Clipboard"},
      {24324, "Inserts the Clipboard contents at the insertion point"},
      {24325, "Deletes the selection"},
      {24326, "Clears the active document"},
  };
  return table;
}

}  // namespace

const char* load_string(int id) {
  const auto& table = string_table();
  auto it = table.find(id);
  return it == table.end() ? "" : it->second;
}

}  // namespace zub
