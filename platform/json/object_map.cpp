/*
 * Computes keyed 32-bit tags for member keys and keeps KeyIndex's open-addressed table of member
 * positions. add checks that the position fits in 32 bits and grows the table through reserve.
 * place then stores the tag with the position plus one, probing linearly from the tag's low bits.
 * reserve keeps the table a power of two at least twice the key count, and can regrow from stored
 * tags alone because a slot's probe start depends only on its tag. The hash key is drawn from
 * std::random_device on first use and shared by every index in the process.
 */
#include "platform/json/object_map.hpp"

#include <bit>
#include <cstring>
#include <random>

namespace ostrel::platform::json {
namespace {

// The SipHash key, drawn once per process, so that which keys collide
// cannot be known outside it.
struct SipKey {
  std::uint64_t k0, k1;
};

SipKey makeKey() {
  std::random_device device;
  // Joins two 32-bit draws into one 64-bit word, the first shifted into the high half.
  auto word = [&device] { return (static_cast<std::uint64_t>(device()) << 32) | device(); };
  return {word(), word()};
}

const SipKey& sipKey() {
  // A function-local static is initialised once, even under concurrent first calls, so every tag
  // in the process uses the same key.
  static const SipKey key = makeKey();
  return key;
}

std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  // Reads the word as little-endian on any host; memcpy avoids an unaligned load.
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// SipHash-1-3: one compression round per word, three finalisation rounds.
std::uint64_t sipHash13(std::string_view text, const SipKey& key) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ key.k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Rounds n down to whole words: for n = 13, whole = 8 and the last 5 bytes go into the final
  // block.
  const std::size_t whole = n & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load64(p + i);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The final block holds the length's low byte at the top and the leftover bytes below it, so
  // keys that differ only in trailing bytes or length hash differently.
  std::uint64_t last = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t i = whole; i < n; ++i) last |= static_cast<std::uint64_t>(p[i]) << (8 * (i - whole));
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

std::uint32_t KeyIndex::tagOf(std::string_view key) {
  const std::uint64_t h = sipHash13(key, sipKey());
  // Folding the halves lets all 64 hash bits affect the tag.
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void KeyIndex::reserve(std::size_t count) {
  std::size_t want = 16;
  while (want < 2 * count) want *= 2;
  // For example, count 9 gives want 32, since 16 < 18; a table already that large is kept.
  if (want <= slots_.size()) return;
  // The tag is the whole hash a slot is placed by, so growing needs no key.
  std::vector<Slot> old(want);
  old.swap(slots_);
  used_ = 0;
  for (const Slot& s : old) {
    if (s.position != 0) place(s.tag, s.position);
  }
}

void KeyIndex::add(std::string_view key, std::size_t position) {
  // Positions are stored plus one in 32 bits, so the largest accepted position is UINT32_MAX - 1.
  if (position >= UINT32_MAX) throw std::length_error("JSON object has too many members");
  // Growing before placing keeps the table at most half full, so probing always reaches a free
  // slot.
  reserve(used_ + 1);
  place(tagOf(key), static_cast<std::uint32_t>(position + 1));
}

void KeyIndex::place(std::uint32_t tag, std::uint32_t position) {
  for (std::size_t i = tag & mask();; i = (i + 1) & mask()) {
    if (slots_[i].position == 0) {
      slots_[i] = {position, tag};
      ++used_;
      return;
    }
  }
}

}  // namespace ostrel::platform::json
