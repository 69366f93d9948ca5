#pragma once

// Wildcards in the file operands of a Windows command line, which cmd.exe hands over as
// typed: the program expands them itself, as Windows' own tools do.
//
//   "src\*.inc" ──> the entries of src, each name matched ──> sorted ──> "src\a.inc", …
//
// Only the last component may hold them (`*`: any run of characters, `?`: one character),
// matched in any letter case against the entry's own name, never against the short 8.3
// name through which the system's own matching also takes `x.asmx` for `*.asm`. As in cmd,
// a pattern that ends in `.*` also takes a name without a dot (`*.*` takes every name), and
// one that ends in `.` takes only such names. Hidden and system entries are left out, as a
// normal file is one with neither (and as `dir` shows a folder).

#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::win32 {

// Whether the last component of the WTF-8 path `operand` holds `*` or `?` (the `?` of a
// \\?\ prefix is no wildcard).
bool HasWildcards(std::string_view operand);

// Whether `name` matches `pattern`, both UTF-16, as above.
bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name);

// The order in which an expansion lists its names: ordinal in any letter case (as NTFS keeps
// a folder's index, and as `dir` shows it there), then ordinal, so that names differing only
// in case, in a case-sensitive folder, still come in one order. The same on every file
// system (FAT lists in the order of creation) and in every locale, run after run.
bool NameBefore(std::u16string_view a, std::u16string_view b);

// The WTF-8 name `name` in the letter case that Windows' folders fold names to, so that two
// names that one folder takes for the same (`A.asm`, `a.asm`) have the same key: for
// telling apart the outputs of a batch, which a byte-wise comparison would let clash.
std::string NameKey(std::string_view name);

// Appends to `out` the paths that `operand` stands for: the operand itself where it holds
// no wildcard, else each matching entry of its folder, named as the folder was typed, with
// folders among them only when `folders`. Where nothing matches, or the folder cannot be
// listed, the operand goes as it is, so that its opening names it as a missing file; the
// listing's error (ERROR_FILE_NOT_FOUND where it found no match) is returned, 0 otherwise.
unsigned long ExpandWildcards(const std::string& operand, bool folders,
                              std::vector<std::string>& out);

}  // namespace tarvelin::win32
