// The parser of the canonical form: reads the first JSON value of a document
// into a flat tree, keeping numbers as their literal text and repairing
// strings to valid UTF-8. It uses no recursion, so nesting is bounded only by
// `maxDepth`, and the tree is freed without recursion too.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/result.hpp"

namespace ostrel::ledger::canon {

enum class Kind : std::uint8_t { Null, True, False, Number, String, Array, Object };

struct Member {
  std::string key;      // valid UTF-8
  std::uint32_t value;  // index into Tree::nodes
};

struct Node {
  Kind kind = Kind::Null;
  std::string_view number;            // Number: the literal, a view into the document
  std::string text;                   // String: valid UTF-8
  std::vector<std::uint32_t> items;   // Array: indexes into Tree::nodes, in input order
  std::vector<Member> members;        // Object: in input order, repeated keys included
};

struct Tree {
  std::deque<Node> nodes;  // grows without moving the nodes already parsed
  std::uint32_t root = 0;
};

// Parses the first JSON value of `doc`; bytes after it are not read.
// Strings: invalid UTF-8 bytes and unpaired surrogate escapes become U+FFFD,
// a surrogate-pair escape becomes its one code point. The tree's number views
// point into `doc`, which must outlive it. Errors name the problem and its
// byte offset; nesting deeper than `maxDepth` is an error.
platform::Result<Tree> parseFirstValue(std::string_view doc, int maxDepth);

}  // namespace ostrel::ledger::canon
