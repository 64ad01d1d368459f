/*
 * Turns configuration text into sections of ordered values in memory, answers lookups on them, and
 * writes them back as text. On reading, load joins pieces and continued lines into one logical
 * line, clear_comment cuts it, parse_line splits it, expand_value resolves quotes, escapes and
 * variables, and store_in files the result. Stored values are thus final texts, and the dump
 * escapes them so that a later read yields the same ones. The reader and secconf_text_put share
 * store_in, so replacement and ordering work alike for both. Exceptions for lack of memory are
 * caught in the public functions that do lookups, changes, loads or dumps and become their failure
 * results.
 */
#include "secconf/secconf_text.h"

#include <openssl/err.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

namespace zub {

struct secconf_config {
    // The list keeps the order and owns the texts; by_name finds an entry by name through an
    // iterator into that list. Both must change together: an entry erased from the list alone
    // would leave a dangling iterator behind. A name occurs once per section.
    struct section {
        std::string name;
        secconf_value_list values;
        std::unordered_map<std::string, secconf_value_list::iterator> by_name;
    };
    // Map nodes do not move, so references to a section stay valid while others are added or
    // erased. The map's order is also the order in which the dump writes sections.
    std::map<std::string, section> sections;
};

namespace {

constexpr const char* default_section = "default";
constexpr const char* env_section = "ENV";
constexpr int read_piece = 5118;

// Function texts of the module, shown in the error queue's records.
constexpr const char* fn_load = "CONF_load";
constexpr const char* fn_put = "PUT_STRING";
constexpr const char* fn_copy = "STR_COPY";

// Not const because ERR_load_strings takes a writable table, and static because the library keeps
// pointers into it. The zero entry ends the table.
ERR_STRING_DATA reason_texts[] = {
    {ERR_PACK(ERR_LIB_CONF, 0, SECCONF_R_MISSING_CLOSE_SQUARE_BRACKET), "missing close square bracket"},
    {ERR_PACK(ERR_LIB_CONF, 0, SECCONF_R_MISSING_EQUAL_SIGN), "missing equal sign"},
    {ERR_PACK(ERR_LIB_CONF, 0, SECCONF_R_NO_CLOSE_BRACE), "no close brace"},
    {ERR_PACK(ERR_LIB_CONF, 0, SECCONF_R_UNABLE_TO_CREATE_NEW_SECTION), "unable to create new section"},
    {ERR_PACK(ERR_LIB_CONF, 0, SECCONF_R_VARIABLE_HAS_NO_VALUE), "variable has no value"},
    {0, nullptr},
};

void load_error_texts()
{
    static std::once_flag once;
    std::call_once(once, [] { ERR_load_strings(ERR_LIB_CONF, reason_texts); });
}

void raise(const char* function, int reason)
{
    // The texts are registered first so that the record can be shown with its reason. ERR_new
    // opens the record that the next two calls fill in, so it has to come before them.
    load_error_texts();
    ERR_new();
    ERR_set_debug(__FILE__, __LINE__, function);
    ERR_set_error(ERR_LIB_CONF, reason, nullptr);
}

// Character classes of the text; bytes from 0x80 up have none.
bool in_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_comment(char c) { return c == '#'; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool is_escape(char c) { return c == '\\'; }
bool is_alnum(char c)
{
    return in_ascii(c) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
}
bool is_name(char c)
{
    // strchr also finds the terminating NUL of its list, so without the test for it a NUL would
    // count as a name character and skip_name would run past the end of the text. The colon is not
    // in the list, which is what makes a run stop at "::".
    return is_alnum(c) || (c != '\0' && std::strchr("_!%&*+,-./;?^|~@", c) != nullptr);
}
bool is_var_name(char c) { return is_alnum(c) || c == '_'; }

const char* skip_blanks(const char* p)
{
    while (is_blank(*p))
        ++p;
    return p;
}

// A run of name characters; a backslash takes the character after it into the run.
const char* skip_name(const char* p)
{
    for (;;) {
        // A backslash that is the last character ends the run, since stepping over two characters
        // would skip the terminating NUL.
        if (is_escape(*p) && p[1] != '\0')
            p += 2;
        else if (is_name(*p))
            ++p;
        else
            return p;
    }
}

const char* skip_var_name(const char* p)
{
    while (is_var_name(*p))
        ++p;
    return p;
}

// Cuts the line at its comment: the first # outside a quoted stretch and not escaped.
void clear_comment(std::string& line)
{
    for (std::size_t i = 0; i < line.size() && line[i] != '\0'; ++i) {
        char c = line[i];
        if (is_comment(c)) {
            line.resize(i);
            return;
        }
        if (is_escape(c)) {
            // Stepping over the escaped character keeps it from being taken for a comment or a
            // quote: "a=x\#y # z" is cut to "a=x\#y ".
            if (i + 1 < line.size())
                ++i;
        } else if (is_quote(c)) {
            std::size_t j = i + 1;
            while (j < line.size() && line[j] != '\0' && line[j] != c) {
                if (is_escape(line[j]) && j + 1 < line.size())
                    ++j;
                ++j;
            }
            // A quote that is never closed covers the rest of the line, so a # after it stays part
            // of the text.
            if (j >= line.size() || line[j] == '\0')
                return;
            i = j;
        }
    }
}

secconf_config::section* find_section(const secconf_config* conf, const std::string& name)
{
    auto it = conf->sections.find(name);
    if (it == conf->sections.end())
        return nullptr;
    return const_cast<secconf_config::section*>(&it->second);
}

secconf_config::section& make_section(secconf_config* conf, const std::string& name)
{
    // An existing section is returned untouched, so a header that appears twice in the text goes
    // on filling the same section.
    auto [it, inserted] = conf->sections.try_emplace(name);
    if (inserted)
        it->second.name = name;
    return it->second;
}

const secconf_value* find_value(const secconf_config* conf, const std::string& section,
                                const std::string& name)
{
    const auto* s = find_section(conf, section);
    if (s == nullptr)
        return nullptr;
    auto it = s->by_name.find(name);
    return it == s->by_name.end() ? nullptr : &*it->second;
}

// Appends the value to its section, replacing one of the same name. Either completes or,
// when memory runs out (an exception), leaves the section as it was.
void store(secconf_config::section& s, const std::string& name, std::string value)
{
    // The entry is built in a list of its own, so the allocations that can fail come before the
    // section's list changes. The final splice only relinks the node: it allocates nothing, and
    // the iterator already placed in by_name stays valid.
    secconf_value_list fresh;
    fresh.push_back(secconf_value{s.name, name, std::move(value)});
    auto entry = fresh.begin();
    auto old = s.by_name.find(name);
    if (old != s.by_name.end()) {
        auto replaced = old->second;
        // The index is pointed at the new entry before the old one is erased, so it never refers
        // to a freed node.
        old->second = entry;
        s.values.erase(replaced);
    } else {
        s.by_name.emplace(name, entry);
    }
    s.values.splice(s.values.end(), fresh);
}

// Stores into the named section, created when missing; a section created for a value that
// could not be stored goes again.
void store_in(secconf_config* conf, const std::string& section, const std::string& name,
              std::string value)
{
    // Has to be asked before make_section, which creates the section and would make the answer
    // always true.
    bool existed = conf->sections.count(section) != 0;
    auto& s = make_section(conf, section);
    try {
        store(s, name, std::move(value));
    } catch (...) {
        if (!existed)
            conf->sections.erase(section);
        throw;
    }
}

// Value processing: quotes, escapes and variable references. `section` is where variables
// are looked up first. Returns nothing on an error (raised on the queue).
std::optional<std::string> expand_value(const secconf_config* conf, const std::string& section,
                                        const char* from)
{
    // One pass from left to right. A variable's text is appended as it is and not scanned again,
    // so a $ inside it stays a $. A variable must already be stored when the line using it is
    // read: after "dir=/a", the value "$dir/b" gives "/a/b", because the name run stops at the
    // slash.
    std::string out;
    const char* p = from;
    while (*p != '\0') {
        char c = *p;
        if (is_quote(c)) {
            ++p;
            while (*p != '\0' && *p != c) {
                // Within quotes a backslash only protects the next character: \n gives the letter
                // n here, but a line feed outside quotes. A missing closing quote is no error; the
                // quoted part then runs to the end.
                if (is_escape(*p) && p[1] != '\0')
                    ++p;
                out += *p++;
            }
            if (*p == c)
                ++p;
        } else if (is_escape(c)) {
            ++p;
            switch (*p) {
            // A backslash with nothing after it is dropped; p already stands on the NUL, so the
            // loop ends.
            case '\0': continue;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            default: out += *p; break;
            }
            ++p;
        } else if (c == '$') {
            ++p;
            char close = '\0';
            if (*p == '{')
                close = '}';
            else if (*p == '(')
                close = ')';
            if (close != '\0')
                ++p;
            const char* start = p;
            const char* end = skip_var_name(p);
            std::string var_section = section;
            // With "${sec::var}" the first run "sec" becomes the section and the second, "var",
            // the name. A single colon is not a separator: "$a:b" is the value of a followed by
            // ":b".
            if (end[0] == ':' && end[1] == ':') {
                var_section.assign(start, end);
                start = end + 2;
                end = skip_var_name(start);
            }
            std::string var_name(start, end);
            p = end;
            if (close != '\0') {
                if (*p != close) {
                    raise(fn_copy, SECCONF_R_NO_CLOSE_BRACE);
                    return std::nullopt;
                }
                ++p;
            }
            const char* v = secconf_text_get_string(conf, var_section.c_str(), var_name.c_str());
            // An unknown variable fails the line and with it the whole load, after the fall-backs
            // of secconf_text_get_string have been tried.
            if (v == nullptr) {
                raise(fn_copy, SECCONF_R_VARIABLE_HAS_NO_VALUE);
                return std::nullopt;
            }
            out += v;
        } else {
            out += c;
            ++p;
        }
    }
    return out;
}

// Handles one logical line (comment already removed). `current` is the section that value
// lines store into. Returns false on a syntax error.
bool parse_line(secconf_config* conf, std::string& current, const std::string& line)
{
    const char* p = skip_blanks(line.c_str());
    if (*p == '\0')
        return true;

    if (*p == '[') {
        const char* start = skip_blanks(p + 1);
        const char* end = skip_name(start);
        const char* q = skip_blanks(end);
        if (*q != ']') {
            raise(fn_load, SECCONF_R_MISSING_CLOSE_SQUARE_BRACKET);
            return false;
        }
        auto name = expand_value(conf, default_section, std::string(start, end).c_str());
        if (!name)
            return false;
        make_section(conf, *name);
        current = *name;
        return true;
    }

    const char* start = p;
    const char* end = skip_name(start);
    // A copy, so that a "section::name" prefix redirects this one value and leaves the current
    // section for the following lines.
    std::string section = current;
    if (end[0] == ':' && end[1] == ':') {
        section.assign(start, end);
        start = end + 2;
        end = skip_name(start);
    }
    std::string name(start, end);
    p = skip_blanks(end);
    if (*p != '=') {
        raise(fn_load, SECCONF_R_MISSING_EQUAL_SIGN);
        return false;
    }
    const char* value_start = skip_blanks(p + 1);
    const char* value_end = value_start + std::strlen(value_start);
    // Trimming comes before expansion, so blanks inside quotes survive. The first test stops the
    // walk at the start when the value is empty.
    while (value_end > value_start && is_blank(value_end[-1]))
        --value_end;

    // Variables are looked up first in the section the value is stored into, which is the prefix's
    // section when one is given.
    auto value = expand_value(conf, section, std::string(value_start, value_end).c_str());
    if (!value)
        return false;
    store_in(conf, section, name, std::move(*value));
    return true;
}

bool ends_line(const std::string& piece)
{
    return !piece.empty() && (piece.back() == '\n' || piece.back() == '\r');
}

// A line continues when it ends in a backslash that is not itself escaped.
bool continues(const std::string& buffer)
{
    std::size_t n = buffer.size();
    // "a\" continues, while "a\\" ends in an escaped backslash and is complete. With a single
    // character there is none before it to look at, hence the test for 1.
    return n >= 1 && is_escape(buffer[n - 1]) && (n == 1 || !is_escape(buffer[n - 2]));
}

bool load(secconf_config* conf, BIO* in, long& lines)
{
    std::string current = default_section;
    make_section(conf, current);

    std::string buffer;
    char piece[read_piece + 1];
    for (;;) {
        // Cleared before each read so that a call that writes nothing is seen as the end and not
        // as the previous piece again.
        piece[0] = '\0';
        int got = BIO_gets(in, piece, read_piece + 1);
        if (got <= 0 || piece[0] == '\0')
            return true;
        std::string text(piece, std::strlen(piece));
        // BIO_gets delivers at most read_piece characters, so a longer line arrives in parts:
        // 12000 characters from a file come as 5118, 5118 and 1764. They gather in buffer until a
        // part carries the line end.
        if (!ends_line(text)) {
            buffer += text;
            continue;
        }
        while (ends_line(text))
            text.pop_back();
        // Counts the lines of the input, not logical ones, so each line of a continued group adds
        // one.
        ++lines;
        buffer += text;
        if (continues(buffer)) {
            // Only the backslash goes, and the next line is joined directly: "a=b\" followed by
            // "c" reads as "a=bc".
            buffer.pop_back();
            continue;
        }
        // Comments are cut only after joining, so a comment line that ends in a backslash takes
        // the next line with it.
        clear_comment(buffer);
        if (!parse_line(conf, current, buffer))
            return false;
        buffer.clear();
    }
}

// The escape that the reader's value processing turns back into `c`, appended to `out`.
void append_escaped(std::string& out, char c)
{
    // The default branch relies on expand_value giving back any other escaped character as itself.
    // The plain letters r, n, b and t must not be passed, as they would return as control
    // characters; both callers pass them through unescaped.
    switch (c) {
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    default:
        out += '\\';
        out += c;
        break;
    }
}

// A value as the reader gets it back: the characters that value processing would change are
// escaped, and blanks at either end, which the reader trims from the line, are quoted.
std::string escape_value(const std::string& value)
{
    // For the five characters of " a#b " lead is 1 and trail is 5 - 1 - 3 = 1, so the result is a
    // quoted blank, a\#b and another quoted blank. Quotes are needed at the ends because the
    // reader's trimming would remove even an escaped blank. Only spaces are counted, as tabs and
    // line ends become letter escapes.
    const std::size_t first = value.find_first_not_of(' ');
    // A value of blanks alone counts wholly as lead, so it is quoted once and the "not found"
    // position never enters the subtraction. An empty value gives an empty text.
    const bool all_blanks = first == std::string::npos;
    const std::size_t lead = all_blanks ? value.size() : first;
    const std::size_t trail = all_blanks ? 0 : value.size() - 1 - value.find_last_not_of(' ');
    std::string out;
    out.reserve(value.size() + value.size() / 8 + 4);
    if (lead > 0)
        out += '"' + value.substr(0, lead) + '"';
    for (std::size_t i = lead; i < value.size() - trail; ++i) {
        char c = value[i];
        switch (c) {
        case '\\': case '\r': case '\n': case '\b': case '\t':
        case '$': case '"': case '\'': case '`': case '#':
            append_escaped(out, c);
            break;
        default:
            out += c;
            break;
        }
    }
    if (trail > 0)
        out += '"' + value.substr(value.size() - trail) + '"';
    return out;
}

// A section name as a header's name run: every character that is not a name character is
// escaped, so the run holds the whole name and value processing gives it back unchanged.
std::string escape_section_name(const std::string& name)
{
    std::string out;
    out.reserve(name.size() + 8);
    for (char c : name) {
        if (is_name(c))
            out += c;
        else
            append_escaped(out, c);
    }
    return out;
}

bool write_all(BIO* out, const std::string& text)
{
    std::size_t done = 0;
    // BIO_write may take only part of the text, so the rest is offered again until all is taken or
    // a call makes no progress.
    while (done < text.size()) {
        int n = BIO_write(out, text.data() + done, static_cast<int>(text.size() - done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

secconf_config* secconf_text_new()
{
    return new (std::nothrow) secconf_config;
}

secconf_config* secconf_text_load_bio(secconf_config* conf, BIO* in, long* line)
{
    load_error_texts();
    // Remembers who owns the configuration, because conf is no longer null after the next step and
    // only one created here may be freed on failure.
    bool created = conf == nullptr;
    if (created && (conf = secconf_text_new()) == nullptr) {
        ERR_raise(ERR_LIB_CONF, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    long lines = 0;
    bool ok = false;
    try {
        ok = load(conf, in, lines);
    } catch (const std::bad_alloc&) {
        // Lack of memory ends like a syntax error: the line count is reported and a created
        // configuration is freed.
        ERR_raise(ERR_LIB_CONF, ERR_R_MALLOC_FAILURE);
    }
    if (ok)
        return conf;
    if (line != nullptr)
        *line = lines;
    if (created)
        secconf_text_free(conf);
    return nullptr;
}

const char* secconf_text_get_string(const secconf_config* conf, const char* section,
                                    const char* name)
{
    if (name == nullptr)
        return nullptr;
    // Follows the test of name because getenv needs one.
    if (conf == nullptr)
        return std::getenv(name);
    try {
        if (section != nullptr) {
            // The section's own value comes first, so a value stored in a section "ENV" wins over
            // the environment variable of that name. The pointer returned refers to the stored
            // text itself, not to a copy.
            if (const auto* v = find_value(conf, section, name))
                return v->value.c_str();
            if (std::strcmp(section, env_section) == 0) {
                if (const char* env = std::getenv(name))
                    return env;
            }
        }
        if (const auto* v = find_value(conf, default_section, name))
            return v->value.c_str();
    } catch (const std::bad_alloc&) {
        ERR_raise(ERR_LIB_CONF, ERR_R_MALLOC_FAILURE);
    }
    return nullptr;
}

int secconf_text_get_number(const secconf_config* conf, const char* section, const char* name)
{
    const char* text = secconf_text_get_string(conf, section, name);
    if (text == nullptr)
        return 0;
    // Unsigned, so long digit strings wrap modulo 2^32 instead of overflowing: "4294967298" gives
    // 2. "30s" gives 30, and "-5" gives 0 because the sign is not a digit.
    std::uint32_t n = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p)
        n = n * 10 + static_cast<std::uint32_t>(*p - '0');
    return static_cast<int>(n);
}

const secconf_value_list* secconf_text_get_section(const secconf_config* conf,
                                                   const char* section)
{
    if (conf == nullptr || section == nullptr)
        return nullptr;
    try {
        const auto* s = find_section(conf, section);
        // A section that exists without values, such as one made by a bare header, gives an empty
        // list and not null.
        return s == nullptr ? nullptr : &s->values;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const char* secconf_text_section_name(const secconf_config* conf, const char* section)
{
    if (conf == nullptr || section == nullptr)
        return nullptr;
    try {
        const auto* s = find_section(conf, section);
        return s == nullptr ? nullptr : s->name.c_str();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int secconf_text_put(secconf_config* conf, const char* section, const char* name,
                     const char* value)
{
    if (conf == nullptr || name == nullptr || value == nullptr)
        return 1;
    try {
        // store_in gets its own copies of the texts, so value may point at the very entry being
        // replaced.
        store_in(conf, section == nullptr ? default_section : section, name, value);
        return 0;
    } catch (const std::bad_alloc&) {
        raise(fn_put, ERR_R_MALLOC_FAILURE);
        return 1;
    }
}

int secconf_text_delete(secconf_config* conf, const char* section, const char* name)
{
    if (conf == nullptr || section == nullptr || std::strcmp(section, env_section) == 0)
        return 1;
    try {
        auto it = conf->sections.find(section);
        if (it == conf->sections.end())
            return 1;
        auto& s = it->second;
        if (name != nullptr) {
            auto v = s.by_name.find(name);
            if (v == s.by_name.end())
                return 1;
            // The list entry goes first, because v holds the iterator to it and is gone after the
            // second erase.
            s.values.erase(v->second);
            s.by_name.erase(v);
        } else {
            s.values.clear();
            s.by_name.clear();
        }
        // Must be the last step, since erasing the section ends the life of s. An already empty
        // section deleted with a null name is removed here too and counts as deleted.
        if (s.values.empty())
            conf->sections.erase(it);
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

int secconf_text_dump_bio(const secconf_config* conf, BIO* out)
{
    if (conf == nullptr || out == nullptr)
        return 0;
    // Lines have no length limit: a long certificate must reach the file whole. A value that
    // cannot be escaped for lack of memory fails the whole dump, so the caller never saves a
    // file that silently lost it. Value names are written as stored: the reader keeps a
    // name's escapes as they stand, so every name it reads comes back unchanged.
    try {
        // Sections come out in the map's name order, not in the order they were read. This does
        // not affect reading back: variables are already resolved and each $ in a value is
        // escaped, so no line depends on an earlier one.
        for (const auto& [key, s] : conf->sections) {
            if (!write_all(out, "[ " + escape_section_name(s.name) + " ]\n"))
                return 0;
            for (const auto& v : s.values) {
                if (!write_all(out, v.name + "=" + escape_value(v.value) + "\n"))
                    return 0;
            }
            if (!write_all(out, "\n"))
                return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        ERR_raise(ERR_LIB_CONF, ERR_R_MALLOC_FAILURE);
        return 0;
    }
}

void secconf_text_free(secconf_config* conf)
{
    delete conf;
}

} // namespace zub
