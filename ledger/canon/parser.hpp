// The parser of the canonical form: reads the first JSON value of a document
// into a flat tree, keeping numbers as their literal text and repairing
// strings to valid UTF-8. It uses no recursion, so nesting is bounded only by
// `maxDepth`.
//
// The tree allocates per document, not per node: nodes sit in one array, the
// children of every array in one index array and the members of every object
// in one member array, each container holding a contiguous range. Texts are
// views: into the document when they needed no change, else into one buffer
// of decoded texts that the tree owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/errors/result.hpp"

namespace ostrel::ledger::canon {

enum class Kind : std::uint8_t { Null, True, False, Number, String, Array, Object };

struct Member {
  const char* key;        // valid UTF-8, keySize bytes
  std::uint32_t keySize;
  std::uint32_t value;    // index into Tree::nodes

  std::string_view keyText() const { return {key, keySize}; }
};

struct Node {
  Kind kind = Kind::Null;
  std::uint32_t size = 0;  // Number, String: bytes of text; Array, Object: number of children
  union {
    const char* text = nullptr;  // Number: the literal; String: valid UTF-8
    std::uint32_t first;         // Array: into Tree::items; Object: into Tree::members
  };

  std::string_view textView() const { return {text, size}; }
};

struct Tree {
  std::vector<Node> nodes;
  std::vector<std::uint32_t> items;  // each array's elements, in input order
  std::vector<Member> members;       // each object's members, in input order, repeated keys included
  std::unique_ptr<char[]> decoded;   // texts that escapes or repairs changed
  std::uint32_t root = 0;
};

// Parses the first JSON value of `doc`; bytes after it are not read.
// Strings: invalid UTF-8 bytes and unpaired surrogate escapes become U+FFFD,
// a surrogate-pair escape becomes its one code point. The tree's views point
// into `doc`, which must outlive it. Errors name the problem and its byte
// offset; nesting deeper than `maxDepth` is an error, and so is a document of
// 1 GiB or more.
platform::Result<Tree> parseFirstValue(std::string_view doc, int maxDepth);

}  // namespace ostrel::ledger::canon
