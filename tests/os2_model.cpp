// The OS/2 model of the platform seam: OS/2's answers, held in memory, for the programs'
// routines to run against in the tests. A full name is the drive letter, ':', '\' and the
// path, taken from the named or the current drive and that drive's current directory, '.'
// and '..' resolved, a doubled separator kept; a name's status is what add_file put there;
// the profile is the set_profile pairs; a session start is recorded, with the drive and
// directory current at that moment, and returns what set_start_result gave.
#include "tests/os2_model.h"

#include "platform/os2/module.h"
#include "platform/os2/path_info.h"
#include "platform/os2/copy.h"
#include "platform/os2/code_page.h"
#include "platform/os2/session.h"
#include "platform/os2/profile.h"

#include <algorithm>
#include <map>

// OS/2's limits, so that the worked examples hold as written.
const unsigned long CCHMAXPATH = 260;
const unsigned long CCHMAXPATHCOMP = 256;
const unsigned long module_name_length = 291;

namespace {

char current_drive = 'C';
// A missing entry and an empty one both mean the root, so reading with [] is harmless even though
// it inserts. Text is kept without a leading '\', because full_name and directory_of_drive add it.
std::map<char, std::string> drive_dirs; // path below the root, without drive, '\' separated
std::map<std::string, file_kind> files;
std::map<std::string, APIRET> failing_files;
std::map<std::string, std::string> own_entries; // an entry, and its file's own full name
std::map<std::pair<std::string, std::string>, std::string> profile;
unsigned long process_type = 2;
unsigned long code_page = 850;
APIRET start_result = NO_ERROR;
std::vector<os2_model::session_start> starts;

// The drive letter `c` stands for, upper case.
char drive_letter(char c)
{
    return static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
}

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// The model's full name of `name`, or nothing for an empty one.
std::optional<std::string> full_name(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    char drive = current_drive;
    // Only a letter before ':' names a drive: "e:x" becomes drive E and "x", while "1:x" stays an
    // ordinary name on the current drive.
    if (name.size() >= 2 && name[1] == ':' && drive_letter(name[0]) >= 'A' && drive_letter(name[0]) <= 'Z') {
        drive = drive_letter(name[0]);
        name.remove_prefix(2);
    }
    std::string joined;
    // One leading separator means the root and is dropped; without it the drive's directory goes
    // in front. A bare "E:" is empty by now, so with "web" current there it joins to "web\" and
    // ends as E:\web.
    if (!name.empty() && is_separator(name[0]))
        joined = std::string(name.substr(1));
    else if (drive_dirs[drive].empty())
        joined = std::string(name);
    else
        joined = drive_dirs[drive] + "\\" + std::string(name);

    // Split on each separator, so that a doubled one keeps its empty component.
    std::vector<std::string> parts;
    std::string part;
    for (char c : joined) {
        if (is_separator(c)) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    // Drops the empty part left by one trailing separator, so "web\" and "web" give the same key.
    // For the root, the single empty part stays and adds nothing to the result.
    if (parts.size() > 1 && parts.back().empty())
        parts.pop_back();

    std::vector<std::string> kept;
    for (const std::string& p : parts) {
        if (p == ".")
            continue;
        // At the root ".." has nothing to remove and is ignored: "\..\x" gives C:\x. An empty
        // component counts as a level, so "\a\\..\b" gives C:\a\b.
        if (p == "..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(p);
    }
    std::string full = std::string(1, drive) + ":\\";
    // With E:\web current, "..\pub/x" is split into web, .., pub, x and comes out as E:\pub\x.
    // Only the drive letter is upper-cased; the rest keeps its case, so lookups by this name are
    // case-sensitive.
    for (std::size_t i = 0; i < kept.size(); ++i)
        full += (i ? "\\" : "") + kept[i];
    return full;
}

} // namespace

namespace os2_model {

// The state is shared by the whole program, so whatever one test sets stays until this runs. The
// values must match the initialisers above.
void reset()
{
    current_drive = 'C';
    drive_dirs.clear();
    files.clear();
    failing_files.clear();
    own_entries.clear();
    profile.clear();
    process_type = 2;
    code_page = 850;
    start_result = NO_ERROR;
    starts.clear();
}

// `full` must not be empty, as its first character is read unchecked. The rest is stored as given,
// without resolving '.' or '..'.
void set_current(std::string_view full)
{
    current_drive = drive_letter(full[0]);
    // The min lets a bare "E:" mean the root, where substr(3) on two characters would throw.
    drive_dirs[current_drive] = std::string(full.substr(std::min<std::size_t>(3, full.size())));
}

std::string directory_of_drive(char letter)
{
    std::string dir = drive_dirs[drive_letter(letter)];
    return std::string(1, drive_letter(letter)) + ":\\" + dir;
}

void add_file(std::string_view full, file_kind kind)
{
    // Storing under the resolved name lets any spelling of it match later. A relative name is
    // resolved against the directory current now, so call set_current first; an empty name has no
    // full name to dereference.
    files[*full_name(full)] = kind;
}

void add_failing_file(std::string_view full, APIRET rc)
{
    failing_files[*full_name(full)] = rc;
}

void add_own_entry(std::string_view full, std::string_view own)
{
    own_entries[*full_name(full)] = std::string(own);
    // The entry must also be in `files`, since path_kind_for_others looks up the own name only
    // after path_kind has found a kind.
    files[*full_name(full)] = file_kind::regular;
}

void set_profile(std::string_view application, std::string_view key, std::string_view value)
{
    profile[{std::string(application), std::string(key)}] = std::string(value);
}

void set_process_type(unsigned long type)
{
    process_type = type;
}

void set_code_page(unsigned long page)
{
    code_page = page;
}

void set_start_result(APIRET rc)
{
    start_result = rc;
}

const std::vector<session_start>& session_starts()
{
    return starts;
}

} // namespace os2_model

APIRET DosGetInfoBlocks(TIB** tib, PIB** pib)
{
    // Static, so the pointers handed out stay valid after the return. Each call refills the same
    // block, so an earlier pointer sees the newer process type.
    static TIB thread_info;
    static PIB process_info;
    process_info.pib_hmte = own_module_handle();
    process_info.pib_ultype = process_type;
    if (tib)
        *tib = &thread_info;
    if (pib)
        *pib = &process_info;
    return NO_ERROR;
}

unsigned long own_module_handle()
{
    return 1;
}

APIRET DosQueryModuleName(unsigned long, unsigned long length, std::string& name)
{
    std::string own = "C:\\BIN\\FWDLET.EXE";
    // `length` has to leave room for a terminating null: the name has 17 characters, so 18 is
    // enough and 17 overflows, leaving `name` untouched.
    if (own.size() >= length)
        return ERROR_BUFFER_OVERFLOW;
    name = own;
    return NO_ERROR;
}

APIRET DosQueryPathInfo(std::string_view name, unsigned long level, std::string& buffer,
                        unsigned long length)
{
    if (level != FIL_QUERYFULLNAME)
        return ERROR_INVALID_PARAMETER;
    std::optional<std::string> full = full_name(name);
    if (!full)
        return ERROR_INVALID_NAME;
    // Room for the null is counted here too: E:\web needs a length of 7. On any error `buffer`
    // keeps its old content.
    if (full->size() >= length)
        return ERROR_BUFFER_OVERFLOW;
    buffer = *full;
    return NO_ERROR;
}

APIRET DosCopy(std::string_view source, std::string_view target, unsigned long)
{
    std::optional<std::string> from = full_name(source);
    if (!from || !files.count(*from))
        return ERROR_FILE_NOT_FOUND;
    // Only the kind is copied, replacing any the target had. The target name must not be empty.
    // Inserting into a std::map leaves references to other elements valid, so the source's entry
    // can be read in the same statement.
    files[*full_name(target)] = files[*from];
    return NO_ERROR;
}

APIRET DosQueryCp(unsigned long size, unsigned long* code_pages, unsigned long* size_out)
{
    // Sizes are in bytes, and room for one code page is all that is needed.
    if (size < sizeof(unsigned long))
        return ERROR_BUFFER_OVERFLOW;
    code_pages[0] = code_page;
    if (size_out)
        *size_out = sizeof(unsigned long);
    return NO_ERROR;
}

APIRET DosStartSession(const STARTDATA* data, unsigned long* session_id, unsigned long*)
{
    // Recorded before the result is returned, so a start that is set to fail is seen as well. The
    // directory is a copy, which later directory changes do not alter.
    starts.push_back({data->PgmName ? data->PgmName : "", data->PgmInputs ? data->PgmInputs : "",
                      current_drive, os2_model::directory_of_drive(current_drive), data->Related});
    if (session_id)
        *session_id = static_cast<unsigned long>(starts.size());
    return start_result;
}

unsigned long PrfQueryProfileString(HINI profile_handle, std::string_view application,
                                    std::string_view key, std::string_view default_text,
                                    std::string& buffer, unsigned long length)
{
    // A zero length must be turned away here, or `length - 1` below would wrap round and cut
    // nothing.
    if (profile_handle != HINI_USERPROFILE || length == 0)
        return 0;
    auto found = profile.find({std::string(application), std::string(key)});
    std::string_view text = found != profile.end() ? std::string_view(found->second) : default_text;
    text = text.substr(0, std::min<std::size_t>(text.size(), length - 1));
    buffer.assign(text);
    // The count includes the terminating null: "on" with length 10 returns 3, and with length 2 is
    // cut to "o" and returns 2.
    return static_cast<unsigned long>(text.size() + 1);
}

void slashify(std::string& text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
}

void to_backslashes(std::string& text)
{
    std::replace(text.begin(), text.end(), '/', '\\');
}

std::optional<file_kind> path_kind(std::string_view name)
{
    std::optional<std::string> full = full_name(name);
    // Test with count first: files[] on an unknown name would insert it, and the next query would
    // find it.
    if (!full || !files.count(*full))
        return std::nullopt;
    return files[*full];
}

std::optional<file_kind> full_name_kind(std::string_view full)
{
    return path_kind(full);
}

std::optional<file_kind> path_kind_for_others(std::string_view name, std::string& shared,
                                              APIRET& failure)
{
    std::optional<std::string> full = full_name(name);
    // Set before any test, so that both an empty name and an unknown one return with this code.
    failure = ERROR_FILE_NOT_FOUND;
    if (!full)
        return std::nullopt;
    // Comes before the lookup in `files`, so a name in both maps fails, and one that was never
    // added still reports its own code.
    if (auto failing = failing_files.find(*full); failing != failing_files.end()) {
        failure = failing->second;
        return std::nullopt;
    }
    std::optional<file_kind> kind = path_kind(*full);
    if (kind) {
        failure = NO_ERROR;
        auto own = own_entries.find(*full);
        // An own entry hands back its file's name even when that is empty; any other file gives
        // the caller's spelling, not the full name. `shared` is left alone when nothing is found.
        shared = own != own_entries.end() ? own->second : std::string(name);
    }
    return kind;
}

char current_drive_letter()
{
    return current_drive;
}

int change_drive(std::string_view drive_text)
{
    if (drive_text.size() < 2 || drive_text[1] != ':' || drive_letter(drive_text[0]) < 'A' ||
        drive_letter(drive_text[0]) > 'Z')
        return -1;
    // Text after the colon is ignored: "e:\web" makes E: current but leaves its directory as it
    // was.
    current_drive = drive_letter(drive_text[0]);
    return 0;
}

std::optional<std::string> current_directory()
{
    return os2_model::directory_of_drive(current_drive);
}

std::optional<std::string> real_name(std::string_view name)
{
    // Works on the text alone, so the name need not exist; only an empty one gives nothing.
    return full_name(name);
}

bool names_a_directory(std::string_view name, std::string_view)
{
    return names_a_directory(name);
}

// Judges by spelling, without looking in `files`: "web/" and "a/.." are directories, "web" is not,
// even if added as one. An empty name counts as a directory.
bool names_a_directory(std::string_view name)
{
    std::size_t cut = name.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    return last.empty() || last == "." || last == "..";
}

int change_directory(std::string_view name)
{
    std::optional<std::string> full = full_name(name);
    if (!full)
        return -1;
    // Changes the directory of the drive named but not the current drive: "E:\pub" from C: stores
    // "pub" for E: and stays on C:. A full name has at least the three characters cut here, and
    // the root leaves an empty string.
    drive_dirs[(*full)[0]] = full->substr(3);
    return 0;
}
