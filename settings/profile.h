#pragma once
// The private-profile layer: one value text read from or written to an INI file at a time,
// with nothing of the file held between calls, and during a call no more than a piece of it:
// files of any size, with lines of any length, are read and rewritten in constant memory.
//
// How this works:
// - The file is a sequence of lines, each ended by "\n" or "\r\n" (the last one may have no
//   line end; a lone "\r" at the very end also counts as one). Only "\n" ends a line, so a file
//   with "\r"-only line ends is one long line. A UTF-8 byte-order mark at the start is skipped
//   for matching and kept when the file is written.
// - A line is, after its leading blanks (space, tab):
//     "[" name "]" ...  a section line; the name is what stands between "[" and the first "]",
//                       without its surrounding blanks; anything after the "]" is ignored;
//     ";" or "#" ...    a comment;
//     key "=" value     a key line, when the text before the first "=" is not empty once its
//                       surrounding blanks are removed; that text is the key;
//     anything else     kept, never matched (blank lines, a "[" without "]", junk, NUL bytes).
//   Key lines before the first section line belong to no section.
// - The value text is everything after the first "=" up to the line end, exactly as it
//   stands: blanks around it are part of it. "Left = 25" reads " 25" (which the integer rule
//   accepts, leading spaces being allowed there), while "Left= 0x1F" reads " 0x1F" and
//   "Left=25 " reads "25 ", both of which are invalid integers, as they must be. Quotes are
//   ordinary characters.
// - Section and key names match without regard to ASCII letter case. When a key occurs more
//   than once (also in repeated sections of the same name), the first occurrence in the file is
//   the one read, and the one a write replaces.
// - A read delivers at most 255 characters (UTF-8, as utf8Prefix counts them) and the empty
//   text when the file, the section or the key is missing; it never fails: an unreadable
//   file, a directory, a FIFO or binary junk reads as empty.
// - A write changes exactly one line or adds lines, and leaves every other byte of the file as
//   it was:
//     the key exists         its line becomes key "=" value, the name spelled as passed, with
//                            the line's own line end;
//     the section exists     a new key line goes after the last key line of the first section
//                            of that name (right after its section line when it has none), so
//                            blank lines and comments that end the section stay after it;
//     neither exists         the section line and the key line go at the end of the file,
//                            after a blank line unless the file is empty or already ends with
//                            a blank line.
//   New lines end with the file's first line end ("\r\n" or "\n"; "\n" when it has none).
//   When the last line has no line end and lines go after it, it is given one, and none of its
//   own bytes changes: "\n" after a lone "\r" (the two then read as the line end the "\r"
//   already was), else the file's line end. So a write never changes what another key reads.
// - A read scans the file once and stops at the key's line (profile_scan.h); readProfileSections
//   scans it once for as many keys and sections as it is asked for. A write scans it
//   once to find where the change goes, then copies it through that one change into the new
//   file (atomic_file.h).
// - A write refuses (reports failure) names and values it could not write so that they read
//   back: an empty name, blanks at either end of a name, "]" in a section name, "=" in a key,
//   a key starting with "[", ";" or "#", and a line break in any of them. The file is replaced
//   atomically (atomic_file.h), which is also where writes fail on read-only files and
//   directories.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemra {

// Reads one value text from the file at `path`; the empty text when there is none.
std::string readProfileString(std::string_view section, std::string_view key,
                              const std::string& path);

// What to read of a section in one pass with others: the values of `keys`, the first line of
// each; or, with no `keys`, every key line of the section in the order of the file (a key given
// twice is there twice), at most `most` of them.
struct SectionQuery {
    std::string_view section;
    std::vector<std::string_view> keys;
    std::size_t most = 0;
};

// A section as read: its key lines, each the key (without its blanks, at most 1 KiB) and the
// value text as readProfileString delivers it.
using SectionLines = std::vector<std::pair<std::string, std::string>>;

// Reads the sections `queries` ask for from the file at `path`, all in one pass, by the same rules
// as readProfileString (so that, for every key, the first of its lines here holds the value that
// readProfileString reads). Never fails, as a read: a file that cannot be read has no lines.
std::vector<SectionLines> readProfileSections(const std::vector<SectionQuery>& queries,
                                              const std::string& path);

// The value of the first of `lines` whose key is `key` (in any letter case); empty when none.
std::string valueOf(const SectionLines& lines, std::string_view key);

// Writes one value text to the file at `path`, creating the file, the section or the key where
// missing. True on success.
bool writeProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::string& path);

} // namespace vemra
