// The code page of the environment's locale on Linux.
#include "platform/os2/code_page.h"

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <string>
#include <string_view>

static std::string plain_codeset(std::string_view name)
{
    std::string plain;
    for (char c : name)
        if (c != '-' && c != '_')
            plain += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return plain;
}

// IBM code-page numbers of the character sets this host names; 850 where unknown.
static unsigned long code_page_of(std::string_view codeset)
{
    static const struct {
        const char* name;
        unsigned long page;
    } known[] = {
        {"UTF8", 1208},      {"ISO88591", 819},  {"ISO88592", 912},  {"ISO88595", 915},
        {"ISO88597", 813},   {"ISO885915", 923}, {"ANSIX3.41968", 367}, {"ASCII", 367},
        {"USASCII", 367},    {"KOI8R", 878},     {"CP1251", 1251},   {"CP1252", 1252},
        {"EUCJP", 954},      {"SHIFTJIS", 932},  {"SJIS", 932},      {"EUCKR", 970},
        {"BIG5", 950},       {"GB2312", 1381},
    };
    std::string plain = plain_codeset(codeset);
    for (const auto& entry : known)
        if (plain == entry.name)
            return entry.page;
    return 850;
}

// The character set of the locale the environment names (LC_ALL, LC_CTYPE, LANG, as the C
// library reads them), as a terminal started there takes it: its ".codeset" part, else what
// the C library knows of that locale. Nothing this process has set yet counts.
static std::string environment_codeset()
{
    std::string_view locale = "C";
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(name); value && *value) {
            locale = value;
            break;
        }
    std::size_t dot = locale.find('.');
    if (dot != std::string_view::npos) {
        std::string_view codeset = locale.substr(dot + 1);
        return std::string(codeset.substr(0, codeset.find('@')));
    }
    if (locale == "C" || locale == "POSIX")
        return "ANSI_X3.4-1968";
    std::string codeset;
    std::string name(locale);
    if (locale_t known = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr))) {
        codeset = nl_langinfo_l(CODESET, known);
        freelocale(known);
    }
    return codeset;
}

APIRET DosQueryCp(unsigned long size, unsigned long* code_pages, unsigned long* size_out)
{
    if (size < sizeof(unsigned long) || !code_pages)
        return ERROR_BUFFER_OVERFLOW;
    code_pages[0] = code_page_of(environment_codeset());
    if (size_out)
        *size_out = sizeof(unsigned long);
    return NO_ERROR;
}
