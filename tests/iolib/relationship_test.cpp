// Two-sided associations: both sides stay in step whichever side acts, destruction dissolves
// links, and snapshot walks survive ends changing under them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "iolib/relationship.h"

namespace zub {
namespace {

// Each struct names the other in its base class, so both must be declared before either is
// defined.
struct hub;
struct spoke;

// Held as bases, as the engine classes hold them.
struct hub : relationship<hub, spoke> {
  // The pointer passed to the base is the side's owner, which partner() returns when asked from
  // the other end.
  explicit hub(std::string n) : relationship<hub, spoke>(this), name(std::move(n)) {}
  std::string name;
};

// A spoke has two independent sides: one towards hubs and one towards lists without an owner.
// Linking or unlinking on one leaves the other alone.
struct spoke : relationship<spoke, hub>, relationship<spoke, void> {
  explicit spoke(std::string n)
      : relationship<spoke, hub>(this), relationship<spoke, void>(this), name(std::move(n)) {}
  // Both bases have members of the same names, so a plain s->link() or s->count() would be
  // ambiguous. These two accessors choose the side.
  relationship<spoke, hub>& to_hub() { return *this; }
  relationship<spoke, void>& to_list() { return *this; }
  std::string name;
};

// Names come out in link order, which lets the tests compare order as well as membership.
std::vector<std::string> names_of(const relationship<hub, spoke>& side) {
  std::vector<std::string> out;
  for (int i = 0; i < side.count(); ++i) out.push_back(side.partner(i)->name);
  return out;
}

using names = std::vector<std::string>;

TEST(relationship, link_and_unlink_from_either_side_keep_both_sides_in_step) {
  enum action { link_from_hub, link_from_spoke, unlink_from_hub, unlink_from_spoke };
  struct step {
    action what;
    int spoke_index;
  };
  struct row {
    const char* name;
    std::vector<step> steps;
    names expected;
  } rows[] = {
      {"link from hub", {{link_from_hub, 0}, {link_from_hub, 1}}, {"s0", "s1"}},
      {"link from spoke", {{link_from_spoke, 1}, {link_from_spoke, 0}}, {"s1", "s0"}},
      {"twice is once", {{link_from_hub, 0}, {link_from_spoke, 0}, {link_from_hub, 0}}, {"s0"}},
      {"unlink from hub", {{link_from_hub, 0}, {link_from_hub, 1}, {unlink_from_hub, 0}}, {"s1"}},
      {"unlink from spoke",
       {{link_from_hub, 0}, {link_from_hub, 1}, {link_from_hub, 2}, {unlink_from_spoke, 1}},
       {"s0", "s2"}},
      {"unlink unlinked", {{link_from_hub, 0}, {unlink_from_spoke, 1}, {unlink_from_hub, 2}},
       {"s0"}},
      {"relink goes to the end",
       {{link_from_hub, 0}, {link_from_hub, 1}, {unlink_from_spoke, 0}, {link_from_spoke, 0}},
       {"s1", "s0"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Fresh objects for each row, so no link carries over from the row before.
    hub h("h");
    spoke s0("s0"), s1("s1"), s2("s2");
    spoke* spokes[] = {&s0, &s1, &s2};
    for (const auto& st : r.steps) {
      spoke* s = spokes[st.spoke_index];
      switch (st.what) {
        case link_from_hub: h.link(s); break;
        case link_from_spoke: s->to_hub().link(&h); break;
        case unlink_from_hub: h.unlink(s); break;
        case unlink_from_spoke: s->to_hub().unlink(&h); break;
      }
    }
    EXPECT_EQ(names_of(h), r.expected);
    // Checks the same links from the other end, including spokes the row never linked. In "unlink
    // from spoke", s1 drops the hub itself, so the hub must show s0 and s2 while s1 counts 0 and
    // has no partner.
    for (spoke* s : spokes) {
      const bool on_hub = h.find(s) != -1;
      EXPECT_EQ(s->to_hub().count(), on_hub ? 1 : 0) << s->name;
      EXPECT_EQ(s->to_hub().partner(0), on_hub ? &h : nullptr) << s->name;
    }
  }
}

TEST(relationship, null_end_changes_nothing) {
  hub h("h");
  h.link(nullptr);
  h.unlink(nullptr);
  EXPECT_EQ(h.count(), 0);
  EXPECT_EQ(h.find(nullptr), -1);
}

TEST(relationship, destroying_a_side_leaves_the_others_without_it_and_in_order) {
  spoke a("a"), b("b"), c("c");
  hub other("other");
  other.link(&a);
  other.link(&b);
  other.link(&c);
  {
    // Linked after `other`, so each spoke holds `other` at index 0 and this hub at index 1. When
    // the block ends only index 0 may remain.
    hub doomed("doomed");
    doomed.link(&a);
    doomed.link(&b);
    doomed.link(&c);
    EXPECT_EQ(a.to_hub().count(), 2);
  }
  for (spoke* s : {&a, &b, &c}) {
    EXPECT_EQ(s->to_hub().count(), 1);
    EXPECT_EQ(s->to_hub().partner(0), &other);
  }
  EXPECT_EQ(names_of(other), (names{"a", "b", "c"}));

  auto middle = std::make_unique<spoke>("m");
  other.link(middle.get());
  other.link(&a);  // already linked: stays where it is
  // Now the spoke's side is destroyed instead of the hub's; its entry must vanish from `other`
  // without disturbing the rest.
  middle.reset();
  EXPECT_EQ(names_of(other), (names{"a", "b", "c"}));
}

TEST(relationship, at_and_partner_outside_the_range_and_towards_an_ownerless_list) {
  hub h("h");
  spoke s("s");
  h.link(&s);
  struct row {
    int index;
    bool found;
  } rows[] = {{-1, false}, {0, true}, {1, false}, {100, false}};
  // at() gives the partner's side of the link and partner() gives that side's owner. Both answer
  // null for a negative index or one past the end.
  for (const auto& r : rows) {
    EXPECT_EQ(h.at(r.index) != nullptr, r.found) << r.index;
    EXPECT_EQ(h.partner(r.index) != nullptr, r.found) << r.index;
  }

  // Towards such a list a null partner() does not mean that there is no link. Use count() or at()
  // to tell the two apart.
  relationship<void, spoke> waiting;
  waiting.link(&s.to_list());
  EXPECT_EQ(waiting.partner(0), &s);
  EXPECT_EQ(s.to_list().count(), 1);
  EXPECT_EQ(s.to_list().at(0), &waiting);
  EXPECT_EQ(s.to_list().partner(0), nullptr);  // the list has no owner
  EXPECT_EQ(waiting.owner(), nullptr);
}

TEST(relationship, destroying_an_ownerless_list_unlinks_without_deleting) {
  spoke a("a"), b("b");
  {
    // Destroyed at the end of the block, before the spokes. They live on the stack, so the list
    // may only unlink them; reading a.name afterwards relies on that.
    relationship<void, spoke> waiting;
    waiting.link(&a);
    waiting.link(&b);
  }
  EXPECT_EQ(a.to_list().count(), 0);
  EXPECT_EQ(b.to_list().count(), 0);
  EXPECT_EQ(a.name, "a");
}

// Walks a hub with five spokes; at the given visit, the action runs.
TEST(iterator, walks_survive_changes_made_during_the_walk) {
  // The "later" actions work on s3, which the walk has not reached when they run at visit 1.
  enum action { none, unlink_current, unlink_later, destroy_later, link_new, relink_later };
  struct row {
    const char* name;
    int at_visit;
    action what;
    names visited;
    names left;
  } rows[] = {
      {"plain walk", 0, none, {"s0", "s1", "s2", "s3", "s4"}, {"s0", "s1", "s2", "s3", "s4"}},
      {"unlink current", 1, unlink_current, {"s0", "s1", "s2", "s3", "s4"},
       {"s0", "s2", "s3", "s4"}},
      {"unlink a later end", 1, unlink_later, {"s0", "s1", "s2", "s4"}, {"s0", "s1", "s2", "s4"}},
      {"destroy a later end", 1, destroy_later, {"s0", "s1", "s2", "s4"},
       {"s0", "s1", "s2", "s4"}},
      {"end linked during the walk", 0, link_new, {"s0", "s1", "s2", "s3", "s4"},
       {"s0", "s1", "s2", "s3", "s4", "new"}},
      {"unlinked and linked again", 1, relink_later, {"s0", "s1", "s2", "s3", "s4"},
       {"s0", "s1", "s2", "s4", "s3"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    hub h("h");
    std::vector<std::unique_ptr<spoke>> spokes;
    for (int i = 0; i < 5; ++i) {
      spokes.push_back(std::make_unique<spoke>("s" + std::to_string(i)));
      h.link(spokes.back().get());
    }
    spoke extra("new");
    names visited;
    int visit = 0;
    // The walk must not depend on the hub's present order: with relink_later it still meets s3
    // between s2 and s4, although the hub now holds s3 last.
    for (iterator<hub, spoke> it(&h); it.valid(); it.next_post(0)) {
      // Read once per round and kept, because current() may answer with a different end after an
      // unlink.
      spoke* s = it.current();
      visited.push_back(s->name);
      // Visits count from 0, so an at_visit of 1 runs the action while s1 is current.
      if (visit++ != r.at_visit) continue;
      switch (r.what) {
        case none: break;
        case unlink_current: s->to_hub().unlink(&h); break;
        case unlink_later: h.unlink(spokes[3].get()); break;
        // Destroying the spoke dissolves its link, so the walk goes from s2 to s4 and never
        // touches the freed object.
        case destroy_later: spokes[3].reset(); break;
        // The new end is on the hub afterwards but is not visited, so a walk that keeps linking
        // ends does not run on for ever.
        case link_new: h.link(&extra); break;
        case relink_later:
          h.unlink(spokes[3].get());
          spokes[3]->to_hub().link(&h);
          break;
      }
    }
    EXPECT_EQ(visited, r.visited);
    EXPECT_EQ(names_of(h), r.left);
  }
}

TEST(iterator, current_after_unlinking_moves_on_and_next_passes_that_end) {
  hub h("h");
  spoke a("a"), b("b"), c("c");
  h.link(&a);
  h.link(&b);
  h.link(&c);
  // current() checks the link each time it is asked. A loop that unlinks its current end and then
  // calls current() again before advancing therefore skips one end, here b.
  iterator<hub, spoke> it(&h);
  EXPECT_EQ(it.current(), &a);
  h.unlink(&a);
  EXPECT_EQ(it.current(), &b);  // asked again: already the next one
  EXPECT_EQ(it.next(), &c);     // so advancing passes over b
  EXPECT_EQ(it.next(), nullptr);
  EXPECT_FALSE(it.valid());
  EXPECT_EQ(it.next(), nullptr);  // advancing past the end stays there
}

TEST(iterator, empty_walks) {
  hub h("h");
  iterator<hub, spoke> empty(&h);
  EXPECT_FALSE(empty.valid());

  // Towards an ownerless list a walk yields nothing: it returns owners.
  spoke s("s");
  relationship<void, spoke> waiting;
  waiting.link(&s.to_list());
  // The link exists, so current_link() is not null, but its far side has no owner to return and
  // the walk counts as finished. Code that needs the link itself must not rely on valid().
  iterator<spoke, void> towards_list(&s.to_list());
  EXPECT_FALSE(towards_list.valid());
  EXPECT_NE(towards_list.current_link(), nullptr);

  // From the list, the walk yields the waiting ends' owners.
  iterator<void, spoke> from_list(&waiting);
  ASSERT_TRUE(from_list.valid());
  EXPECT_EQ(from_list.current(), &s);
}

}  // namespace
}  // namespace zub
