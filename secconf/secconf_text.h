#pragma once
// The configuration text: sections of name=value lines, read into and written from an
// in-memory configuration. Every other part of the store reaches the configuration only
// through these functions.
//
// Text format, line by line:
//   # comment                 (not inside quotes, not after a backslash)
//   [ section ]               (anything after ] is ignored)
//   name = value              (value trimmed; quotes, \r \n \b \t escapes, $var / ${sec::var})
//   section::name = value     (stores into that section, the current one stays)
// A line ending in a single backslash continues on the next line. A last line without a
// line end is ignored. Lines before the first header belong to section "default", which is
// also the fall-back of every lookup; lookups in section "ENV" fall back to the environment.
//
// Errors of the reader go to the crypto library's error queue under the configuration
// library code (ERR_LIB_CONF) with the reason codes below.

#include <openssl/bio.h>

#include <list>
#include <string>

namespace zub {

// One value of a section. The texts are owned by the configuration and stay valid until the
// value is replaced or deleted or the configuration is freed.
struct secconf_value {
    std::string section;
    std::string name;
    std::string value;
};

// The ordered values of one section, in the order they were added.
using secconf_value_list = std::list<secconf_value>;

// The in-memory configuration (opaque). Handled only through the secconf_text_* functions.
struct secconf_config;

// Reason codes raised on the error queue under ERR_LIB_CONF.
enum secconf_text_reason : int {
    SECCONF_R_MISSING_CLOSE_SQUARE_BRACKET = 100,
    SECCONF_R_MISSING_EQUAL_SIGN = 101,
    SECCONF_R_NO_CLOSE_BRACE = 102,
    SECCONF_R_UNABLE_TO_CREATE_NEW_SECTION = 103,
    SECCONF_R_VARIABLE_HAS_NO_VALUE = 104,
};

// An empty configuration, or null when memory is short.
secconf_config* secconf_text_new();

// Reads the text from `in` into `conf` (a new configuration when `conf` is null). Returns the
// configuration read into, or null on a syntax error (reason on the error queue). On error
// the number of lines read so far goes to `*line` when `line` is given; a configuration the
// call created is freed, a given one keeps the values added so far.
secconf_config* secconf_text_load_bio(secconf_config* conf, BIO* in, long* line);

// The stored text of (section, name), falling back to ("default", name); a null section
// looks in "default" only, section "ENV" consults the environment before "default", a null
// configuration gives the environment variable. Null when nothing is found or name is null.
const char* secconf_text_get_string(const secconf_config* conf, const char* section,
                                    const char* name);

// The leading decimal digits of the looked-up value as a 32-bit number; 0 when the value is
// missing or does not start with a digit.
int secconf_text_get_number(const secconf_config* conf, const char* section, const char* name);

// The ordered values of a section, or null when the section does not exist.
const secconf_value_list* secconf_text_get_section(const secconf_config* conf,
                                                   const char* section);

// The configuration's own text of a section's name (stable like a value's texts), or null
// when the section does not exist.
const char* secconf_text_section_name(const secconf_config* conf, const char* section);

// Stores `value` verbatim as (section, name), section null meaning "default"; an existing
// value of that name is replaced and the new one goes to the end of the section.
// Returns 0 when stored, 1 on failure (null configuration, name or value; no memory).
int secconf_text_put(secconf_config* conf, const char* section, const char* name,
                     const char* value);

// Deletes one value, or with a null name every value of the section; a section left without
// values goes too. Returns 0 when deleted, 1 on failure (null arguments, section "ENV", no
// such section or value).
int secconf_text_delete(secconf_config* conf, const char* section, const char* name);

// Writes every section as "[ name ]", its "name=value" lines and an empty line, so that the
// reader gives back the same configuration: a section name's characters that are not name
// characters are escaped, a value's special characters are escaped and blanks at its ends
// quoted; value names are written as stored. Lines have no length limit. Returns 1 when everything was handed to `out`, 0 when a
// write failed or memory was short (callers may also rely on the layers below to notice).
int secconf_text_dump_bio(const secconf_config* conf, BIO* out);

// Frees the configuration and every text in it; null is ignored.
void secconf_text_free(secconf_config* conf);

} // namespace zub
