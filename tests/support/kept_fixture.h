// Sets of files that many test cases read, made once per build tree and kept there between
// runs. Every test case runs in a process of its own, so what a fixture would make for each
// case (keys, certificates, configurations filled by the programs) is made by the first case
// that wants it and only read by the others.
//
// A kept set is a folder of its own under the build tree's test-fixtures folder. A lock file
// beside the folder keeps parallel cases from making it twice; its "ready" file, written last,
// marks a finished set. A set without it (a run was interrupted while making it) or one that
// its owner no longer counts as current (a certificate about to run out, a rebuilt program)
// is removed and made again from nothing. Cases read a kept set and never write into it: what
// a case changes, it copies into its own folder first.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zub::test {

// A kept set as a case gets it: its folder, and why it could not be had (empty when it is
// ready to read).
struct kept_set {
  std::string dir;
  std::string failure;
  bool ready() const { return failure.empty(); }
};

// Parallel cases wait for the one that makes the set, but not for ever: a lock that a stuck
// process holds fails the cases that wait with the reason instead of at their time limit.
inline constexpr int kept_set_lock_seconds = 300;

// The folder of the kept set `name` in this build tree.
std::string kept_set_dir(const std::string& name);

// The finished set in `dir`. A missing or unfinished set, or one that `current` turns down,
// is emptied and filled by `make`, which answers what went wrong ("" when nothing did); only
// then is it marked ready. A set that cannot be made keeps what `make` left, for its logs.
kept_set keep_set(const std::string& dir, const std::function<bool(const std::string&)>& current,
                  const std::function<std::string(const std::string&)>& make,
                  int lock_seconds = kept_set_lock_seconds);

// True when the set in `dir` was finished: its "ready" file is there.
bool kept_set_finished(const std::string& dir);

// True when every certificate <name>.pem in `dir` is there and stays valid a day longer.
bool certificates_last_a_day(const std::string& dir, const std::vector<std::string>& names);

// Notes in `dir` which build of `program` the set is made with (its size and modification
// time), for a set whose tests check what that program itself wrote.
void note_program(const std::string& dir, const std::string& program);

// True when `program` is still the build that note_program noted in `dir`.
bool program_unchanged(const std::string& dir, const std::string& program);

}  // namespace zub::test
