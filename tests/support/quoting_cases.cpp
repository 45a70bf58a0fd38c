#include "tests/support/quoting_cases.h"

namespace onefile::test {

// Spaces, quotes, backslashes before quotes and at the end, empty arguments, other
// whitespace, quotes that open and close inside an argument, and non-ASCII text.
const std::vector<QuotingCase> kQuotingCases = {
    {L"alpha beta", {L"alpha", L"beta"}, L"alpha beta"},
    {L"\"two words\"", {L"two words"}, L"\"two words\""},
    {LR"("say \"hi\"")", {LR"(say "hi")"}, LR"("say \"hi\"")"},
    {LR"("C:\Some Dir\\")", {LR"(C:\Some Dir\)"}, LR"("C:\Some Dir\\")"},
    {LR"("a\\\"b")", {LR"(a\"b)"}, LR"("a\\\"b")"},
    {LR"(C:\x\y.txt)", {LR"(C:\x\y.txt)"}, LR"(C:\x\y.txt)"},
    {LR"(\\server\share\)", {LR"(\\server\share\)"}, LR"(\\server\share\)"},
    {L"\"\" x", {L"", L"x"}, L"\"\" x"},
    {LR"(trailing\\ two" trailing\\\\")", {LR"(trailing\\)", LR"(two trailing\\)"}, LR"(trailing\\ "two trailing\\\\")"},
    {LR"("\"" "\\\"" "\"\"")", {L"\"", L"\\\"", L"\"\""}, LR"("\"" "\\\"" "\"\"")"},
    {LR"("mid\\dle \\\\\"q")", {L"mid\\\\dle \\\\\"q"}, LR"("mid\\dle \\\\\"q")"},
    {LR"(un"quoted quo"tes \"\")", {L"unquoted quotes", L"\"\""}, LR"("unquoted quotes" "\"\"")"},
    {L"\"tab\there\" \"line\nfeed\" \"vertical\vtab\"", {L"tab\there", L"line\nfeed", L"vertical\vtab"},
     L"\"tab\there\" \"line\nfeed\" \"vertical\vtab\""},
    {L"carriage\rreturn", {L"carriage\rreturn"}, L"carriage\rreturn"},
    {L"  spread \t out  ", {L"spread", L"out"}, L"spread out"},
    {L"Gr\u00fc\u00dfe \"\u65e5\u672c \u8a9e\"", {L"Gr\u00fc\u00dfe", L"\u65e5\u672c \u8a9e"},
     L"Gr\u00fc\u00dfe \"\u65e5\u672c \u8a9e\""},
};

}  // namespace onefile::test
