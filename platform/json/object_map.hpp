// The member container of JSON objects: insertion-ordered like
// nlohmann::ordered_map, with a hash index so that lookup and insertion cost
// O(1) whatever the member count. Decoding a body and building a reply are
// thus linear in the number of members.
//
// Semantics (those of nlohmann::ordered_map):
//   - members keep the order in which they were first inserted;
//   - emplace and insert of a key already present change nothing and return
//     the existing member; operator[] returns it, so assigning through it
//     keeps the first position with the last value (the decoder's rule for a
//     repeated key);
//   - erase keeps the order of the remaining members and costs O(n).
//
// Objects of up to kLinearMembers members are searched by a scan and carry
// no index; larger ones keep an open-addressed table of member positions
// hashed with SipHash-1-3 under a per-process random key, so that a client
// cannot choose keys that collide.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::platform::json {

// Positions of keys in a member list, by keyed hash. The list itself is
// owned by the caller, which hands over a key reader on each lookup.
class KeyIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  KeyIndex() = default;
  KeyIndex(const KeyIndex&) = default;
  KeyIndex& operator=(const KeyIndex&) = default;
  // A moved-from index is empty.
  KeyIndex(KeyIndex&& other) noexcept
      : slots_(std::exchange(other.slots_, {})), used_(std::exchange(other.used_, 0)) {}
  KeyIndex& operator=(KeyIndex&& other) noexcept {
    slots_ = std::exchange(other.slots_, {});
    used_ = std::exchange(other.used_, 0);
    return *this;
  }

  // The position of `key`, or npos; `keyAt(position)` yields stored keys.
  template <class KeyAt>
  std::size_t find(std::string_view key, KeyAt&& keyAt) const {
    if (slots_.empty()) return npos;
    const std::uint32_t tag = tagOf(key);
    for (std::size_t i = tag & mask();; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.position == 0) return npos;
      if (s.tag == tag && keyAt(s.position - 1) == key) return s.position - 1;
    }
  }

  // Records that `key` (absent so far) sits at `position`.
  void add(std::string_view key, std::size_t position);
  // Rebuilds the index over `count` keys read with `keyAt`.
  template <class KeyAt>
  void rebuild(std::size_t count, KeyAt&& keyAt) {
    clear();
    reserve(count);
    for (std::size_t i = 0; i < count; ++i) add(keyAt(i), i);
  }
  // Makes room for `count` keys without growing again.
  void reserve(std::size_t count);
  void clear() noexcept {
    slots_.clear();
    used_ = 0;
  }
  bool empty() const noexcept { return slots_.empty(); }

  // The keyed hash of `key`, folded to 32 bits: it picks the first slot
  // to probe and tells most other keys apart without comparing them.
  static std::uint32_t tagOf(std::string_view key);

 private:
  struct Slot {
    std::uint32_t position = 0;  // member position + 1; 0 marks a free slot
    std::uint32_t tag = 0;       // tagOf(key)
  };
  std::size_t mask() const { return slots_.size() - 1; }
  void place(std::uint32_t tag, std::uint32_t position);

  std::vector<Slot> slots_;  // size a power of two, at most half full
  std::size_t used_ = 0;
};

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class ObjectMap {
  using Container = std::vector<std::pair<const Key, T>, Allocator>;

 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = typename Container::value_type;
  using allocator_type = Allocator;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  using reference = typename Container::reference;
  using const_reference = typename Container::const_reference;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using key_compare = std::equal_to<>;

  // Objects this small are scanned; larger ones are indexed.
  static constexpr std::size_t kLinearMembers = 8;

  ObjectMap() = default;
  explicit ObjectMap(const Allocator& alloc) : items_(alloc) {}
  // Repeated keys in the range keep their first occurrence.
  template <std::input_iterator It>
  ObjectMap(It first, It last, const Allocator& alloc = Allocator()) : items_(alloc) {
    insert(first, last);
  }
  ObjectMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : items_(alloc) {
    insert(init.begin(), init.end());
  }

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  const_iterator cbegin() const noexcept { return items_.cbegin(); }
  const_iterator cend() const noexcept { return items_.cend(); }
  size_type size() const noexcept { return items_.size(); }
  size_type max_size() const noexcept { return items_.max_size(); }
  bool empty() const noexcept { return items_.empty(); }
  void clear() noexcept {
    items_.clear();
    index_.clear();
  }

  template <class K>
    requires std::convertible_to<const K&, std::string_view>
  std::pair<iterator, bool> emplace(K&& key, T&& value) {
    if (iterator it = find(key); it != end()) return {it, false};
    roomForOneMore();
    items_.emplace_back(std::forward<K>(key), std::move(value));
    indexLast();
    return {std::prev(end()), true};
  }

  std::pair<iterator, bool> insert(const value_type& member) {
    if (iterator it = find(member.first); it != end()) return {it, false};
    roomForOneMore();
    items_.push_back(member);
    indexLast();
    return {std::prev(end()), true};
  }
  std::pair<iterator, bool> insert(value_type&& member) { return emplace(member.first, std::move(member.second)); }
  template <std::input_iterator It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  template <class K>
    requires std::convertible_to<const K&, std::string_view>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K>
    requires std::convertible_to<const K&, std::string_view>
  const T& operator[](const K& key) const {
    return at(key);
  }

  template <class K>
    requires std::convertible_to<const K&, std::string_view>
  T& at(const K& key) {
    if (iterator it = find(key); it != end()) return it->second;
    throw std::out_of_range("key not found");
  }
  template <class K>
    requires std::convertible_to<const K&, std::string_view>
  const T& at(const K& key) const {
    if (const_iterator it = find(key); it != end()) return it->second;
    throw std::out_of_range("key not found");
  }

  template <class K>
    requires std::convertible_to<const K&, std::string_view>
  iterator find(const K& key) {
    return begin() + static_cast<difference_type>(position(key));
  }
  template <class K>
    requires std::convertible_to<const K&, std::string_view>
  const_iterator find(const K& key) const {
    return begin() + static_cast<difference_type>(position(key));
  }
  template <class K>
    requires std::convertible_to<const K&, std::string_view>
  size_type count(const K& key) const {
    return position(key) == size() ? 0 : 1;
  }

  template <class K>
    requires std::convertible_to<const K&, std::string_view>
  size_type erase(const K& key) {
    const std::size_t at = position(key);
    if (at == size()) return 0;
    erase(begin() + static_cast<difference_type>(at));
    return 1;
  }
  iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(const_iterator first, const_iterator last) {
    const auto offset = first - cbegin();
    const auto removed = last - first;
    if (removed == 0) return begin() + offset;
    // The key is const, so members after the gap are rebuilt in place
    // rather than assigned.
    for (auto to = begin() + offset; to + removed != end(); ++to) {
      std::destroy_at(std::addressof(*to));
      std::construct_at(std::addressof(*to), std::move(*(to + removed)));
    }
    for (auto k = removed; k > 0; --k) items_.pop_back();
    reindex();
    return begin() + offset;
  }

  // Room for `count` members: appending up to it moves no member.
  void reserve(size_type count) {
    if (count > items_.capacity()) regrow(count);
  }

  void swap(ObjectMap& other) noexcept {
    items_.swap(other.items_);
    std::swap(index_, other.index_);
  }

  // Members compare in order, as the encoder writes them.
  friend bool operator==(const ObjectMap& a, const ObjectMap& b) { return a.items_ == b.items_; }
  friend bool operator<(const ObjectMap& a, const ObjectMap& b) { return a.items_ < b.items_; }

 private:
  std::string_view keyAt(std::size_t i) const { return items_[i].first; }

  // The position of `key`, or size() when absent.
  std::size_t position(std::string_view key) const {
    if (index_.empty()) {
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (keyAt(i) == key) return i;
      }
      return items_.size();
    }
    const std::size_t at = index_.find(key, [this](std::size_t i) { return keyAt(i); });
    return at == KeyIndex::npos ? items_.size() : at;
  }

  void roomForOneMore() {
    if (items_.size() == items_.capacity()) regrow(std::max<size_type>(4, 2 * items_.capacity()));
  }

  // Moves the members into a list with room for `capacity`. std::vector
  // would copy them when it grows (a member's key is const, so moving the
  // member may throw), and copying a member copies its value's whole
  // subtree: an object nested n deep that grows at every level would cost
  // O(n^2). Here only the keys are copied, then the values are moved, so
  // nothing changes if a copy throws and growth is linear in the members.
  void regrow(size_type capacity) {
    Container grown(items_.get_allocator());
    grown.reserve(capacity);
    for (const value_type& m : items_) grown.emplace_back(m.first, T{});
    for (size_type i = 0; i < items_.size(); ++i) grown[i].second = std::move(items_[i].second);
    items_.swap(grown);
  }

  // Indexes the member just appended, building the index when the object
  // outgrows a scan.
  void indexLast() {
    if (!index_.empty()) {
      index_.add(keyAt(items_.size() - 1), items_.size() - 1);
    } else if (items_.size() > kLinearMembers) {
      reindex();
    }
  }

  void reindex() {
    if (items_.size() <= kLinearMembers) {
      index_.clear();
    } else {
      index_.rebuild(items_.size(), [this](std::size_t i) { return keyAt(i); });
    }
  }

  Container items_;
  KeyIndex index_;
};

}  // namespace ostrel::platform::json
