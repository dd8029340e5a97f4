#include "ledger/ledger/escape.hpp"

#include <gtest/gtest.h>

namespace ostrel::ledger {
namespace {

TEST(PathSegment, KeepsTheValueInsideOneSegment) {
  EXPECT_EQ(pathSegment("sha256:ab12"), "sha256:ab12");
  EXPECT_EQ(pathSegment("a/b?c#d%e f"), "a%2Fb%3Fc%23d%25e%20f");
  EXPECT_EQ(pathSegment("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(pathSegment("."), "%2E");
  EXPECT_EQ(pathSegment(".."), "%2E%2E");
  EXPECT_EQ(pathSegment("..."), "...");
  EXPECT_EQ(pathSegment("../x"), "..%2Fx");
  EXPECT_EQ(pathSegment("é"), "%C3%A9");
}

TEST(Query, FormEncodesInTheOrderGiven) {
  Query q;
  q.add("limit", 1).add("manifest_digest", "sha256:ab").add("offset", 0);
  EXPECT_EQ(q.encoded(), "limit=1&manifest_digest=sha256%3Aab&offset=0");

  Query sparse;
  sparse.addIfSet("a", "").addIfSet("b", 0).addIfSet("c", types::Time()).addIfSet("d", "x y&z=1");
  EXPECT_EQ(withQuery("/p", sparse), "/p?d=x+y%26z%3D1");
  EXPECT_EQ(withQuery("/p", Query()), "/p");
}

TEST(RedactURL, DropsUserInformationOnly) {
  EXPECT_EQ(redactURL("https://user:secret@ledger.example:8443/v1/x?q=a@b"), "https://ledger.example:8443/v1/x?q=a@b");
  EXPECT_EQ(redactURL("http://token@host"), "http://host");
  EXPECT_EQ(redactURL("http://host/path@x"), "http://host/path@x");
  EXPECT_EQ(redactURL("http://host"), "http://host");
  EXPECT_EQ(redactURLIn(R"(Get "http://u:p@h/x": refused; http://u:p@h/x)", "http://u:p@h/x"),
            R"(Get "http://h/x": refused; http://h/x)");
}

}  // namespace
}  // namespace ostrel::ledger
