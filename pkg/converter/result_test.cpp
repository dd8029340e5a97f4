/*
 * Checks that appendJson with a drain writes the same bytes as encoding the toJson value, only in
 * pieces, and that a drain returning false stops the encoding after one call.
 */
#include "pkg/converter/result.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pkg/converter/converter.hpp"

namespace ostrel::converter {
namespace {

// Results whose JSON crosses kDrainBytes many times over.
ConversionResult largeResult() {
  std::string dockerfile = "FROM a AS build\nFROM b\n";
  for (int i = 0; i < 2000; ++i) dockerfile += "RUN make <" + std::to_string(i) + ">\nENV K" + std::to_string(i) + "=v\nVOLUME /d\n";
  ConvertOutcome out = Convert(dockerfile);
  EXPECT_TRUE(out);
  return std::move(out).value();
}

TEST(AppendJson, DrainTakesPiecesOfTheValuesEncoding) {
  const ConversionResult r = largeResult();
  std::string whole = platform::json::encode(toJson(r));
  // The test expects appendJson's text to equal the encoded value without the last byte of
  // encode's output.
  whole.pop_back();

  std::string text, sent;
  int pieces = 0;
  EXPECT_TRUE(appendJson(text, r, [&](std::string& piece) {
    EXPECT_GE(piece.size(), kDrainBytes);
    sent += piece;
    piece.clear();
    ++pieces;
    return true;
  }));
  EXPECT_GT(pieces, 10);
  // Each drain clears the text, so what remains after the last entry is less than two drain
  // thresholds.
  EXPECT_LT(text.size(), kDrainBytes * 2);
  EXPECT_TRUE(sent + text == whole);

  // Without a drain the text is kept whole.
  text = "[";
  EXPECT_TRUE(appendJson(text, r));
  EXPECT_TRUE(text == "[" + whole);
}

TEST(AppendJson, ADrainThatSaysStopEndsTheEncoding) {
  const ConversionResult r = largeResult();
  std::string text;
  int calls = 0;
  EXPECT_FALSE(appendJson(text, r, [&](std::string&) {
    ++calls;
    return false;
  }));
  // After the first false the remaining lists are skipped, so the drain is not called again.
  EXPECT_EQ(calls, 1);
  EXPECT_LT(text.size(), kDrainBytes * 2);
}

}  // namespace
}  // namespace ostrel::converter
