/*
 * Pins down how a partner list decides on a certificate subject, and then on the peer's network
 * address. Both tables feed match_partner, whose partner_verdict carries the decision, the mapped
 * name and the address and netmask of the entry that matched. The address tests hand that verdict
 * on to partner_address_allowed, so the subject match has to come first. No state is shared
 * between cases.
 */
#include "tunnel/partner_check.h"
#include "tests/support/param_name.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zub {
namespace {

// An entry holds tab-separated fields, the subject pattern first and the mapped name second. A
// leading "!" turns it into a denial, and a trailing "*" makes it a prefix.
struct partner_case {
  const char* name;
  std::vector<std::string> entries;
  const char* subject;
  // 0 admits the subject, -1 refuses it.
  int verdict;
  const char* mapped_name;
};

// An exact match settles the result wherever it stands in the list; otherwise the longest matching
// prefix does. For "/O=Org/CN=alice", "/O=Org/CN=al*" matches 12 characters and beats
// "/O=Org/CN=a*" with 11, in either order. On equal length the earlier entry stands, even against
// a later denial.
const partner_case partner_cases[] = {
    {"empty list allows everyone", {}, "/O=Org/CN=alice", 0, ""},
    {"exact match allows", {"/O=Org/CN=alice\talice"}, "/O=Org/CN=alice", 0, "alice"},
    {"exact match is case sensitive", {"/O=Org/CN=Alice"}, "/O=Org/CN=alice", -1, ""},
    {"exact match needs the whole subject", {"/O=Org/CN=al"}, "/O=Org/CN=alice", -1, ""},
    {"no entry matches", {"/O=Org/CN=bob"}, "/O=Org/CN=alice", -1, ""},
    {"longer prefix wins", {"/O=Org/CN=a*\tshort", "/O=Org/CN=al*\tlong"}, "/O=Org/CN=alice", 0,
     "long"},
    {"longer prefix wins in either order", {"/O=Org/CN=al*\tlong", "/O=Org/CN=a*\tshort"},
     "/O=Org/CN=alice", 0, "long"},
    {"earlier prefix of equal length wins", {"/O=Org/CN=a*\tfirst", "!/O=Org/CN=a*\tsecond"},
     "/O=Org/CN=anna", 0, "first"},
    {"longer denying prefix beats allowing one", {"/O=Org/*", "!/O=Org/CN=a*"}, "/O=Org/CN=anna",
     -1, ""},
    {"exact deny ends the walk", {"!/O=Org/CN=alice", "/O=Org/CN=a*\tall"}, "/O=Org/CN=alice", -1,
     ""},
    {"prefix after exact deny still allows others", {"!/O=Org/CN=alice", "/O=Org/CN=a*\tall"},
     "/O=Org/CN=anna", 0, "all"},
    {"later exact deny overrules prefix", {"/O=Org/CN=a*\tall", "!/O=Org/CN=alice"},
     "/O=Org/CN=alice", -1, ""},
    {"star alone never matches", {"*"}, "/O=Org/CN=alice", -1, ""},
    {"bang star never matches", {"!*", "/O=Org/CN=alice\tok"}, "/O=Org/CN=alice", 0, "ok"},
    {"empty and bang-only entries are skipped", {"", "!", "\tx", "/O=Org/CN=alice\tok"},
     "/O=Org/CN=alice", 0, "ok"},
    {"empty subject matches nothing", {"/O=Org/CN=a*"}, "", -1, ""},
};

class PartnerMatch : public testing::TestWithParam<partner_case> {};

TEST_P(PartnerMatch, VerdictAndMappedName) {
  const partner_case& c = GetParam();
  partner_verdict v = match_partner(c.entries, c.subject);
  EXPECT_EQ(v.verdict, c.verdict);
  EXPECT_EQ(v.mapped_name, c.mapped_name);
}

INSTANTIATE_TEST_SUITE_P(Table, PartnerMatch, testing::ValuesIn(partner_cases),
                         test::param_name());

// inet_addr yields network byte order, as in a socket address.
uint32_t addr(const char* dotted) { return inet_addr(dotted); }

struct address_case {
  const char* name;
  // The third and fourth fields are the address and its mask; both may be left out or empty.
  std::string entry;
  const char* peer;
  bool allowed;
};

const address_case address_cases[] = {
    {"network and mask, inside", "/CN=a\tmap\t10.0.0.0\t255.0.0.0", "10.1.2.3", true},
    {"network and mask, outside", "/CN=a\tmap\t10.0.0.0\t255.0.0.0", "11.0.0.1", false},
    {"address without mask is exact, same", "/CN=a\tmap\t127.0.0.2", "127.0.0.2", true},
    {"address without mask is exact, other", "/CN=a\tmap\t127.0.0.2", "127.0.0.3", false},
    {"only an address (empty mapped name)", "/CN=a\t\t127.0.0.1", "127.0.0.1", true},
    {"empty mask field is exact", "/CN=a\tmap\t127.0.0.2\t", "127.0.0.1", false},
    {"no address field allows any peer", "/CN=a\tmap", "192.0.2.7", true},
    {"empty address field allows any peer", "/CN=a\tmap\t", "192.0.2.7", true},
    {"unparsable address refuses", "/CN=a\tmap\tnot-an-address", "127.0.0.1", false},
};

// The parameterized rows run as Table/PartnerAddress, which keeps them apart from the plain tests
// of the same name below.
class PartnerAddress : public testing::TestWithParam<address_case> {};

TEST_P(PartnerAddress, NetworkTest) {
  const address_case& c = GetParam();
  partner_verdict v = match_partner({c.entry}, "/CN=a");
  // A refused verdict passes any address, so without this stop a row expecting true could succeed
  // although its entry never matched.
  ASSERT_EQ(v.verdict, 0);
  EXPECT_EQ(partner_address_allowed(v, addr(c.peer)), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(Table, PartnerAddress, testing::ValuesIn(address_cases),
                         test::param_name());

// The address check alone doesn't keep out a refused subject: callers must look at the verdict as
// well.
TEST(PartnerAddress, RefusedVerdictCarriesNoAddressRestriction) {
  partner_verdict v = match_partner({"/CN=b\tmap\t10.0.0.0\t255.0.0.0"}, "/CN=a");
  EXPECT_EQ(v.verdict, -1);
  EXPECT_TRUE(partner_address_allowed(v, addr("11.0.0.1")));
}

TEST(PartnerAddress, MaskedTextsForTheRefusalMessage) {
  partner_verdict v = match_partner({"/CN=a\tmap\t10.9.8.7\t255.255.0.0"}, "/CN=a");
  // The host part 8.7 is masked off, leaving the network.
  EXPECT_EQ(dotted_address(v.address & v.netmask), "10.9.0.0");
  EXPECT_EQ(dotted_address(v.netmask), "255.255.0.0");
}

}  // namespace
}  // namespace zub
