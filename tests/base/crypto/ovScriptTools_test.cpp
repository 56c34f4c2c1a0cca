/*
 * Checks that a locked script opens again with its text and password intact, and that a text which
 * is no lock comes back unchanged and without an exception. As the tests build it by hand, a lock
 * is the password, a "#" and the script, enciphered under a fixed key and written as Base64. Two
 * small text checks follow, one telling script paths from source and one taking the line number
 * out of an error message.
 */
#include "base/crypto/internal/ovScriptTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto/internal/ovBase64.h"
#include "base/crypto/internal/ovCipherToolsEvo3.h"
#include "base/crypto/internal/ovFixedKeys.h"

namespace {

using ovInternal::TovScriptTools;

TEST(TovScriptTools, LockRoundTrip) {
  // The scripts contain the separator "#" itself, line ends and bytes outside ASCII, so opening a
  // lock must split at the first separator only.
  const std::vector<AnsiString> scripts{"", "x := 1;", "a # b ## c\r\nline two\n\x01\xFF", std::string(5000, '#')};
  // A "#" inside a password must not end it early. It is stored as &num;, which is why a password
  // of exactly that text cannot be told from "#" afterwards.
  const std::vector<AnsiString> passwords{"", "secret", "p#ss##", "&num;", "\xE4\xF6\xFC"};
  for (const AnsiString& s : scripts) {
    for (const AnsiString& p : passwords) {
      const AnsiString locked = TovScriptTools::LockScript(s, p);
      EXPECT_EQ(locked.find_first_of("\r\n#"), AnsiString::npos);  // one line of Base64
      EXPECT_EQ(TovScriptTools::UnlockScript(locked, true), s) << p;
      EXPECT_TRUE(TovScriptTools::VerifySecuredScript(locked));
      // An empty password still makes a valid lock, but the script does not count as protected.
      EXPECT_EQ(TovScriptTools::IsScriptProtected(locked), !p.empty());
      // A password holding the text &num; comes back with "#" in its place.
      EXPECT_EQ(TovScriptTools::GetScriptPassword(locked), p == "&num;" ? "#" : p);
    }
  }
}

TEST(TovScriptTools, TextsThatDoNotOpen) {
  const AnsiString plain = "begin\r\n  Result := 1;\r\nend;";
  const AnsiString locked = TovScriptTools::LockScript("x", "pw");
  // Under another key the cipher text decrypts without error to other bytes.
  const AnsiString foreign = ovInternal::TovBase64::StrToBase64(
      ovInternal::TovCipher::EncodeString("pw#some script text", "another key"), false);
  // Four characters are one Base64 group, so the remaining text still consists of whole groups and
  // is not refused for its length alone.
  const AnsiString cut = locked.substr(0, locked.size() - 4);
  // None of these raises: the text itself comes back, with an empty password.
  for (const AnsiString& text : {plain, foreign, cut, AnsiString("%%%%"), AnsiString("")}) {
    EXPECT_FALSE(TovScriptTools::VerifySecuredScript(text)) << text;
    EXPECT_EQ(TovScriptTools::UnlockScript(text, true), text) << text;
    EXPECT_EQ(TovScriptTools::GetScriptPassword(text), "") << text;
    EXPECT_FALSE(TovScriptTools::IsScriptProtected(text)) << text;
  }
  // A lock of text without the separator does not open either.
  const AnsiString noSeparator = ovInternal::TovBase64::StrToBase64(
      ovInternal::TovCipher::EncodeString("no separator", ov::fixedkeys::ScriptKey()), false);
  EXPECT_FALSE(TovScriptTools::VerifySecuredScript(noSeparator));
  EXPECT_EQ(TovScriptTools::UnlockScript(noSeparator, true), noSeparator);
}

TEST(TovScriptTools, NotSecured) {
  const AnsiString locked = TovScriptTools::LockScript("script", "pw");
  // With false as second argument the text is not opened at all, even when it is a good lock.
  EXPECT_EQ(TovScriptTools::UnlockScript(locked, false), locked);
  EXPECT_EQ(TovScriptTools::UnlockScript("plain", false), "plain");
  EXPECT_EQ(TovScriptTools::UnlockScript("", true), "");
}

TEST(TovScriptTools, IsQ9Script) {
  struct Case {
    StringView text;
    bool want;
  };
  // A path starts with a single "/" and has at least three characters: "/ab" passes and "/a" does
  // not. A second slash makes the text a comment.
  const Case cases[] = {
      {u"/orven/Scripts/Start", true}, {u"// a comment", false}, {u"/a", false},
      {u"/a\r\nb", false},             {u"a/b/c", false},        {u"/ab", true},
      {u"/a\nb", true},  // only CR LF makes it source
  };
  for (const auto& c : cases) EXPECT_EQ(TovScriptTools::IsQ9Script(c.text), c.want) << ov::StringToUtf8(c.text);
}

TEST(TovScriptTools, GetSourceLineFromException) {
  struct Case {
    StringView msg;
    int want;
  };
  // The label matches in any case but needs its colon, and blanks or a tab may follow. The number
  // counts only when a comma ends it: "12,5" gives 12, while "12" alone gives -1.
  const Case cases[] = {
      {u"Error in script at Source Position: 12,5", 12},
      {u"error: SOURCE POSITION:\t 7,1 (unknown identifier)", 7},
      {u"at source position: 12", -1},
      {u"at source position: x,5", -1},
      {u"no position at all", -1},
      {u"source position 12,5", -1},
      {u"", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TovScriptTools::GetSourceLineFromException(c.msg), c.want) << ov::StringToUtf8(c.msg);
}

}  // namespace
