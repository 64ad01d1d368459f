// The settings of the remote layer (remote.h): which ssh program runs the calls, and how the
// calls to one computer share one ssh connection.
//
// The calls to one computer share one ssh connection when the ssh program is OpenSSH's `ssh`:
// the first call opens it and keeps it a minute beyond the last call (ControlMaster=auto,
// ControlPersist=60), the others run over it. Its socket lives in a directory only this user may
// enter: "$XDG_RUNTIME_DIR/zub-ssh", else "$TMPDIR/zub-ssh-<uid>", else "/tmp/zub-ssh-<uid>";
// with none usable every call has a connection of its own, and one line on standard error says
// so and why, once per program run. The options follow the user's own,
// and ssh takes the first value it is given, so "-o ControlPath=none" in the ssh command turns
// sharing off. A call that a shared connection fails (ssh exit status 255 while a shared
// connection was open) ends that connection and runs once more, within its time limit, over a
// new one.
//
// Settings, per user, in HKEY_CURRENT_USER "Software\Korvanta\ZUBMGR" (REG_SZ):
//   "SshCommand"  the ssh program and its options, words separated by blanks
//                 (default "ssh -o BatchMode=yes": never a password prompt)
//   "RemoteZubsc" the zubsc program on the other computers (default "zubsc", found in the
//                 remote shell's PATH)
#pragma once

#include <string>
#include <vector>

namespace zub {

inline constexpr char kRemoteSettingsKey[] = "Software\\Korvanta\\ZUBMGR";
inline constexpr char kSshCommandValue[] = "SshCommand";
inline constexpr char kRemoteZubscValue[] = "RemoteZubsc";
inline constexpr char kDefaultSshCommand[] = "ssh -o BatchMode=yes";
inline constexpr char kDefaultRemoteZubsc[] = "zubsc";

struct remote_settings {
  std::vector<std::string> ssh_command;  // the program, then its options
  std::string zubsc;
  // Where the sockets of shared connections live; empty: every call has its own connection.
  std::string sharing_dir;
  // Why there is no such directory when the ssh program could share connections (another
  // user made "/tmp/zub-ssh-<uid>" first, say); empty otherwise.
  std::string no_sharing_reason;
};

// The user's settings, with the defaults for what is missing or empty, and the directory of
// shared connections when the program is OpenSSH's ssh.
remote_settings read_remote_settings();

// The directory for the sockets of shared connections (created when missing): the first of
// "$XDG_RUNTIME_DIR/zub-ssh", "$TMPDIR/zub-ssh-<uid>" and "/tmp/zub-ssh-<uid>" that is a
// directory of this user's that no one else may enter, and short enough for a socket's name
// below it. Empty when none is; `why_none`, when given, then says why each was passed over.
std::string connection_sharing_dir(std::string* why_none = nullptr);

// The first of `candidates` that is (or, missing, is made) a directory of this user's that no
// one else may enter; as connection_sharing_dir, which tries its three candidates with it.
std::string first_private_dir(const std::vector<std::string>& candidates,
                              std::string* why_none = nullptr);

// The ssh options that share one connection per computer, with its socket in `dir`.
std::vector<std::string> connection_sharing_options(const std::string& dir);

}  // namespace zub
