// The manager's string table: every text the manager shows that is not a control's label
// (message-box texts and captions, error-list titles, command hints) by its number.
#pragma once

namespace zub {

// Numbers of the texts the manager's own code picks.
enum string_id : int {
  IDS_ARE_YOU_SURE = 4001,
  IDS_ERROR = 4002,
  IDS_UNABLE_TO_WRITE = 4003,
  IDS_SAVE_BEFORE_CLOSING = 4004,
  IDS_UNABLE_TO_READ = 4005,
  IDS_PASSWORD_TOO_SHORT = 4006,
  IDS_PASSWORDS_DIFFER = 4007,
  IDS_UNABLE_TO_DISPLAY = 4008,
  IDS_NAME_EMPTY = 4009,
  IDS_KEY_TOO_SHORT = 4010,
  IDS_LOCAL_PORT_EMPTY = 4011,
  IDS_SERVER_HOST_EMPTY = 4012,
  IDS_SERVER_PORT_EMPTY = 4013,
  IDS_UNABLE_TO_STORE_SESSION = 4014,
  IDS_UNABLE_TO_GENERATE_KEY = 4015,
  IDS_UNABLE_TO_ADD_PARTNER = 4016,
  IDS_DELETE_QUESTION = 4017,
  IDS_DELETE_NAMED = 4018,
  IDS_DELETE_END = 4019,
  IDS_UNABLE_TO_DELETE = 4020,
  IDS_UNABLE_TO_CHANGE_PASSWORD = 4022,
  IDS_REMOTE_NAME_EMPTY = 4024,
  IDS_REMOTE_PROGRAM_EMPTY = 4025,
  IDS_REMOTE_CONFIG_EMPTY = 4026,
  IDS_UNABLE_TO_INSTALL = 4027,
  IDS_UNABLE_TO_DEACTIVATE = 4028,
  IDS_UNABLE_TO_UNINSTALL = 4029,
  IDS_NAME_NOT_ALPHANUMERIC = 4030,
  IDS_UNABLE_TO_ACTIVATE = 4031,
  IDS_SAVE_BEFORE_ACTIVATION = 4032,
  IDS_KEY_TOO_LONG = 4033,
  IDS_TIMEOUT_TOO_LARGE = 4034,
  IDS_PASSWORD_TOO_LONG = 4035,
  IDS_UNABLE_TO_OPEN_COMPUTER = 4036,
};

// The text of a string-table entry (a command's id gives its hint); the empty text for a
// number without entry.
const char* load_string(int id);

}  // namespace zub
