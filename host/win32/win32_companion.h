// What darvelo-cmd.exe needs of Windows beside the files: its command text
// as the system holds it, its standard error, and its end by the break.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace darvelo {

/// The arguments of the interpreter in `commandLine`, as GetCommandLineW
/// gives it: after the program's name (quoted, or up to a blank or a tab),
/// the first word ("/C") and, after the blanks and tabs that follow it, the
/// rest exactly as it stands (the command text), in OEM bytes, but for a
/// first and a last quote, which cmd.exe drops from a text that starts with
/// one (/C "copy A B"); none when nothing follows the name.
std::vector<std::string> win32InterpreterArguments(std::wstring_view commandLine);

/// Writes `text` to standard error, each line ended by CR LF; a failed write is not reported.
void win32WriteStandardError(std::string_view text);

/// Writes `text` to standard output, each line ended by CR LF; false, with
/// "darvelo-cmd: write error: REASON" on standard error, when it did not all get there.
bool win32WriteStandardOutput(std::string_view text);

/// Ends the process as the break ends a console program: the line
/// "darvelo-cmd: copy: interrupted" on standard error, then exit code
/// STATUS_CONTROL_C_EXIT.
[[noreturn]] void win32EndByBreak();

}  // namespace darvelo
