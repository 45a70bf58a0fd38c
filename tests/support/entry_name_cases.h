// The entry-name table, shared by the launcher's rule test, the packer's check test and
// the end-to-end unpack test: each name with what the two sides make of it. The launcher's
// rule (format/entry_name.h) keeps a name inside the target directory and away from
// devices; the packer's check (packer/app_folder/entry_name_check.h) adds what Windows cannot create
// and what the launcher cannot read, so the packer refuses every name the launcher does.
#pragma once

#include <string>
#include <vector>

namespace onefile::test {

enum EntryNameVerdict {
  kTakenByBoth,      // the packer gives it and the launcher writes it
  kRefusedByPacker,  // the launcher's rule takes it; no Windows file name, or too long to read
  kRefusedByBoth,    // a way out of the target or a device: the launcher never touches the disk for it
};

struct EntryNameCase {
  std::u16string name;
  EntryNameVerdict verdict;
  bool end_to_end = false;  // also unpacked by a real launcher, one of each way out
};

inline const std::vector<EntryNameCase> kEntryNameCases = {
    // Plain relative paths, dots and spaces inside names, non-ASCII text, the longest name
    // the launcher reads, and names that only start or end like a device.
    {u"a.txt", kTakenByBoth},
    {u"app.exe", kTakenByBoth},
    {u"app\\bin\\tool.exe", kTakenByBoth},
    {u"dir\\file.txt", kTakenByBoth},
    {u"lib\\sub dir\\Qt6Core.dll", kTakenByBoth},
    {u"...x", kTakenByBoth},
    {u"a..b\\c", kTakenByBoth},
    {u".hidden", kTakenByBoth},
    {u"data\\.hidden", kTakenByBoth},
    {u"\u00e9t\u00e9\\\u65e5\u672c.txt", kTakenByBoth},
    {std::u16string(1023, u'a'), kTakenByBoth},
    {u"console.txt", kTakenByBoth},
    {u"conference.txt", kTakenByBoth},
    {u"acon", kTakenByBoth},
    {u"com", kTakenByBoth},
    {u"nul2", kTakenByBoth},
    {u"com10", kTakenByBoth},
    {u"COM0", kTakenByBoth},
    {u"lpt0.txt", kTakenByBoth},
    {u"conin$.txt", kTakenByBoth},
    {u"a\\prn_\\b", kTakenByBoth},

    // Inside the target, but Windows drops a trailing dot or space, refuses the characters
    // <>:"/\|?* and control characters, and the launcher reads at most 1023 units.
    {u"x.\\y", kRefusedByPacker},
    {u"dir.\\a", kRefusedByPacker},
    {u"a b\\c ", kRefusedByPacker},
    {u"a ", kRefusedByPacker},
    {u"a?b", kRefusedByPacker},
    {u"a*b", kRefusedByPacker},
    {u"a|b", kRefusedByPacker},
    {u"a<b>", kRefusedByPacker},
    {u"a\"b", kRefusedByPacker},
    {u"a\tb", kRefusedByPacker},
    {std::u16string(1024, u'a'), kRefusedByPacker},

    // Every way out: nothing, a root, a share, a drive, a stream, the other separator,
    // components that are empty, "." or "..".
    {u"", kRefusedByBoth},
    {u"\\", kRefusedByBoth},
    {u"\\a.txt", kRefusedByBoth},
    {u"\\app.exe", kRefusedByBoth},
    {u"\\escape.txt", kRefusedByBoth, true},
    {u"\\\\server\\share\\a.txt", kRefusedByBoth},
    {u"C:\\a", kRefusedByBoth},
    {u"C:\\a.txt", kRefusedByBoth},
    {u"C:\\escape.txt", kRefusedByBoth, true},
    {u"C:a.txt", kRefusedByBoth},
    {u"C:escape.txt", kRefusedByBoth, true},
    {u"a.txt:stream", kRefusedByBoth},
    {u"escape.txt:stream", kRefusedByBoth, true},
    {u"a/b", kRefusedByBoth},
    {u"a/b.txt", kRefusedByBoth},
    {u"a/../../escape.txt", kRefusedByBoth, true},
    {u".", kRefusedByBoth},
    {u"..", kRefusedByBoth},
    {u"..\\x", kRefusedByBoth},
    {u"..\\a.txt", kRefusedByBoth},
    {u"../a.txt", kRefusedByBoth},
    {u"..\\escape.txt", kRefusedByBoth, true},
    {u"a\\..", kRefusedByBoth},
    {u"a\\..\\b", kRefusedByBoth},
    {u"a\\..\\..\\b.txt", kRefusedByBoth},
    {u"a\\..\\..\\escape.txt", kRefusedByBoth, true},
    {u".\\a", kRefusedByBoth},
    {u".\\a.txt", kRefusedByBoth},
    {u".\\escape.txt", kRefusedByBoth, true},
    {u"a\\.\\b.txt", kRefusedByBoth},
    {u"a\\\\b", kRefusedByBoth},
    {u"a\\\\b.txt", kRefusedByBoth},
    {u"a\\\\escape.txt", kRefusedByBoth, true},
    {u"a\\", kRefusedByBoth},
    {u"dir\\", kRefusedByBoth, true},

    // A device name opens the device wherever it stands, in any ASCII case, before any
    // extension and trailing spaces: the content would go to a port.
    {u"CON", kRefusedByBoth},
    {u"con", kRefusedByBoth, true},
    {u"nul.txt", kRefusedByBoth, true},
    {u"Aux.tar.gz", kRefusedByBoth},
    {u"prn .log", kRefusedByBoth},
    {u"aux .x", kRefusedByBoth},
    {u"Aux .log", kRefusedByBoth, true},
    {u"com1", kRefusedByBoth},
    {u"LPT9.dat", kRefusedByBoth},
    {u"com\u00b9", kRefusedByBoth},
    {u"lpt\u00b3.x", kRefusedByBoth},
    {u"CONIN$", kRefusedByBoth},
    {u"conout$", kRefusedByBoth},
    {u"data\\NUL", kRefusedByBoth},
    {u"a\\com3.txt\\b.txt", kRefusedByBoth},
    {u"lib\\Com7.dll", kRefusedByBoth},
    {u"lib\\COM1.dll", kRefusedByBoth, true},
    {u"sub\\Lpt9.log", kRefusedByBoth},
};

}  // namespace onefile::test
