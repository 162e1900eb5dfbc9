// Names as the engine holds them, on every platform: the WTF-8 text of
// Windows names (unpaired surrogates kept, shown as U+FFFD), and the source
// names that the mirror walk of the destination looks up.
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "source_name_set.hpp"
#include "wtf8.hpp"

#include <string>
#include <vector>

using namespace tessarel_core;

namespace {

// Builds a UTF-16 string from raw units, because a u"" literal cannot spell a lone surrogate such
// as 0xD800.
std::u16string units(std::initializer_list<char16_t> list) { return std::u16string(list); }

// Starts from an empty string, so the result is exactly what append_wtf8 writes for this text and
// nothing else.
std::string wtf8_of(const std::u16string& text) {
    std::string out;
    detail::append_wtf8(std::u16string_view(text), out);
    return out;
}

// Same as wtf8_of the other way: the result holds only the units that append_utf16 decodes from
// these bytes.
std::u16string utf16_of(std::string_view text) {
    std::u16string out;
    detail::append_utf16(text, out);
    return out;
}

}  // namespace

// Each case is checked in both directions, so a name read from Windows, held as WTF-8 and turned
// back into UTF-16 keeps every unit, unpaired surrogates included; the empty case shows that no
// text gives no bytes either way.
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
    // The case name is streamed into each failure, so a failing pair is reported by what it tests.
    for (const Case& c : cases) {
        EXPECT_EQ(wtf8_of(c.units), c.bytes) << c.name;
        EXPECT_EQ(utf16_of(c.bytes), c.units) << c.name;
    }
}

// Bytes that spell no code point each become one U+FFFD, except a valid start cut short, which
// becomes one: a two-byte cut of a three-byte sequence gives one R, while a three-byte overlong
// form gives three.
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
    // Only utf16_of is checked here, since such bytes cannot come out of wtf8_of and have no round
    // trip.
    for (const Case& c : cases) EXPECT_EQ(utf16_of(c.bytes), c.units) << c.name;
}

// readable_text drops the extended prefix, turns the network prefix into a leading pair of
// backslashes and shows each three-byte unpaired surrogate as U+FFFD, while a cut sequence is
// passed through untouched rather than replaced.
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

// The mirror walk lists a destination file for deletion when the source's
// record of its folder lacks the name. Two source folders of one key (names
// that differ only in letter case, in a case-sensitive Windows folder) must
// both count: losing one's names would delete copies of files the source has.
TEST(SourceNames, FoldersOfOneKeyKeepTheNamesOfBoth) {
    using Coverage = detail::SourceNameSet::Coverage;
    // The steps are replayed in order, as the walk of the source would make these calls.
    struct Step {
        char op;  // 'b': begin_folder, 'a': add, 'u': mark_unlisted
        const char* text;
    };
    // Each case looks up one key after its steps and checks the coverage given, then names that
    // must and must not be found for that key.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* key;
        Coverage coverage;
        // Empty lists are used where the coverage is unlisted or absent, since no names are then
        // checked.
        std::vector<const char*> present, absent;
    };
    const std::vector<Case> cases = {
        {"second folder of a key",
         {{'b', "photos"}, {'a', "a.jpg"}, {'b', "photos"}, {'a', "b.jpg"}},
         "photos",
         Coverage::listed,
         {"a.jpg", "b.jpg"},
         {"c.jpg"}},
        {"three folders, a name in two",
         {{'b', "photos"},
          {'a', "a.jpg"},
          {'b', "photos"},
          {'a', "b.jpg"},
          {'a', "a.jpg"},
          {'b', "photos"},
          {'a', "c.jpg"}},
         "photos",
         Coverage::listed,
         {"a.jpg", "b.jpg", "c.jpg"},
         {"d.jpg"}},
        {"a folder between the two",
         {{'b', "photos"}, {'a', "a.jpg"}, {'b', "docs"}, {'a', "d.txt"}, {'b', "photos"}, {'a', "b.jpg"}},
         "photos",
         Coverage::listed,
         {"a.jpg", "b.jpg"},
         {"d.txt"}},
        {"the folder between keeps its own",
         {{'b', "photos"}, {'a', "a.jpg"}, {'b', "docs"}, {'a', "d.txt"}, {'b', "photos"}, {'a', "b.jpg"}},
         "docs",
         Coverage::listed,
         {"d.txt"},
         {"a.jpg", "b.jpg"}},
        {"first folder empty",
         {{'b', "photos"}, {'b', "photos"}, {'a', "b.jpg"}},
         "photos",
         Coverage::listed,
         {"b.jpg"},
         {}},
        {"second folder empty",
         {{'b', "photos"}, {'a', "a.jpg"}, {'b', "photos"}},
         "photos",
         Coverage::listed,
         {"a.jpg"},
         {}},
        // What one of them holds is unknown: nothing of the key may go.
        {"listed, then a twin unlisted",
         {{'b', "photos"}, {'a', "a.jpg"}, {'u', "photos"}},
         "photos",
         Coverage::unlisted,
         {},
         {}},
        {"unlisted, then a twin listed",
         {{'u', "photos"}, {'b', "photos"}, {'a', "a.jpg"}},
         "photos",
         Coverage::unlisted,
         {},
         {}},
        {"a key never met", {{'b', "photos"}, {'a', "a.jpg"}}, "docs", Coverage::absent, {}, {}},
    };
    // A fresh set per case, so no names carry over from one case to the next.
    for (const Case& c : cases) {
        detail::SourceNameSet set;
        for (const Step& step : c.steps) {
            if (step.op == 'b') set.begin_folder(step.text);
            if (step.op == 'a') set.add(step.text);
            if (step.op == 'u') set.mark_unlisted(step.text);
        }
        // Filled by lookup with the names recorded for the key; its contents are checked only
        // through contains.
        detail::FolderNames names;
        EXPECT_EQ(set.lookup(c.key, names), c.coverage) << c.name;
        for (const char* name : c.present) EXPECT_TRUE(names.contains(name)) << c.name << ": " << name;
        for (const char* name : c.absent) EXPECT_FALSE(names.contains(name)) << c.name << ": " << name;
    }
}

// The two photos folders hold 2500 names each of 302 to 305 characters, about 1.5 MB together, so
// they cannot share one 1 MiB block.
TEST(SourceNames, FoldersOfOneKeyAcrossStorageBlocks) {
    // Enough long names to fill more than one of the set's storage blocks
    // (1 MiB), the folders of one key on either side of the boundary.
    const auto name_of = [](char folder, int i) {
        return std::string(1, folder) + std::string(300, '_') + std::to_string(i);
    };
    detail::SourceNameSet set;
    set.begin_folder("photos");
    for (int i = 0; i < 2500; ++i) set.add(name_of('a', i));
    set.begin_folder("docs");
    for (int i = 0; i < 10; ++i) set.add(name_of('d', i));
    set.begin_folder("photos");
    for (int i = 0; i < 2500; ++i) set.add(name_of('b', i));
    // Guards the point of the test: if the set stayed within one block the lookups below would
    // pass without crossing any boundary.
    ASSERT_GT(set.memory_bytes(), std::size_t{1} << 20);

    detail::FolderNames names;
    // One lookup must gather the names of both photos folders, although the docs folder was begun
    // between them.
    ASSERT_EQ(set.lookup("photos", names), detail::SourceNameSet::Coverage::listed);
    for (int i = 0; i < 2500; ++i) {
        ASSERT_TRUE(names.contains(name_of('a', i))) << i;
        ASSERT_TRUE(names.contains(name_of('b', i))) << i;
    }
    // The docs names must not leak into the photos key.
    EXPECT_FALSE(names.contains(name_of('d', 0)));
    // The same names object is reused; the next check that an a-name is absent shows lookup
    // replaces what it held instead of adding to it.
    ASSERT_EQ(set.lookup("docs", names), detail::SourceNameSet::Coverage::listed);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(names.contains(name_of('d', i))) << i;
    EXPECT_FALSE(names.contains(name_of('a', 0)));
}
