// Names as the engine holds them, on every platform: the WTF-8 text of
// Windows names (unpaired surrogates kept, shown as U+FFFD), and the source
// names that the mirror walk of the destination looks up.
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "wtf8.hpp"

#include <string>
#include <vector>

using namespace tessarel_core;

namespace {

std::u16string units(std::initializer_list<char16_t> list) { return std::u16string(list); }

std::string wtf8_of(const std::u16string& text) {
    std::string out;
    detail::append_wtf8(std::u16string_view(text), out);
    return out;
}

std::u16string utf16_of(std::string_view text) {
    std::u16string out;
    detail::append_utf16(text, out);
    return out;
}

}  // namespace

TEST(WindowsNameText, EveryUnitSurvivesTheRoundTrip) {
    struct Case {
        const char* name;
        std::u16string units;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"Photos 2024.jpg", "Photos 2024.jpg"},
        {"two-byte letters", u"Été", "\xC3\x89t\xC3\xA9"},
        {"three-byte sign", u"€", "\xE2\x82\xAC"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"last code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"unpaired high surrogate", units({u'x', 0xD800, u'y'}), "x\xED\xA0\x80y"},
        {"unpaired low surrogate", units({0xDC00}), "\xED\xB0\x80"},
        {"high surrogate at the end", units({u'a', 0xDBFF}), "a\xED\xAF\xBF"},
        {"low before high: two unpaired", units({0xDFFF, 0xD800}), "\xED\xBF\xBF\xED\xA0\x80"},
        {"high before a pair", units({0xD83D, 0xD83D, 0xDE00}), "\xED\xA0\xBD\xF0\x9F\x98\x80"},
        {"last unit before the surrogates", units({0xD7FF}), "\xED\x9F\xBF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wtf8_of(c.units), c.bytes) << c.name;
        EXPECT_EQ(utf16_of(c.bytes), c.units) << c.name;
    }
}

TEST(WindowsNameText, BytesThatSpellNothingBecomeReplacementCharacters) {
    constexpr char16_t R = 0xFFFD;
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string units;
    };
    const Case cases[] = {
        {"byte no sequence begins with",
         "a\xFF"
         "b",
         units({u'a', R, u'b'})},
        {"stray continuation byte", "\x80", units({R})},
        {"sequence cut by the end", "\xC3", units({R})},
        {"three-byte sequence cut after two", "\xE2\x82", units({R})},
        {"sequence cut by an ASCII byte", "\xE2(\xA1", units({R, u'(', R})},
        {"overlong two-byte form", "\xC0\xAF", units({R, R})},
        {"overlong three-byte form", "\xE0\x80\x80", units({R, R, R})},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", units({R, R, R, R})},
    };
    for (const Case& c : cases) EXPECT_EQ(utf16_of(c.bytes), c.units) << c.name;
}

TEST(WindowsNameText, ReadableTextShowsUnpairedSurrogatesAsReplacementCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::string readable;
    };
    const Case cases[] = {
        {"extended form", "\\\\?\\C:\\Photos\\x\xED\xA0\x80y.jpg", "C:\\Photos\\x\xEF\xBF\xBDy.jpg"},
        {"network form", "\\\\?\\UNC\\nas\\p\xED\xB0\x80", "\\\\nas\\p\xEF\xBF\xBD"},
        {"two in a row", "\xED\xBF\xBF\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"valid names unchanged", "C:\\Été\\\xF0\x9F\x98\x80\xE2\x82\xAC", "C:\\Été\\\xF0\x9F\x98\x80\xE2\x82\xAC"},
        {"U+D7FF is no surrogate", "a\xED\x9F\xBF", "a\xED\x9F\xBF"},
        {"a cut sequence is left alone", "a\xED\xA0", "a\xED\xA0"},
    };
    for (const Case& c : cases) EXPECT_EQ(readable_text(c.text), c.readable) << c.name;
}
