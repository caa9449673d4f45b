/*
 * Checks the UUID makers and parsers against fixed texts where the result is determined, and
 * against layout, uniqueness and order where random bits make it vary. The parser cases pin the
 * exact error texts as well as the refusals. Some tests feed one function's output to another,
 * such as a made id through `to_string` and back through `parse`, so a fault in either can show up
 * there.
 */
#include "common/ids/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace common::ids {
namespace {

// Accepts lower-case digits only, so it is stricter than `parse`, which also takes upper case.
bool is_canonical_text(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
      return false;
  }
  return true;
}

TEST(Uuid, NamespacesAreTheRfcValues) {
  EXPECT_EQ(kNamespaceDns.to_string(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(kNamespaceUrl.to_string(), "6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(kNamespaceOid.to_string(), "6ba7b812-9dad-11d1-80b4-00c04fd430c8");
}

TEST(Uuid, Version5Vectors) {
  struct Case {
    Uuid ns;
    std::string name, text;
  };
  const Case cases[] = {
      // RFC 9562 appendix A.4
      {kNamespaceDns, "www.example.com", "2ed6657d-e927-568b-95e1-2665a8aea6a2"},
      {kNamespaceUrl, "https://example.com/", "dd2c1780-811a-5296-81c5-178a0ef488bc"},
      {kNamespaceDns, "", "4ebd0208-8328-5d69-8c44-ec50939c0967"},
      // the engine's id for a table "orders" created at Unix second 1700000000
      {kNamespaceOid, "tessaloy:table:orders:1700000000", "e8765606-5664-581d-b574-60a6a18cebab"},
  };
  // The name is printed on a mismatch because the cases share one assertion; for the empty name
  // that label is blank.
  for (const auto& c : cases) {
    Uuid u = new_v5(c.ns, c.name);
    EXPECT_EQ(u.to_string(), c.text) << c.name;
    EXPECT_EQ(u.version(), 5);
    EXPECT_EQ(u.variant(), 2);
  }
}

TEST(Uuid, Version4IsRandomWithVersionAndVariant) {
  std::set<Uuid> seen;
  for (int i = 0; i < 200; ++i) {
    auto r = new_v4();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->version(), 4);
    EXPECT_EQ(r->variant(), 2);
    EXPECT_TRUE(is_canonical_text(r->to_string())) << r->to_string();
    // Offset 14 is the first digit of the third group, which is the high nibble of byte 6, where
    // the version sits.
    EXPECT_EQ(r->to_string()[14], '4');
    seen.insert(*r);
  }
  // The set drops equal ids, so a size below 200 means that an id was repeated.
  EXPECT_EQ(seen.size(), 200u);

  std::string text = new_v4_text();
  auto parsed = parse(text);
  ASSERT_TRUE(parsed.ok()) << text;
  EXPECT_EQ(parsed->version(), 4);
  EXPECT_NE(text, new_v4_text());
}

TEST(Uuid, Version7Layout) {
  // RFC 9562 appendix A.6: 2022-02-22 19:22:22 UTC is 0x017F22E279B0 ms.
  auto r = new_v7_at(1645557742000);
  ASSERT_TRUE(r.ok()) << r.error();
  std::string s = r->to_string();
  // Thirteen characters are eight digits, a hyphen and four digits: the six timestamp bytes. What
  // follows is the version and random bits, so no full text can be expected.
  EXPECT_EQ(s.substr(0, 13), "017f22e2-79b0");
  EXPECT_EQ(s[14], '7');
  EXPECT_EQ(r->variant(), 2);

  // Both edges of the accepted range are tried: 2^48 - 1 fills all six bytes with 0xFF, while one
  // more, or -1, is refused.
  auto max = new_v7_at((std::int64_t{1} << 48) - 1);
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->to_string().substr(0, 13), "ffffffff-ffff");
  EXPECT_FALSE(new_v7_at(std::int64_t{1} << 48).ok());
  EXPECT_FALSE(new_v7_at(-1).ok());
}

TEST(Uuid, Version7SortsByMillisecond) {
  auto a = new_v7_at(1700000000000);
  auto b = new_v7_at(1700000000001);
  ASSERT_TRUE(a.ok() && b.ok());
  // The two times differ only in the lowest timestamp byte, 0x00 against 0x01, which is compared
  // before any random byte, so the order holds whatever the random bits are.
  EXPECT_LT(*a, *b);
  // Text order agrees with byte order because the hyphens are at fixed places and '0' to '9' sort
  // before 'a' to 'f'.
  EXPECT_LT(a->to_string(), b->to_string());
  auto now = new_v7();
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now->version(), 7);
  // Needs a system clock set later than `b`, which lies in November 2023.
  EXPECT_GT(*now, *b);
}

TEST(Uuid, ParseRoundTripsAndAcceptsEitherCase) {
  auto r = parse("2ED6657D-e927-568B-95e1-2665a8aea6a2");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->to_string(), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
  EXPECT_EQ(*r, new_v5(kNamespaceDns, "www.example.com"));
  auto v4 = new_v4();
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(*parse(v4->to_string()), *v4);
  EXPECT_EQ(parse("00000000-0000-0000-0000-000000000000")->to_string(),
            "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, ParseRejectsOtherForms) {
  struct Case {
    std::string text, error;
  };
  // Spelled out again here, so a change of wording in the parser fails this test.
  const std::string kLength = "UUID must be 36 characters";
  const std::string kHyphen = "UUID hyphens must be at offsets 8, 13, 18 and 23";
  const std::string kDigit = "UUID has a character that is not a hexadecimal digit";
  // Length is checked before content, so the braced and 32-digit forms fail on length although
  // `parse_any` takes them. In the hyphen cases a hyphen offset holds another character, for
  // instance 'e' at offset 8.
  const Case cases[] = {
      {"", kLength},
      {"2ed6657de927568b95e12665a8aea6a2", kLength},
      {"{2ed6657d-e927-568b-95e1-2665a8aea6a2}", kLength},
      {"2ed6657d-e927-568b-95e1-2665a8aea6a", kLength},
      {"2ed6657d-e927-568b-95e1-2665a8aea6a2 ", kLength},
      {"2ed6657de-927-568b-95e1-2665a8aea6a2", kHyphen},
      {"2ed6657d+e927-568b-95e1-2665a8aea6a2", kHyphen},
      {"2ed6657d-e927-568b-95e12-665a8aea6a2", kHyphen},
      {"2ed6657g-e927-568b-95e1-2665a8aea6a2", kDigit},
      {"2ed6657d-e927-568b-95e1-2665a8aea6a ", kDigit},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Uuid, ParseAnyTakesTheUsualForms) {
  const std::string want = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  for (const std::string text : {"6f9619ff-8b86-d011-b42d-00c04fc964ff", "6F9619FF8B86D011B42D00C04FC964FF",
                                 "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff",
                                 "URN:UUID:6F9619FF-8B86-D011-B42D-00C04FC964FF"}) {
    auto r = parse_any(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(r->to_string(), want) << text;
  }
  // The lone opening brace, the URN prefix before 32 bare digits and the leading space match no
  // special form and fail on length in `parse`; the 32-character text ending in 'g' fails on its
  // last digit.
  for (const std::string text : {"", "not a uuid", "{6f9619ff-8b86-d011-b42d-00c04fc964ff", "6f9619ff8b86d011b42d00c04fc964fg",
                                 "urn:uuid:6f9619ff8b86d011b42d00c04fc964ff", " 6f9619ff-8b86-d011-b42d-00c04fc964ff"}) {
    EXPECT_FALSE(parse_any(text).ok()) << text;
  }
}

}  // namespace
}  // namespace common::ids
