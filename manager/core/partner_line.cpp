/*
 * Converts a partner entry between its stored TAB form, its tree line and the dialog's four
 * fields. Both parsers share `split` and `from_pieces` and differ only in the separator. Field
 * order carries the meaning, so empty middle fields must survive each conversion.
 */
#include "manager/core/partner_line.h"

namespace zub {

namespace {

// The text cut at each separator, at most `limit` pieces (a further piece is dropped).
std::vector<std::string> split(std::string_view text, std::string_view separator,
                               std::size_t limit) {
  std::vector<std::string> pieces;
  while (pieces.size() < limit) {
    const std::size_t at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    // The last piece is added before this test, so even an empty text gives one empty piece, and
    // "p\t\ta" gives "p", "" and "a".
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + separator.size());
  }
  return pieces;
}

partner_fields from_pieces(const std::vector<std::string>& pieces) {
  partner_fields f;
  std::string* targets[] = {&f.pattern, &f.mapped_name, &f.address, &f.netmask};
  for (std::size_t i = 0; i < pieces.size() && i < 4; ++i) *targets[i] = pieces[i];
  return f;
}

}  // namespace

std::string FormatPartnerLine(std::string_view entry) {
  std::string line;
  for (char c : entry) {
    if (c == '\t')
      line += partner_line_separator;
    else
      line += c;
  }
  return line;
}

partner_fields ParsePartnerLine(std::string_view line) {
  return from_pieces(split(line, partner_line_separator, 4));
}

partner_fields split_partner_entry(std::string_view entry) {
  return from_pieces(split(entry, "\t", 4));
}

std::string partner_pattern(std::string_view entry) {
  // Without a TAB, `find` gives npos and the whole entry is the pattern.
  return std::string(entry.substr(0, entry.find('\t')));
}

std::vector<std::string> partner_store_fields(const partner_fields& fields) {
  // Only trailing empties go: "", "a", "" becomes "", "a", which keeps the address in second
  // place.
  std::vector<std::string> out = {fields.mapped_name, fields.address, fields.netmask};
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string partner_entry_text(const partner_fields& fields) {
  std::string entry = fields.pattern;
  for (const std::string& field : partner_store_fields(fields)) {
    entry += '\t';
    entry += field;
  }
  return entry;
}

}  // namespace zub
