/*
 * Checks how INI-like text with sections, escapes, quotes and variables becomes a configuration,
 * and how lookups, edits and saves treat it. Most tests load a string through an in-memory BIO,
 * then query the result with small helpers that turn C pointers into comparable C++ values. The
 * round-trip tests go further: they save a configuration to text, load that text again and compare
 * contents, and some also compare a second save with the first. Table-driven tests run one loop
 * over many inputs. Tests share OpenSSL's error queue and the process environment, so those that
 * inspect errors clear the queue first and those that read variables set them first.
 */
#include "secconf/ossl_ptr.h"
#include "secconf/secconf_text.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <string>
#include <vector>

namespace zub {
namespace {

using test::config_ptr;


// Passing a null configuration makes the loader build a new one, which the returned pointer then
// owns; a failed load gives an empty pointer. A caller interested in the failing line passes
// `line`.
config_ptr load_text(const std::string& text, long* line = nullptr)
{
    // The BIO reads directly from the string's memory without copying it. This works with
    // temporaries too, since loading ends before the caller's full expression does.
    bio_ptr in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    return config_ptr(secconf_text_load_bio(nullptr, in.get(), line));
}

// A failed write is recorded with EXPECT because ASSERT macros need a function returning void; the
// text collected so far is still returned.
std::string dump_text(const secconf_config* conf)
{
    bio_ptr out(BIO_new(BIO_s_mem()));
    EXPECT_EQ(secconf_text_dump_bio(conf, out.get()), 1);
    return test::bio_text(out.get());
}

// Maps a missing value to the marker "<null>", so that tables can tell it from a value that exists
// but is empty.
std::string get(const secconf_config* conf, const char* section, const char* name)
{
    const char* v = secconf_text_get_string(conf, section, name);
    return v == nullptr ? "<null>" : v;
}

// Lists names in stored order, which the replacement test relies on. A missing section gives an
// empty list.
std::vector<std::string> names_of(const secconf_config* conf, const char* section)
{
    std::vector<std::string> names;
    if (const auto* list = secconf_text_get_section(conf, section))
        for (const auto& v : *list)
            names.push_back(v.name);
    return names;
}

TEST(SecconfText, ValuesSurviveWriteAndRead)
{
    // The list holds characters with a meaning in the format: escapes, quotes, comment and
    // variable signs, line ends. "ends in backslash\" matters because an unescaped backslash at
    // the end of a line would join the next line to it. The last entry is far longer than the
    // others, to span many reads.
    const std::vector<std::string> values = {
        "plain",
        "",
        "back\\slash",
        "ends in backslash\\",
        "\\\\",
        "cr\rlf\nbs\btab\tend",
        "dollar $x ${y} $(z)",
        "quotes \" ' ` mixed",
        "hash # not a comment",
        "= equals == and :: colons",
        "[not a header]",
        "high bytes \xc3\xa9\xff",
        std::string(20000, 'A') + "long line, no limit",
    };
    config_ptr conf(secconf_text_new());
    ASSERT_TRUE(conf);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string name = "v" + std::to_string(i);
        // Zero means success here, unlike the dump call, which returns 1 on success.
        ASSERT_EQ(secconf_text_put(conf.get(), "sec", name.c_str(), values[i].c_str()), 0);
    }
    config_ptr back = load_text(dump_text(conf.get()));
    ASSERT_TRUE(back) << ERR_reason_error_string(ERR_peek_last_error());
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string name = "v" + std::to_string(i);
        EXPECT_EQ(get(back.get(), "sec", name.c_str()), values[i]) << name;
    }
}

// The sections, names and values of a configuration, in the reader's order.
using section_contents = std::vector<std::pair<std::string, std::string>>;

// Keeps the stored order, so comparing two results also compares order. A missing section and an
// existing empty one both give an empty list; only a comparison of dumps tells them apart.
section_contents contents_of(const secconf_config* conf, const std::string& section)
{
    section_contents out;
    if (const auto* list = secconf_text_get_section(conf, section.c_str()))
        for (const auto& v : *list)
            out.emplace_back(v.name, v.value);
    return out;
}

// Random configurations of the kind the reader can produce go through write and read
// unchanged. Section names and values take any byte; value names are runs of name characters
// and escape pairs, which the reader keeps as they stand.
TEST(SecconfText, RandomConfigurationsSurviveWriteAndRead)
{
    // The fixed seed repeats the same sequence on every run, so a failing round can be reproduced
    // with the same standard library.
    std::mt19937 random(20240613);
    // Returns an index from 0 to n - 1. n must be at least 1, because n - 1 would wrap around for
    // zero.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const std::string name_chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_!%&*+,-./;?^|~@";
    // One draw in three comes from this set, so characters that need quoting or escaping turn up
    // far more often than among evenly drawn bytes.
    const std::string awkward = " \t\r\n\b\\$\"'`#=:[]{}()<>";
    auto any_byte = [&]() -> char {
        if (pick(3) == 0)
            return awkward[pick(awkward.size())];
        // The range is 1 to 255. A zero byte is left out because the strings are passed on as C
        // strings and would be cut there.
        return static_cast<char>(1 + pick(255));
    };
    auto text_of = [&](std::size_t max_length) {
        std::string s;
        for (std::size_t n = pick(max_length + 1); n > 0; --n)
            s += any_byte();
        // Blanks at either end are added on purpose, since the reader trims them from unquoted
        // text. The result can therefore be up to six characters longer than max_length.
        if (pick(4) == 0)
            s = std::string(1 + pick(3), ' ') + s;
        if (pick(4) == 0)
            s += std::string(1 + pick(3), ' ');
        return s;
    };
    // Builds up to eleven units, each a plain name character or a backslash with one byte. The
    // name may be empty. A colon can appear only behind a backslash, so no name contains a bare
    // "::" that would be read as a section prefix.
    auto value_name = [&]() {
        std::string s;
        for (std::size_t n = pick(12); n > 0; --n) {
            if (pick(4) != 0) {
                s += name_chars[pick(name_chars.size())];
                continue;
            }
            char c;
            // Line ends are drawn again: a backslash before one would continue the line instead of
            // forming an escape pair in the name.
            do
                c = any_byte();
            while (c == '\n' || c == '\r');
            s += '\\';
            s += c;
        }
        return s;
    };

    for (int round = 0; round < 200; ++round) {
        config_ptr conf(secconf_text_new());
        std::vector<std::string> sections = {"default"};
        // Loading creates "default" even when the text has no such section, while a new
        // configuration starts without it. Storing a value there first keeps the second dump from
        // gaining a section that the first one lacks.
        ASSERT_EQ(secconf_text_put(conf.get(), "default", "first", text_of(8).c_str()), 0);
        for (std::size_t n = pick(5); n > 0; --n)
            sections.push_back(text_of(10));
        for (std::size_t n = 1 + pick(20); n > 0; --n) {
            // Some listed sections may never be picked. They exist on neither side and compare as
            // empty. Repeated names simply replace the earlier value in the configuration being
            // saved.
            const std::string& section = sections[pick(sections.size())];
            // About one value in twenty may reach thousands of bytes, so long lines also meet
            // random escapes.
            const std::string value = pick(20) == 0 ? text_of(6000) : text_of(40);
            ASSERT_EQ(secconf_text_put(conf.get(), section.c_str(), value_name().c_str(), value.c_str()), 0);
        }
        const std::string saved = dump_text(conf.get());
        config_ptr back = load_text(saved);
        ASSERT_TRUE(back) << "round " << round << ": " << ERR_reason_error_string(ERR_peek_last_error())
                          << "\n" << saved;
        for (const std::string& section : sections)
            ASSERT_EQ(contents_of(back.get(), section), contents_of(conf.get(), section))
                << "round " << round << ", section [" << section << "]\n" << saved;
        // Comparing the dumps also covers the order of sections and any section not listed in
        // `sections`, which the loop above cannot see.
        ASSERT_EQ(dump_text(back.get()), saved) << "round " << round;
    }
}

// One input text and a single lookup to make in it, shared by the save test and the format test.
struct parse_case {
    const char* what;
    const char* text;
    const char* section;
    const char* name;
    const char* expected; // "<null>" when the value must not exist
};

// What the reader accepted comes back unchanged after a save: section names that needed
// escapes in their header, and values with blanks at their ends.
TEST(SecconfText, AcceptedTextComesBackAfterASave)
{
    const parse_case cases[] = {
        {"escaped = in a section name", "[sA\\=]\nk=v\n", "sA=", "k", "v"},
        {"blank, $ and # in a section name", "[ a\\ b\\$c\\#d ]\nk=v\n", "a b$c#d", "k", "v"},
        {"blanks at section name ends, quote, brackets",
         "[ \\ lead\\\"q\\[x\\]\\  ]\nk=v\n", " lead\"q[x] ", "k", "v"},
        {"control characters in a section name", "[ \\tt\\nn\\rr ]\nk=v\n", "\tt\nn\rr", "k", "v"},
        {"high bytes in a section name", "[ caf\\\xc3\\\xa9 ]\nk=v\n", "caf\xc3\xa9", "k", "v"},
        {"blanks at both value ends", "k=\"  both ends  \"\n", "default", "k", "  both ends  "},
        {"value of one blank", "k=' '\n", "default", "k", " "},
        {"quoted blanks around escapes", "k=\" \"inner\\t tab\" \"\n", "default", "k", " inner\t tab "},
        {"escapes kept in a value name", "n\\=ame\\ x=v\n", "default", "n\\=ame\\ x", "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config_ptr read = load_text(c.text);
        ASSERT_TRUE(read) << ERR_reason_error_string(ERR_peek_last_error());
        // Checking the first read separately matters: if it were wrong, the two configurations
        // could still agree with each other.
        ASSERT_EQ(get(read.get(), c.section, c.name), c.expected);
        const std::string saved = dump_text(read.get());
        config_ptr again = load_text(saved);
        ASSERT_TRUE(again) << saved;
        EXPECT_EQ(contents_of(again.get(), c.section), contents_of(read.get(), c.section)) << saved;
        EXPECT_EQ(dump_text(again.get()), saved);
    }
}

TEST(SecconfText, ReaderFollowsTheFormat)
{
    ::setenv("ZUB_TEXT_TEST_VAR", "from-env", 1);
    // Variables are expanded while loading, so the environment variable has to be set before the
    // loop. For backslashes, `a=one\` joins the next line, giving "onetwo", whereas `a=one\\` is
    // an escaped backslash that ends the line, so "b=2" after it is a separate value.
    const parse_case cases[] = {
        {"value before any header is in default", "a=1\n", "default", "a", "1"},
        {"header opens a section", "[ s ]\na=1\n", "s", "a", "1"},
        {"header without blanks", "[s]\na=1\n", "s", "a", "1"},
        {"text after the bracket is ignored", "[ s ] trailing words\na=1\n", "s", "a", "1"},
        {"blanks around name and value", "  a  =   x y  \n", "default", "a", "x y"},
        {"empty value", "a=\n", "default", "a", ""},
        {"empty name", "=v\n", "default", "", "v"},
        {"comment cut", "a=x # note\n", "default", "a", "x"},
        {"comment line", "# a=1\n", "default", "a", "<null>"},
        {"hash inside quotes", "a=\"x # y\"\n", "default", "a", "x # y"},
        {"escaped hash", "a=x \\# y\n", "default", "a", "x # y"},
        {"quotes dropped, content literal", "a='$x \"q\"'\n", "default", "a", "$x \"q\""},
        {"backslash inside quotes", "a=\"x\\\"y\"\n", "default", "a", "x\"y"},
        {"unclosed quote runs to end", "a='abc\n", "default", "a", "abc"},
        {"escapes", "a=\\r\\n\\b\\t\\q\n", "default", "a", "\r\n\b\tq"},
        {"trailing backslash escapes nothing", "a=x\\\\\n", "default", "a", "x\\"},
        {"continuation joins directly", "a=one\\\ntwo\n", "default", "a", "onetwo"},
        {"escaped backslash does not continue", "a=one\\\\\nb=2\n", "default", "b", "2"},
        {"CR LF line ends", "a=1\r\n[ s ]\r\nb=2\r\r\n", "s", "b", "2"},
        {"last line without line end is ignored", "a=1\nb=2", "default", "b", "<null>"},
        {"later value replaces earlier", "a=1\na=2\n", "default", "a", "2"},
        {"section prefix stores elsewhere", "[ s ]\nt::a=1\nb=2\n", "t", "a", "1"},
        {"section prefix keeps current section", "[ s ]\nt::a=1\nb=2\n", "s", "b", "2"},
        {"variable", "x=5\ny=a$x\n", "default", "y", "a5"},
        {"variable in braces", "x=5\ny=${x}b\n", "default", "y", "5b"},
        {"variable in parentheses", "x=5\ny=$(x)b\n", "default", "y", "5b"},
        {"variable of another section", "[ s ]\nx=7\n[ t ]\ny=${s::x}\n", "t", "y", "7"},
        {"variable falls back to default", "x=5\n[ t ]\ny=$x\n", "t", "y", "5"},
        {"variable from ENV", "y=$ENV::ZUB_TEXT_TEST_VAR\n", "default", "y", "from-env"},
        {"escaped dollar", "y=\\$x\n", "default", "y", "$x"},
        {"name characters", "a.b-c/d@e!f%g&h*i+j,k;l?m^n|o~p=1\n", "default",
         "a.b-c/d@e!f%g&h*i+j,k;l?m^n|o~p", "1"},
        {"escaped character joins the name", "a\\ b=1\n", "default", "a\\ b", "1"},
        {"high bytes are plain", "a=\xe4\xf6\n", "default", "a", "\xe4\xf6"},
        {"section name is processed", "[ s\\tx ]\na=1\n", "s\tx", "a", "1"},
    };
    for (const auto& c : cases) {
        config_ptr conf = load_text(c.text);
        ASSERT_TRUE(conf) << c.what;
        EXPECT_EQ(get(conf.get(), c.section, c.name), c.expected) << c.what;
    }
}

// `reason` is compared with the reason part of the OpenSSL error code, and `line` is the 1-based
// line number reported by the loader.
struct error_case {
    const char* what;
    const char* text;
    int reason;
    long line;
};

TEST(SecconfText, SyntaxErrorsFailWithTheirReason)
{
    const error_case cases[] = {
        {"header without bracket", "a=1\n[ s\n", SECCONF_R_MISSING_CLOSE_SQUARE_BRACKET, 2},
        {"two words in header", "[ s t ]\n", SECCONF_R_MISSING_CLOSE_SQUARE_BRACKET, 1},
        {"two words before equal", "a b=1\n", SECCONF_R_MISSING_EQUAL_SIGN, 1},
        {"no equal sign", "\n\nword\n", SECCONF_R_MISSING_EQUAL_SIGN, 3},
        {"single colon", "a:b=1\n", SECCONF_R_MISSING_EQUAL_SIGN, 1},
        {"unclosed brace", "x=1\ny=${x\n", SECCONF_R_NO_CLOSE_BRACE, 2},
        {"mismatched bracket", "x=1\ny=$(x}\n", SECCONF_R_NO_CLOSE_BRACE, 2},
        {"unknown variable", "y=$nothing\n", SECCONF_R_VARIABLE_HAS_NO_VALUE, 1},
        {"unknown section of variable", "x=1\ny=${s::nope}z\n", SECCONF_R_VARIABLE_HAS_NO_VALUE, 2},
        {"error after continuation", "a=1\\\n2\nb c\n", SECCONF_R_MISSING_EQUAL_SIGN, 3},
    };
    for (const auto& c : cases) {
        ERR_clear_error();
        // Starts at -1, which is no valid line number, so a loader that never sets it fails the
        // comparison.
        long line = -1;
        config_ptr conf = load_text(c.text, &line);
        EXPECT_FALSE(conf) << c.what;
        // Peeking leaves the entry in the queue; the clear at the start of each pass keeps one
        // case's error from being taken for the next one's.
        unsigned long err = ERR_peek_last_error();
        EXPECT_EQ(ERR_GET_LIB(err), ERR_LIB_CONF) << c.what;
        EXPECT_EQ(ERR_GET_REASON(err), c.reason) << c.what;
        EXPECT_EQ(line, c.line) << c.what;
    }
    ERR_clear_error();
}

TEST(SecconfText, ErrorTextsAreRegistered)
{
    ERR_clear_error();
    EXPECT_FALSE(load_text("a b\n"));
    // ERR_reason_error_string returns null for a code whose text is not loaded, and EXPECT_STREQ
    // reports that as a mismatch.
    EXPECT_STREQ(ERR_reason_error_string(ERR_peek_last_error()), "missing equal sign");
    ERR_clear_error();
}

TEST(SecconfText, FailedReadIntoGivenConfigurationKeepsEarlierValues)
{
    config_ptr conf(secconf_text_new());
    std::string text = "a=1\nbad line\nb=2\n";
    bio_ptr in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    // On failure the caller still owns the configuration it passed in. The line before the bad one
    // has been stored, and reading stops there, so "b" never arrives.
    EXPECT_EQ(secconf_text_load_bio(conf.get(), in.get(), nullptr), nullptr);
    EXPECT_EQ(get(conf.get(), nullptr, "a"), "1");
    EXPECT_EQ(get(conf.get(), nullptr, "b"), "<null>");
    ERR_clear_error();
}

TEST(SecconfText, LookupFallsBackToDefaultAndEnvironment)
{
    ::setenv("ZUB_TEXT_TEST_ONLY_ENV", "env-value", 1);
    // "shared" exists only in "default" and "own" only in "s", which shows the direction of the
    // fallback. The environment variable has a different value in "default", so the result reveals
    // which source was used.
    config_ptr conf = load_text("shared=d\nZUB_TEXT_TEST_ONLY_ENV=in-default\n[ s ]\nown=s\n");
    ASSERT_TRUE(conf);
    EXPECT_EQ(get(conf.get(), "s", "own"), "s");
    EXPECT_EQ(get(conf.get(), "s", "shared"), "d");
    EXPECT_EQ(get(conf.get(), "missing", "shared"), "d");
    // A null section means "default" alone; values in other sections are not searched.
    EXPECT_EQ(get(conf.get(), nullptr, "own"), "<null>");
    EXPECT_EQ(get(conf.get(), "s", nullptr), "<null>");
    // "ENV" consults the environment before "default"; other sections do not.
    EXPECT_EQ(get(conf.get(), "ENV", "ZUB_TEXT_TEST_ONLY_ENV"), "env-value");
    EXPECT_EQ(get(conf.get(), "s", "ZUB_TEXT_TEST_ONLY_ENV"), "in-default");
    // Without a configuration the lookup goes straight to the environment, whatever section is
    // given.
    EXPECT_EQ(get(nullptr, "s", "ZUB_TEXT_TEST_ONLY_ENV"), "env-value");
}

TEST(SecconfText, NumbersTakeTheLeadingDigits)
{
    config_ptr conf = load_text(
        "plain=42\nneg=-5\nsuffix=12abc\ntext=abc\nempty=\nbig=4294967297\n[ s ]\nlocal=7\n");
    ASSERT_TRUE(conf);
    // A minus sign is not a digit, so "-5" gives 0, the same result as text, an empty value or an
    // absent one. 4294967297 is 2^32 + 1 and wraps to 1. "plain" asked for in "s" is found through
    // the fallback to "default".
    const struct {
        const char* section;
        const char* name;
        int expected;
    } cases[] = {
        {"default", "plain", 42}, {"default", "neg", 0},   {"default", "suffix", 12},
        {"default", "text", 0},   {"default", "empty", 0}, {"default", "absent", 0},
        {"s", "local", 7},        {"s", "plain", 42},      {"default", "big", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secconf_text_get_number(conf.get(), c.section, c.name), c.expected) << c.name;
}

TEST(SecconfText, PutReplacesAndMovesToTheEnd)
{
    config_ptr conf(secconf_text_new());
    ASSERT_EQ(secconf_text_put(conf.get(), "s", "a", "1"), 0);
    ASSERT_EQ(secconf_text_put(conf.get(), "s", "b", "2"), 0);
    ASSERT_EQ(secconf_text_put(conf.get(), "s", "c", "3"), 0);
    // Replacing drops the old entry and appends the new one, so the order a, b, c becomes b, c, a.
    // The dump below follows that order.
    ASSERT_EQ(secconf_text_put(conf.get(), "s", "a", "4"), 0);
    EXPECT_EQ(names_of(conf.get(), "s"), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(dump_text(conf.get()), "[ s ]\nb=2\nc=3\na=4\n\n");
    EXPECT_STREQ(secconf_text_section_name(conf.get(), "s"), "s");
    EXPECT_EQ(secconf_text_section_name(conf.get(), "t"), nullptr);

    // Null arguments are refused with 1, and the stored value "4" stays as it was.
    EXPECT_EQ(secconf_text_put(nullptr, "s", "a", "1"), 1);
    EXPECT_EQ(secconf_text_put(conf.get(), "s", nullptr, "1"), 1);
    EXPECT_EQ(secconf_text_put(conf.get(), "s", "a", nullptr), 1);
    EXPECT_EQ(get(conf.get(), "s", "a"), "4");
}

TEST(SecconfText, DeleteRemovesValuesAndEmptySections)
{
    config_ptr conf = load_text("[ s ]\na=1\nb=2\n[ t ]\nc=3\n[ ENV ]\nd=4\n");
    ASSERT_TRUE(conf);
    const struct {
        const char* section;
        const char* name;
        int result;
    } steps[] = {
        {"s", "a", 0},        {"s", "a", 1}, // already gone
        {"missing", "a", 1},  {"ENV", "d", 1}, {"ENV", nullptr, 1},
        {nullptr, "a", 1},    {"s", "b", 0},  // last value: section goes too
        {"s", nullptr, 1},    {"t", nullptr, 0},
    };
    for (const auto& s : steps)
        EXPECT_EQ(secconf_text_delete(conf.get(), s.section, s.name), s.result)
            << (s.section ? s.section : "null") << "/" << (s.name ? s.name : "null");
    EXPECT_EQ(secconf_text_get_section(conf.get(), "s"), nullptr);
    EXPECT_EQ(secconf_text_get_section(conf.get(), "t"), nullptr);
    EXPECT_EQ(get(conf.get(), "ENV", "d"), "4");
    EXPECT_EQ(secconf_text_delete(nullptr, "s", nullptr), 1);
}

TEST(SecconfText, WriterFormatAndEmptySections)
{
    // The stored value is `a$b\`, and the writer has to escape both the dollar and the backslash
    // again. Searching for fragments leaves the order of the sections open. "default" shows up
    // although the text never names it.
    config_ptr conf = load_text("[ empty ]\n[ s ]\nx=a\\$b\\\\\n");
    ASSERT_TRUE(conf);
    std::string text = dump_text(conf.get());
    EXPECT_NE(text.find("[ empty ]\n\n"), std::string::npos);
    EXPECT_NE(text.find("[ s ]\nx=a\\$b\\\\\n\n"), std::string::npos);
    EXPECT_NE(text.find("[ default ]\n\n"), std::string::npos);
}

TEST(SecconfText, LongLinesAcrossReadPieces)
{
    // Values longer than one read piece, with a continuation exactly at a piece border.
    std::string first(5117, 'x');
    // "a=", 5117 characters and the backslash make 5120 bytes, so the line end is the first byte
    // after them. The reader must carry the pending backslash over to the next piece to recognise
    // the continuation.
    std::string text = "a=" + first + "\\\n" + std::string(6000, 'y') + "\n";
    config_ptr conf = load_text(text);
    ASSERT_TRUE(conf);
    EXPECT_EQ(get(conf.get(), nullptr, "a"), first + std::string(6000, 'y'));
}

} // namespace
} // namespace zub
