#include "tunnel/partner_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace zub {

namespace {

// The fields of one entry after the pattern, each ending at the next TAB or the end.
struct entry_fields {
  std::string_view pattern;
  std::vector<std::string_view> rest;
};

entry_fields split_entry(std::string_view entry) {
  entry_fields fields;
  size_t tab = entry.find('\t');
  fields.pattern = entry.substr(0, tab);
  while (tab != std::string_view::npos) {
    entry.remove_prefix(tab + 1);
    tab = entry.find('\t');
    fields.rest.push_back(entry.substr(0, tab));
  }
  return fields;
}

// An address field converted the way the platform's inet_addr does. An empty field carries
// no address, so it yields the value that makes the address test pass for every peer
// (address 0 under netmask 0); a text that does not convert yields all ones and so fails
// the test for any real peer.
uint32_t address_field(std::string_view field) {
  std::string text(field);
  return inet_addr(text.c_str());
}

void read_matched_fields(std::string_view entry, partner_verdict& verdict) {
  entry_fields fields = split_entry(entry);
  if (fields.rest.empty()) return;
  verdict.mapped_name = std::string(fields.rest[0]);
  if (fields.rest.size() < 2 || fields.rest[1].empty()) return;
  verdict.address = address_field(fields.rest[1]);
  verdict.netmask = 0xFFFFFFFFu;
  if (fields.rest.size() < 3 || fields.rest[2].empty()) return;
  verdict.netmask = address_field(fields.rest[2]);
}

}  // namespace

partner_verdict match_partner(const std::vector<std::string>& entries, std::string_view subject) {
  partner_verdict result;
  if (entries.empty()) return result;

  result.verdict = -1;
  size_t best_prefix = 0;
  const std::string* matched = nullptr;
  for (const std::string& entry : entries) {
    std::string_view pattern = split_entry(entry).pattern;
    if (pattern.empty()) continue;
    int entry_verdict = 0;
    if (pattern.front() == '!') {
      entry_verdict = -1;
      pattern.remove_prefix(1);
      if (pattern.empty()) continue;
    }
    if (pattern.back() == '*') {
      std::string_view prefix = pattern.substr(0, pattern.size() - 1);
      if (prefix.size() > best_prefix && subject.substr(0, prefix.size()) == prefix) {
        result.verdict = entry_verdict;
        best_prefix = prefix.size();
        matched = &entry;
      }
      continue;
    }
    if (pattern == subject) {
      result.verdict = entry_verdict;
      matched = &entry;
      break;
    }
  }
  if (matched) read_matched_fields(*matched, result);
  return result;
}

bool partner_address_allowed(const partner_verdict& verdict, uint32_t peer_address) {
  return (verdict.address & verdict.netmask) == (peer_address & verdict.netmask);
}

std::string dotted_address(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace zub
