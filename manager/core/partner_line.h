// A session's partner entry in the manager: the stored entry (the pattern, then TAB-separated
// the mapped name, address and netmask as far as stored), the line the tree shows for it, and
// the four fields the partner dialog edits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zub {

// The four fields of an entry; those the entry does not hold are empty.
struct partner_fields {
  std::string pattern;
  std::string mapped_name;
  std::string address;
  std::string netmask;
  bool operator==(const partner_fields&) const = default;
};

// The separator of the tree's partner lines: a semicolon and two blanks.
inline constexpr std::string_view partner_line_separator = ";  ";

// The tree text of a stored entry: every TAB replaced by ";  ".
std::string FormatPartnerLine(std::string_view entry);

// A tree text split at each ";  " into pattern, mapped name, address and netmask; a text
// without ";  " is all pattern; a fifth piece is dropped.
partner_fields ParsePartnerLine(std::string_view line);

// A stored entry split at its TABs (the tree keeps the stored entry beside its text, so a
// pattern holding ";  " is never split in the wrong place).
partner_fields split_partner_entry(std::string_view entry);

// The pattern of a stored entry (the text before its first TAB).
std::string partner_pattern(std::string_view entry);

// The fields handed to the store with the pattern: mapped name, address and netmask, where an
// empty field is left out when no later field is given and kept as an empty text when one is.
std::vector<std::string> partner_store_fields(const partner_fields& fields);

// The entry the store keeps for these fields.
std::string partner_entry_text(const partner_fields& fields);

}  // namespace zub
