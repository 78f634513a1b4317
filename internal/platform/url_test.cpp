#include "internal/platform/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantorra::platform {
namespace {

struct ParseCase {
  std::string_view text;
  Url want;
};

void ExpectParts(const Url& got, const Url& want) {
  EXPECT_EQ(got.scheme, want.scheme);
  EXPECT_EQ(got.opaque, want.opaque);
  EXPECT_EQ(got.user_info, want.user_info);
  EXPECT_EQ(got.has_user_info, want.has_user_info);
  EXPECT_EQ(got.host, want.host);
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.path, want.path);
  EXPECT_EQ(got.raw_query, want.raw_query);
  EXPECT_EQ(got.has_query, want.has_query);
  EXPECT_EQ(got.fragment, want.fragment);
  EXPECT_EQ(got.has_fragment, want.has_fragment);
}

TEST(UrlTest, ParsesAbsoluteUrlsIntoTheirParts) {
  const ParseCase cases[] = {
      {"https://cp.example.com", {.scheme = "https", .host = "cp.example.com"}},
      {"HTTP://127.0.0.1:8080", {.scheme = "http", .host = "127.0.0.1", .port = "8080"}},
      {"http://127.0.0.1:8080/",
       {.scheme = "http", .host = "127.0.0.1", .port = "8080", .path = "/"}},
      {"https://Cp.Example.COM/a/b%2Fc",
       {.scheme = "https", .host = "Cp.Example.COM", .path = "/a/b%2Fc"}},
      {"http://h/p?x=1&y=a+b#frag",
       {.scheme = "http",
        .host = "h",
        .path = "/p",
        .raw_query = "x=1&y=a+b",
        .has_query = true,
        .fragment = "frag",
        .has_fragment = true}},
      {"http://h?", {.scheme = "http", .host = "h", .has_query = true}},
      {"http://h#", {.scheme = "http", .host = "h", .has_fragment = true}},
      {"http://h/?a#b?c",
       {.scheme = "http",
        .host = "h",
        .path = "/",
        .raw_query = "a",
        .has_query = true,
        .fragment = "b?c",
        .has_fragment = true}},
      {"http://user:pw@h:1/",
       {.scheme = "http",
        .user_info = "user:pw",
        .has_user_info = true,
        .host = "h",
        .port = "1",
        .path = "/"}},
      {"http://@h", {.scheme = "http", .has_user_info = true, .host = "h"}},
      {"http://a@b@h", {.scheme = "http", .user_info = "a@b", .has_user_info = true, .host = "h"}},
      {"http://h:", {.scheme = "http", .host = "h"}},
      {"http://h:65535", {.scheme = "http", .host = "h", .port = "65535"}},
      {"http://[::1]:9/x", {.scheme = "http", .host = "::1", .port = "9", .path = "/x"}},
      {"http://[2001:db8::7]", {.scheme = "http", .host = "2001:db8::7"}},
      {"http://[::ffff:192.0.2.1]", {.scheme = "http", .host = "::ffff:192.0.2.1"}},
      {"http://[fe80::1%25eth0]", {.scheme = "http", .host = "fe80::1%25eth0"}},
      {"http://[1:2:3:4:5:6:7:8]", {.scheme = "http", .host = "1:2:3:4:5:6:7:8"}},
      {"git+ssh://h", {.scheme = "git+ssh", .host = "h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Url> got = ParseUrl(c.text);
    ASSERT_TRUE(got) << got.error();
    ExpectParts(*got, c.want);
  }
}

TEST(UrlTest, RefusesMalformedUrls) {
  const std::string_view cases[] = {
      "",
      "127.0.0.1:8080",
      "/relative/path",
      "://h",
      "1http://h",
      "ht tp://h",
      "http:h",
      "http:/h",
      "http://",
      "http:///path",
      "http://:80",
      "http://user@",
      "http://h:port",
      "http://h:65536",
      "http://h:123456",
      "http://h:-1",
      "http://h:1:2",
      "http://a b",
      "http://h/a b",
      "http://h/?q= 1",
      "http://h/\t",
      "http://h/\r\n",
      std::string_view("http://h/\0", 10),
      "http://h/\x7f",
      "http://h%2",
      "http://h%zz/",
      "http://u%4@h/",
      "http://h^x/",
      "http://h|x/",
      "http://h{x}/",
      "http://h`x/",
      "http://h[x]/",
      "http://h/a\x0b",
      "http://h/?q=\x1f",
      "http://h/#\x7f",
      "http://h/#a b",
      "http://h<x>",
      "http://h\\x",
      "http://us\"er@h",
      "http://[::1",
      "http://[::1]x",
      "http://[::1]:x",
      "http://[127.0.0.1]",
      "http://[1:2:3:4:5:6:7:8:9]",
      "http://[1::2::3]",
      "http://[12345::]",
      "http://[:1]",
      "http://[1:]",
      "http://[]",
      "http://[fe80::1%eth0]",
      "http://[::ffff:256.0.0.1]",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_EQ(CodeOf(ParseUrl(text)), "url_invalid");
  }
}

// Addresses as browsers report them: they leave | ^ [ ] raw in paths, { } | ^ ` [ ] raw in
// queries, and a '%' that starts no escape wherever it was typed. None of these may move the
// host, and none may be refused.
TEST(UrlTest, TakesBrowserPageAddressesAsWritten) {
  const ParseCase cases[] = {
      {"https://seller-br.tiktok.com/order?tab=all&filter={%22status%22:[1,2]}",
       {.scheme = "https",
        .host = "seller-br.tiktok.com",
        .path = "/order",
        .raw_query = "tab=all&filter={%22status%22:[1,2]}",
        .has_query = true}},
      {"https://h/a|b/c^d/[0]/{id}/`x`",
       {.scheme = "https", .host = "h", .path = "/a|b/c^d/[0]/{id}/`x`"}},
      {"https://h/100%/off%zz%4?q=50%&r=%E0%A4%A#frag%",
       {.scheme = "https",
        .host = "h",
        .path = "/100%/off%zz%4",
        .raw_query = "q=50%&r=%E0%A4%A",
        .has_query = true,
        .fragment = "frag%",
        .has_fragment = true}},
      {"https://h?next=a@evil.example/x",
       {.scheme = "https", .host = "h", .raw_query = "next=a@evil.example/x", .has_query = true}},
      {"https://h#/route?x=[1]@evil.example",
       {.scheme = "https",
        .host = "h",
        .fragment = "/route?x=[1]@evil.example",
        .has_fragment = true}},
      {"https://h/a\"b\"<c>\\d", {.scheme = "https", .host = "h", .path = "/a\"b\"<c>\\d"}},
      {"https://h/produto/a\xc3\xa7\xc3\xa3o",
       {.scheme = "https", .host = "h", .path = "/produto/a\xc3\xa7\xc3\xa3o"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Url> got = ParseUrl(c.text);
    ASSERT_TRUE(got) << got.error();
    ExpectParts(*got, c.want);
  }
}

TEST(UrlTest, ParsesReferencesWithAndWithoutSchemeAndHost) {
  const ParseCase cases[] = {
      {"", {}},
      {"/", {.path = "/"}},
      {"/order/list", {.path = "/order/list"}},
      {"/a:b/c", {.path = "/a:b/c"}},
      {"a/b:c", {.path = "a/b:c"}},
      {"./x:y", {.path = "./x:y"}},
      {"//evil.example/x", {.host = "evil.example", .path = "/x"}},
      {"/p?spuId={value}#/edit?x=1",
       {.path = "/p",
        .raw_query = "spuId={value}",
        .has_query = true,
        .fragment = "/edit?x=1",
        .has_fragment = true}},
      {"?x=1", {.raw_query = "x=1", .has_query = true}},
      {"#top", {.fragment = "top", .has_fragment = true}},
      {"/100%zz", {.path = "/100%zz"}},
      {"HTTPS://h/x?y",
       {.scheme = "https", .host = "h", .path = "/x", .raw_query = "y", .has_query = true}},
      {"javascript:alert(1)", {.scheme = "javascript", .opaque = "alert(1)"}},
      {"mailto:a@b?subject=x",
       {.scheme = "mailto", .opaque = "a@b", .raw_query = "subject=x", .has_query = true}},
      {"http:/x", {.scheme = "http", .path = "/x"}},
      {"about:blank", {.scheme = "about", .opaque = "blank"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Url> got = ParseUrlReference(c.text);
    ASSERT_TRUE(got) << got.error();
    ExpectParts(*got, c.want);
  }
}

TEST(UrlTest, RefusesMalformedReferences) {
  const std::string_view cases[] = {
      ":x", "1a:b", "a b",       "/a b",    "/a\tb",   "/x?\r", "/x#\n",
      "//", "///x", "//h:99999", "//u@h^/", "http://", "h%:x",  std::string_view("/\0", 2),
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_EQ(CodeOf(ParseUrlReference(text)), "url_invalid");
  }
}

TEST(UrlTest, UnescapesPercentEscapesStrictly) {
  EXPECT_EQ(PathUnescape("").value(), "");
  EXPECT_EQ(PathUnescape("/a%20b+c%2Fd%2f%C3%A7").value(), "/a b+c/d/\xc3\xa7");
  EXPECT_EQ(PathUnescape("%00%7F").value(), std::string("\0\x7f", 2));
  for (std::string_view bad : {"%", "%4", "a%zz", "%g0", "100%"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CodeOf(PathUnescape(bad)), "url_invalid");
  }
}

TEST(UrlTest, KnowsAnIpv6LiteralFromAName) {
  EXPECT_TRUE(ParseUrl("http://[::1]:80")->IsIpv6Literal());
  EXPECT_FALSE(ParseUrl("http://127.0.0.1:80")->IsIpv6Literal());
}

struct EscapeCase {
  std::string_view in;
  std::string_view path;
  std::string_view query;
};

TEST(UrlTest, EscapesPathSegmentsAndQueryComponents) {
  const EscapeCase cases[] = {
      {"", "", ""},
      {"abcXYZ019-_.~", "abcXYZ019-_.~", "abcXYZ019-_.~"},
      {"a b", "a%20b", "a+b"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"?#%", "%3F%23%25", "%3F%23%25"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {";,", "%3B%2C", "%3B%2C"},
      {"!'()*", "%21%27%28%29%2A", "%21%27%28%29%2A"},
      {"[]<>\"\\^`{|}", "%5B%5D%3C%3E%22%5C%5E%60%7B%7C%7D", "%5B%5D%3C%3E%22%5C%5E%60%7B%7C%7D"},
      {"\n\x7f", "%0A%7F", "%0A%7F"},
      {std::string_view("\0", 1), "%00", "%00"},
      {"ção", "%C3%A7%C3%A3o", "%C3%A7%C3%A3o"},
      {"sess-1/../admin", "sess-1%2F..%2Fadmin", "sess-1%2F..%2Fadmin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(PathEscape(c.in), c.path);
    EXPECT_EQ(QueryEscape(c.in), c.query);
  }
}

}  // namespace
}  // namespace vantorra::platform
