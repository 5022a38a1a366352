#include "platform/foundation/url/URL.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

std::string pathOf(std::string_view text) {
  const auto url = URL::URLWithString(text);
  return url ? url->path() : "no URL";
}

std::string textOf(std::string_view text) {
  const auto url = URL::URLWithString(text);
  return url ? url->absoluteString() : "no URL";
}

TEST(URLWithString, KeepsTheTextAsItStands) {
  for (const char* text :
       {"", "/a/b", "a", "file:///x/", "http://h:80/p;x?q=1&r#f", "/a/./b/../c//", "%41", "/it's-(fine)_~!*,;=+$@&", "(null)"}) {
    EXPECT_EQ(textOf(text), text);
    EXPECT_EQ(URL::URLWithString(text)->description(), text);
  }
}

TEST(URLWithString, GivesNothingForABlankWhereverItStands) {
  for (const char* text : {" ", " /a", "/a ", "/Users/a b/Kestrine", "/a?b c", "/a#b c", "http://h h/"})
    EXPECT_EQ(textOf(text), "no URL") << text;
}

TEST(URLWithString, GivesNothingForEachForbiddenCharacter) {
  for (const char c : std::string("\"<>\\^`{|}")) EXPECT_EQ(textOf(std::string("/a") + c + "b"), "no URL") << c;
  for (int c = 0; c < 0x20; ++c) EXPECT_EQ(textOf(std::string("/a") + static_cast<char>(c) + "b"), "no URL") << c;
  EXPECT_EQ(textOf("/a\x7F"), "no URL");
}

TEST(URLWithString, TakesEveryOtherASCIICharacter) {
  for (const char c : std::string("ABCXYZabcxyz0189-_.~!$&'()*+,;=:@/?")) {
    const std::string text = std::string("/a") + c;
    EXPECT_EQ(textOf(text), text);
  }
}

TEST(URLWithString, GivesNothingForABadEscape) {
  for (const char* text : {"%", "/a%", "/a%4", "/a%4g", "/a%g4", "/100%/x", "/a%%41", "/a?%zz", "/a#%0"})
    EXPECT_EQ(textOf(text), "no URL") << text;
}

TEST(URLWithString, GivesNothingForBracketsOutsideAnAddress) {
  for (const char* text : {"/a[b]", "[", "]", "/a]", "http://h/[::1]", "http://[::1", "http://::1]/", "http://x[::1]/", "http://[::1]x/",
                           "http://[]/", "[::1]", "http://h/?a[]=1", "http://h/#[", "http://[a]@h/", "http://[::1]/]", "http://[[::1]]/"}) {
    EXPECT_EQ(textOf(text), "no URL") << text;
  }
}

TEST(URLWithString, TakesAnAddressInBrackets) {
  EXPECT_EQ(URL::URLWithString("http://[::1]/x")->host(), "::1");
  EXPECT_EQ(URL::URLWithString("http://[fe80::1%25eth0]:8080/x")->host(), "fe80::1%eth0");
  EXPECT_EQ(URL::URLWithString("http://u@[::1]:80")->path(), "");
}

TEST(URLWithString, EscapesTextBeyondASCIIAsUTF8) {
  EXPECT_EQ(textOf("/caf\xC3\xA9"), "/caf%C3%A9");
  EXPECT_EQ(textOf("/\xF0\x9F\x98\x80#\xC3\xA9"), "/%F0%9F%98%80#%C3%A9");
  EXPECT_EQ(pathOf("/caf\xC3\xA9/Kestrine"), "/caf\xC3\xA9/Kestrine");
}

TEST(URLWithString, GivesNothingForBytesThatAreNotUTF8) {
  for (const char* text : {"/a\xFF", "/a\xC3", "/\xED\xA0\x80", "/\xC0\x80"}) EXPECT_EQ(textOf(text), "no URL");
}

TEST(URLWithString, GivesNothingForASecondNumberSign) {
  EXPECT_EQ(textOf("/a#b#c"), "no URL");
  EXPECT_EQ(textOf("##"), "no URL");
}

TEST(URL, PathEndsWhereTheFragmentBegins) {
  const URL url = *URL::URLWithString("/a#b/Kestrine");
  EXPECT_EQ(url.path(), "/a");
  EXPECT_EQ(url.fragment(), "b/Kestrine");
  EXPECT_EQ(url.query(), std::nullopt);
}

TEST(URL, PathEndsWhereTheQueryBegins) {
  const URL url = *URL::URLWithString("/a?b/Kestrine");
  EXPECT_EQ(url.path(), "/a");
  EXPECT_EQ(url.query(), "b/Kestrine");
  EXPECT_EQ(url.fragment(), std::nullopt);
}

TEST(URL, QueryAndFragmentStandAsWritten) {
  const URL url = *URL::URLWithString("http://h/p?a=%41?b#c?d%20");
  EXPECT_EQ(url.query(), "a=%41?b");
  EXPECT_EQ(url.fragment(), "c?d%20");
  EXPECT_EQ(URL::URLWithString("/a?#")->query(), "");
  EXPECT_EQ(URL::URLWithString("/a?#")->fragment(), "");
  EXPECT_EQ(URL::URLWithString("/a#?")->query(), std::nullopt);
}

TEST(URL, TwoSeparatorsAtTheStartBeginAHost) {
  const URL url = *URL::URLWithString("//x/y");
  EXPECT_EQ(url.host(), "x");
  EXPECT_EQ(url.path(), "/y");
  EXPECT_EQ(URL::URLWithString("//x")->path(), "");
  EXPECT_EQ(URL::URLWithString("///y")->host(), "");
  EXPECT_EQ(URL::URLWithString("///y")->path(), "/y");
}

TEST(URL, PathResolvesEscapes) {
  EXPECT_EQ(pathOf("/%41"), "/A");
  EXPECT_EQ(pathOf("/a%20b%2fc"), "/a b/c");
  EXPECT_EQ(pathOf("/a%23b%3Fc%25"), "/a#b?c%");
  EXPECT_EQ(pathOf("/%c3%A9"), "/\xC3\xA9");
}

TEST(URL, PathKeepsBytesThatAreNotUTF8) { EXPECT_EQ(pathOf("/a%FF%C3"), "/a\xFF\xC3"); }

TEST(URL, PathIsEmptyWhenAnEscapeMeansNUL) {
  EXPECT_EQ(pathOf("/a%00b"), "");
  EXPECT_EQ(URL::URLWithString("/a%00b")->absoluteString(), "/a%00b");
}

TEST(URL, PathHasNoTrailingSeparator) {
  EXPECT_EQ(pathOf("/a/b/"), "/a/b");
  EXPECT_EQ(pathOf("/a//"), "/a");
  EXPECT_EQ(pathOf("a/"), "a");
  EXPECT_EQ(pathOf("/"), "/");
  EXPECT_EQ(pathOf("http://h/"), "/");
  EXPECT_EQ(pathOf("file:////"), "/");
  EXPECT_EQ(pathOf("/a%2F"), "/a");
}

TEST(URL, PathKeepsInnerSeparatorsAndDots) {
  EXPECT_EQ(pathOf("/a//b"), "/a//b");
  EXPECT_EQ(pathOf("a//b"), "a//b");
  EXPECT_EQ(pathOf("/a/../b/./c"), "/a/../b/./c");
}

TEST(URL, TextWithoutASchemeIsRelative) {
  const URL url = *URL::URLWithString("(null)/Kestrine");
  EXPECT_EQ(url.path(), "(null)/Kestrine");
  EXPECT_EQ(url.scheme(), "");
  EXPECT_EQ(url.host(), "");
  EXPECT_EQ(pathOf("a/b"), "a/b");
  EXPECT_EQ(pathOf(""), "");
}

TEST(URL, SchemeIsWhatStandsBeforeTheColon) {
  EXPECT_EQ(URL::URLWithString("file:///x")->scheme(), "file");
  EXPECT_EQ(pathOf("file:///x"), "/x");
  EXPECT_EQ(pathOf("file:/x"), "/x");
  EXPECT_EQ(URL::URLWithString("a+b-c.1:/x")->scheme(), "a+b-c.1");
  EXPECT_EQ(URL::URLWithString("HTTP://h/x")->scheme(), "HTTP");
  for (const char* text : {"1a:/x", ":/x", "a_b:/x", "a/b:c", "/a:b", "(a):b"}) {
    EXPECT_EQ(URL::URLWithString(text)->scheme(), "") << text;
    EXPECT_EQ(pathOf(text), text);
  }
}

TEST(URL, WithoutAHierarchyHasNoPath) {
  const URL url = *URL::URLWithString("mailto:somebody@example.invalid");
  EXPECT_EQ(url.scheme(), "mailto");
  EXPECT_EQ(url.path(), "");
  EXPECT_EQ(url.host(), "");
}

TEST(URL, HostIsWithoutUserAndPort) {
  EXPECT_EQ(URL::URLWithString("http://host/p")->host(), "host");
  EXPECT_EQ(URL::URLWithString("http://user:word@host:8080/p")->host(), "host");
  EXPECT_EQ(URL::URLWithString("http://a@b@host/p")->host(), "host");
  EXPECT_EQ(URL::URLWithString("http://host:80?q")->host(), "host");
  EXPECT_EQ(URL::URLWithString("http://h%6Fst")->host(), "host");
  EXPECT_EQ(URL::URLWithString("/a//b")->host(), "");
}

TEST(URL, IsAFileURLBySchemeInEitherCase) {
  EXPECT_TRUE(URL::URLWithString("file:///x")->isFileURL());
  EXPECT_TRUE(URL::URLWithString("FILE:///x")->isFileURL());
  EXPECT_FALSE(URL::URLWithString("files:///x")->isFileURL());
  EXPECT_FALSE(URL::URLWithString("/x")->isFileURL());
}

TEST(URL, IsEqualWhenItsTextIs) {
  EXPECT_EQ(*URL::URLWithString("/a"), *URL::URLWithString("/a"));
  EXPECT_FALSE(*URL::URLWithString("/a") == *URL::URLWithString("/%61"));
}

}  // namespace
}  // namespace platform
