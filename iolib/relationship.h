// Two-sided one-to-many associations between engine objects.
//
// A relationship<A,B> is one side, held by an A (usually as a base class), linked to any
// number of relationship<B,A> sides held by B objects. Linking or unlinking from either side
// updates both, and destroying a side dissolves all of its links, so no side is ever left
// pointing at an object that is gone. Neither side owns the objects on the other side. With
// A = void a side has no owner: it is a plain list (of waiting ends, say).
//
// iterator<A,B> walks the owners of the ends linked to one side over a snapshot taken when the
// walk starts: ends unlinked or destroyed on the way are skipped, ends linked on the way are
// not visited. The walked side itself must outlive the walk.
//
// Walk:   for (iterator<A,B> it(&side); it.valid(); it.next_post(0)) { B* b = it.current(); ... }
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zub {

template <class A, class B>
class relationship {
 public:
  using end_type = relationship<B, A>;

  explicit relationship(A* owner = nullptr) : owner_(owner) {}
  relationship(const relationship&) = delete;
  relationship& operator=(const relationship&) = delete;

  // Dissolves every link, in link order; the other sides keep their remaining ends in order.
  virtual ~relationship() {
    std::vector<end_type*> ends;
    ends.swap(ends_);
    for (end_type* end : ends) end->remove(this);
  }

  // Links the end on both sides; a null end or one already linked changes nothing.
  void link(end_type* end) {
    if (end == nullptr || linked_to(end)) return;
    // Room on both sides first, so that a link is never recorded on one side only.
    reserve_one();
    end->reserve_one();
    ends_.push_back(end);
    ++changes_;
    end->add(this);
    linked(end);
  }

  // Unlinks the end on both sides; an end that is not linked changes nothing.
  void unlink(end_type* end) {
    if (end == nullptr || !remove(end)) return;
    end->remove(this);
  }

  // Index of the end in link order, or -1.
  int find(const end_type* end) const {
    if (end == nullptr) return -1;
    const auto it = std::find(ends_.begin(), ends_.end(), end);
    return it == ends_.end() ? -1 : static_cast<int>(it - ends_.begin());
  }

  int count() const { return static_cast<int>(ends_.size()); }

  // The end at the index, or null outside 0 .. count - 1.
  end_type* at(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return ends_[static_cast<std::size_t>(index)];
  }

  // The owner of the end at the index, or null (no such end, or an end without owner).
  B* partner(int index) const {
    end_type* end = at(index);
    return end != nullptr ? end->owner() : nullptr;
  }

  A* owner() const { return owner_; }

  // Grows with every link and unlink: a walk whose snapshot is as old as the last change
  // knows its entries are still linked, and where, without searching.
  std::size_t changes() const { return changes_; }

  // Whether the end is linked here, looking first around the index where it was last seen:
  // since then ends only left (moving it towards the front) or were added behind it.
  bool holds_near(const end_type* end, std::size_t seen_at) const {
    if (ends_.empty()) return false;
    std::size_t i = std::min(seen_at, ends_.size() - 1);
    for (std::size_t back = i + 1; back-- > 0;)
      if (ends_[back] == end) return true;
    for (std::size_t ahead = i + 1; ahead < ends_.size(); ++ahead)
      if (ends_[ahead] == end) return true;
    return false;
  }

 protected:
  // Told after an end was linked to this side or unlinked from it, whichever side asked; a
  // side that keeps its own record of its ends (the selector) overrides them. They are not
  // called while this side itself is being destroyed.
  virtual void linked(end_type*) {}
  virtual void unlinked(end_type*) {}

 private:
  template <class, class>
  friend class relationship;

  // Room for one more end; the room grows by halves, so that linking many ends costs no
  // copy of the list per end.
  void reserve_one() {
    if (ends_.size() == ends_.capacity())
      ends_.reserve(std::max<std::size_t>(4, ends_.size() * 3 / 2));
  }

  // Both sides list each link, so the shorter list answers whether the end is linked here.
  bool linked_to(const end_type* end) const {
    return end->count() < count() ? end->find(this) != -1 : find(end) != -1;
  }

  // Called by the other side's link, which has found the end unlinked and already lists
  // this side: asking linked_to here would find that half-made link and stop.
  void add(end_type* end) {
    ends_.push_back(end);
    ++changes_;
    linked(end);
  }

  bool remove(end_type* end) {
    const int index = find(end);
    if (index == -1) return false;
    ends_.erase(ends_.begin() + index);
    ++changes_;
    unlinked(end);
    return true;
  }

  std::vector<end_type*> ends_;
  A* owner_;
  std::size_t changes_ = 0;
};

template <class A, class B>
class iterator {
 public:
  using side_type = relationship<A, B>;
  using end_type = relationship<B, A>;

  explicit iterator(const side_type* side) : side_(side) {
    if (side_ == nullptr) return;
    snapshot_.reserve(static_cast<std::size_t>(side_->count()));
    for (int i = 0; i < side_->count(); ++i) snapshot_.push_back(side_->at(i));
    changes_seen_ = side_->changes();
  }
  iterator(const iterator&) = delete;
  iterator& operator=(const iterator&) = delete;
  virtual ~iterator() = default;

  bool valid() { return current() != nullptr; }

  // Both advance past the front snapshot entry and return the new current owner.
  B* next() {
    if (front_ < snapshot_.size()) ++front_;
    return current();
  }
  B* next_post(int) { return next(); }

  B* current() {
    end_type* end = current_link();
    return end != nullptr ? end->owner() : nullptr;
  }

  // The front snapshot entry that is still linked to the walked side, after passing over the
  // ones that no longer are. Compares addresses only: an end that was destroyed meanwhile is
  // never touched. While the side is unchanged every entry is still linked, so a walk costs
  // one step per end, not one search.
  end_type* current_link() {
    while (front_ < snapshot_.size()) {
      end_type* end = snapshot_[front_];
      if (side_->changes() == changes_seen_ || side_->holds_near(end, front_)) return end;
      ++front_;
    }
    return nullptr;
  }

 private:
  const side_type* side_;
  std::vector<end_type*> snapshot_;
  std::size_t front_ = 0;
  std::size_t changes_seen_ = 0;
};

}  // namespace zub
