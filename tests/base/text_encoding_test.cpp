#include "base/text_encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sondrel::text_encoding_test {
namespace {

TEST(EncodingLabels, ResolveAsTheStandardDoes) {
  struct Case {
    std::string label;
    std::optional<std::string_view> name;
  };
  for (const Case& c : std::vector<Case>{
           {"utf-8", "UTF-8"},
           {" UTF8\t", "UTF-8"},
           {"ISO-8859-1", "windows-1252"},
           {"latin1", "windows-1252"},
           {"ascii", "windows-1252"},
           {"iso-8859-9", "windows-1254"},
           {"utf-16", "UTF-16LE"},
           {"UTF-16BE", "UTF-16BE"},
           {"sjis", "Shift_JIS"},
           {"gb2312", "GBK"},
           {"iso-2022-kr", "replacement"},
           {"x-user-defined", "x-user-defined"},
           {"klingon", std::nullopt},
           {"utf 8", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(encoding_for_label(c.label), c.name) << c.label;
  }
}

TEST(MimeCharset, ParsesTheContentTypeAsAMimeType) {
  struct Case {
    std::string content_type;
    std::optional<std::string> charset;
  };
  for (const Case& c : std::vector<Case>{
           {"application/json; charset=utf-8", "utf-8"},
           {" Text/HTML ;CHARSET=\"Latin1\" ", "Latin1"},
           {"text/plain;charset=\"a\\\"b\"", "a\"b"},
           {"text/plain; foo=\"x;charset=y\"; charset=koi8-r", "koi8-r"},
           {"text/plain;charset=utf-8;charset=latin1", "utf-8"},
           {"text/plain;charset=;charset=latin1", "latin1"},
           {"text/plain", std::nullopt},
           {"text/plain; charset", std::nullopt},
           {"text/plain charset=latin1", std::nullopt},
           {"charset=latin1", std::nullopt},
           {"/plain; charset=latin1", std::nullopt},
           {"text/; charset=latin1", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(mime_charset(c.content_type), c.charset) << c.content_type;
  }
}

TEST(DecodeHttpBody, ChoosesTheEncodingFromHeaderAndByteOrderMark) {
  struct Case {
    std::optional<std::string> content_type;
    std::string bytes;
    std::string text;  // UTF-8
  };
  const std::string euro_and_81 = "\xE2\x82\xAC\xC2\x81";
  for (const Case& c : std::vector<Case>{
           {"text/plain; charset=ISO-8859-1", "\x80\x81", euro_and_81},
           {"text/plain; charset=\"  Windows-1252\t\"", "\x80\x81", euro_and_81},
           {"text/plain; charset= LATIN1", "\x80\x81", euro_and_81},
           {"text/plain; charset=klingon", "\xC3\xA9", "\xC3\xA9"},
           {"text/plain charset=latin1", "\xC3\xA9", "\xC3\xA9"},
           {"charset=latin1", "\xC3\xA9", "\xC3\xA9"},
           {"text/plain; charset=latin1\x01", "\xC3\xA9", "\xC3\xA9"},
           {"text/plain; charset=latin1 \xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
           {std::nullopt, "\xC3\xA9", "\xC3\xA9"},
           {"text/plain; charset=latin1", "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
           {"text/plain; charset=latin1", std::string("\xFF\xFEh\0i\0", 6), "hi"},
           {"text/plain; charset=utf-16le", std::string("\xFE\xFF\0h\0i", 6), "hi"},
           {"text/plain; charset=utf-16", std::string("h\0i\0", 4), "hi"},
           {"text/plain; charset=utf-16be", std::string("\0h\0i", 4), "hi"},
           {"text/plain; charset=koi8-r", "\xC1", "\xD0\xB0"},
           {"text/plain; charset=iso-2022-kr", "abc", "\xEF\xBF\xBD"},
           {"text/plain; charset=iso-2022-kr", "", ""},
           {"text/plain; charset=x-user-defined", "a\x80", "a\xEF\x9E\x80"},
       }) {
    std::optional<std::string_view> header;
    if (c.content_type) header = *c.content_type;
    EXPECT_EQ(decode_http_body(c.bytes, header), c.text) << c.content_type.value_or("(none)");
  }
}

TEST(DecodeText, MalformedSequencesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string_view encoding;
    std::string bytes;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"UTF-8", "a\xC3(b", "a" + r + "(b"},
           {"UTF-8", "\xF0\x9F\x98", r},
           {"UTF-8", "\xED\xA0\x80", r + r + r},
           {"UTF-8", "\xC0\xAF", r + r},
           {"UTF-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
           {"UTF-16LE", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
           {"UTF-16LE", std::string("\x3D\xD8\x61\x00", 4), r + "a"},
           {"UTF-16LE", std::string("\x00\xDC\x61", 3), r + r},
           {"windows-874", "\xDB", r},
           {"windows-1252", "\x81\x9F", "\xC2\x81\xC5\xB8"},
       }) {
    EXPECT_EQ(decode_text(c.bytes, c.encoding), c.text) << c.encoding << " " << c.bytes;
  }
}

TEST(DecodeText, MultiByteEncodings) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string_view encoding;
    std::string bytes;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"Shift_JIS", "\x82\xA0", "\xE3\x81\x82"},  // あ
           {"Shift_JIS", "\xB1", "\xEF\xBD\xB1"},      // half-width ア
           {"Shift_JIS", "\xF0\x40", "\xEE\x80\x80"},  // user-defined area
           {"Shift_JIS", "\x82", r},
           {"EUC-JP", "\xA4\xA2", "\xE3\x81\x82"},      // あ
           {"EUC-JP", "\x8E\xB1", "\xEF\xBD\xB1"},      // half-width ア
           {"EUC-JP", "\x8F\xB0\xA1", "\xE4\xB8\x82"},  // 丂, JIS X 0212
           {"ISO-2022-JP", "\x1B$B$\"\x1B(Ba",
            "\xE3\x81\x82"
            "a"},                                                    // あa
           {"ISO-2022-JP", "\x1B(J\\", "\xC2\xA5"},                  // ¥
           {"ISO-2022-JP", "\x1B$B\x1B(B", r},                       // two escapes in a row
           {"EUC-KR", "\xB0\xA1", "\xEA\xB0\x80"},                   // 가
           {"GBK", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // 你好
           {"gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
           {"gb18030", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
           {"gb18030", "\x80", "\xE2\x82\xAC"},
           {"gb18030", "\x81\x30\x81", r},
           {"Big5", "\xA4\xA4", "\xE4\xB8\xAD"},      // 中
           {"Big5", "\x88\x62", "\xC3\x8A\xCC\x84"},  // Ê̄
           {"Big5", "\xA4 ", r + " "},
       }) {
    EXPECT_EQ(decode_text(c.bytes, c.encoding), c.text) << c.encoding;
  }
}

}  // namespace
}  // namespace sondrel::text_encoding_test
