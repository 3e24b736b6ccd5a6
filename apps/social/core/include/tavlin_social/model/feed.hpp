/*
 * Entries are addressed by their position from the front, and indexing turns a position into a
 * slot by adding head_ and masking with capacity_ - 1. Adding at either end first calls grow()
 * when the ring is full, then constructs the entry in raw memory; removing destroys it and leaves
 * the slot for reuse. Copying and list assignment go through assign(), while moving hands over the
 * slots themselves. Iterators go through the same indexing, so standard algorithms work across the
 * point where the ring wraps.
 */
#pragma once
// The comment feed: a double-ended queue of comments kept in one ring of
// slots. The ring grows by doubling and never shrinks, so a feed held at its
// bound (a comment in at the front, the oldest out at the back) allocates
// nothing for its entries; std::deque would give every comment (296 bytes)
// a block of its own.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>

#include "tavlin_social/model/comment.hpp"

namespace tavlin_4::model {

class Feed {
  // Holds a feed pointer and a position, not an address, so growth does not invalidate it. An
  // insertion or removal at the front does change which entry it names: after one emplace_front,
  // position 3 gives what was at position 2.
  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = Comment;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const Comment*, Comment*>;
    using reference = std::conditional_t<Const, const Comment&, Comment&>;
    using FeedPtr = std::conditional_t<Const, const Feed*, Feed*>;

    Iter() = default;
    Iter(FeedPtr feed, std::ptrdiff_t at) : feed_(feed), at_(at) {}
    operator Iter<true>() const { return Iter<true>(feed_, at_); }  // NOLINT: as container iterators do

    reference operator*() const { return (*feed_)[static_cast<size_t>(at_)]; }
    pointer operator->() const { return &**this; }
    reference operator[](std::ptrdiff_t n) const { return *(*this + n); }
    Iter& operator++() { return ++at_, *this; }
    Iter operator++(int) {
      Iter old = *this;
      ++at_;
      return old;
    }
    Iter& operator--() { return --at_, *this; }
    Iter operator--(int) {
      Iter old = *this;
      --at_;
      return old;
    }
    Iter& operator+=(std::ptrdiff_t n) { return at_ += n, *this; }
    Iter& operator-=(std::ptrdiff_t n) { return at_ -= n, *this; }
    friend Iter operator+(Iter i, std::ptrdiff_t n) { return i += n; }
    friend Iter operator+(std::ptrdiff_t n, Iter i) { return i += n; }
    friend Iter operator-(Iter i, std::ptrdiff_t n) { return i -= n; }
    friend std::ptrdiff_t operator-(const Iter& a, const Iter& b) { return a.at_ - b.at_; }
    // Only positions are compared, so the result means something only for iterators of the same
    // feed.
    friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const Iter& a, const Iter& b) { return a.at_ <=> b.at_; }

    std::ptrdiff_t index() const { return at_; }

   private:
    FeedPtr feed_ = nullptr;
    std::ptrdiff_t at_ = 0;  // position from the front
  };

 public:
  using value_type = Comment;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Comment&;
  using const_reference = const Comment&;
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  Feed() = default;
  Feed(std::initializer_list<Comment> list) { assign(list.begin(), list.end()); }
  Feed(const Feed& other) { assign(other.begin(), other.end()); }
  // The source is left with no slots and zero capacity, a valid empty feed that allocates again on
  // its next insertion.
  Feed(Feed&& other) noexcept
      : slots_(std::exchange(other.slots_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        head_(std::exchange(other.head_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  Feed& operator=(const Feed& other) {
    // The self check is needed because assign() clears this feed before it reads the range.
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  Feed& operator=(Feed&& other) noexcept {
    if (this != &other) {
      release();
      slots_ = std::exchange(other.slots_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
      head_ = std::exchange(other.head_, 0);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  Feed& operator=(std::initializer_list<Comment> list) {
    assign(list.begin(), list.end());
    return *this;
  }
  ~Feed() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Slots held; never less than size().
  size_t capacity() const { return capacity_; }

  // With capacity 16 and head_ 14, entry 5 is in slot 19 & 15 = 3. The index must be below size();
  // the mask would silently wrap a larger one onto another slot.
  Comment& operator[](size_t i) { return slots_[(head_ + i) & (capacity_ - 1)]; }
  const Comment& operator[](size_t i) const { return slots_[(head_ + i) & (capacity_ - 1)]; }
  Comment& front() { return (*this)[0]; }
  const Comment& front() const { return (*this)[0]; }
  Comment& back() { return (*this)[size_ - 1]; }
  const Comment& back() const { return (*this)[size_ - 1]; }

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, static_cast<std::ptrdiff_t>(size_)}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, static_cast<std::ptrdiff_t>(size_)}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  template <class... Args>
  Comment& emplace_front(Args&&... args) {
    // This also covers the first insertion, when both are 0; the mask below needs a nonzero
    // capacity.
    if (size_ == capacity_) grow();
    // With head_ 0 the unsigned subtraction wraps around and the mask turns it into the last slot,
    // 15 of 16.
    const size_t at = (head_ - 1) & (capacity_ - 1);
    Comment* c = std::construct_at(slots_ + at, std::forward<Args>(args)...);
    // head_ and size_ change only after construction, so a throwing constructor leaves the entries
    // as they were.
    head_ = at;
    ++size_;
    return *c;
  }
  template <class... Args>
  Comment& emplace_back(Args&&... args) {
    if (size_ == capacity_) grow();
    Comment* c = std::construct_at(slots_ + ((head_ + size_) & (capacity_ - 1)), std::forward<Args>(args)...);
    ++size_;
    return *c;
  }
  void push_front(const Comment& c) { emplace_front(c); }
  void push_front(Comment&& c) { emplace_front(std::move(c)); }
  void push_back(const Comment& c) { emplace_back(c); }
  void push_back(Comment&& c) { emplace_back(std::move(c)); }

  void pop_front() {
    // The entry is destroyed before head_ moves, since front() finds it through head_. The feed
    // must not be empty.
    std::destroy_at(&front());
    head_ = (head_ + 1) & (capacity_ - 1);
    --size_;
  }
  void pop_back() {
    std::destroy_at(&back());
    --size_;
  }

  // Removes one entry; the later ones move up by one. Gives the entry that
  // now stands where the removed one stood.
  iterator erase(const_iterator pos) {
    const auto at = pos.index();
    // Erasing position 2 of 5 moves entries 3 and 4 into positions 2 and 3, then pop_back()
    // destroys the moved-from last one. pos must name an entry, not end().
    std::move(begin() + at + 1, end(), begin() + at);
    pop_back();
    return begin() + at;
  }
  // Removes every entry that matches, keeping the order of the others; the
  // number removed.
  template <class Pred>
  size_t erase_if(Pred pred) {
    // remove_if only shifts the kept entries forward; the leftovers at the tail still hold live
    // objects, which the pops below destroy.
    auto keep_end = std::remove_if(begin(), end(), pred);
    const size_t removed = static_cast<size_t>(end() - keep_end);
    for (size_t i = 0; i < removed; ++i) pop_back();
    return removed;
  }
  // Keeps the slots, so refilling up to the old capacity allocates no new ring.
  void clear() {
    while (size_ > 0) pop_back();
    head_ = 0;
  }

  friend bool operator==(const Feed& a, const Feed& b) {
    // Compares lengths and entries in order; where each ring starts and how large it is play no
    // part.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // The range must not lie in this feed, because its entries are destroyed first.
  template <class It>
  void assign(It first, It last) {
    clear();
    for (; first != last; ++first) emplace_back(*first);
  }
  void grow() {
    // Doubling from 16 keeps the capacity a power of two, as the index mask requires; 500 entries
    // added one by one end in 512 slots.
    const size_t wanted = capacity_ == 0 ? 16 : capacity_ * 2;
    Comment* fresh = std::allocator<Comment>().allocate(wanted);
    for (size_t i = 0; i < size_; ++i) {
      // Indexing still uses the old slots_, head_ and capacity_, so these are replaced only after
      // the loop. Entries land from slot 0 in feed order, which undoes any wrap and lets head_
      // become 0.
      Comment& old = (*this)[i];
      std::construct_at(fresh + i, std::move(old));
      std::destroy_at(&old);
    }
    if (slots_) std::allocator<Comment>().deallocate(slots_, capacity_);
    slots_ = fresh;
    capacity_ = wanted;
    head_ = 0;
  }
  void release() {
    // Destroys the entries before their memory is freed and also resets head_ and size_.
    clear();
    if (slots_) std::allocator<Comment>().deallocate(slots_, capacity_);
    slots_ = nullptr;
    capacity_ = 0;
  }

  // Owned raw memory: only the size_ slots starting at head_, wrapping at the end, hold
  // constructed comments.
  Comment* slots_ = nullptr;
  size_t capacity_ = 0;  // 0 or a power of two
  size_t head_ = 0;      // slot of the front entry
  size_t size_ = 0;
};

// std::erase_if for the feed.
template <class Pred>
size_t erase_if(Feed& feed, Pred pred) {
  return feed.erase_if(std::move(pred));
}

}  // namespace tavlin_4::model
