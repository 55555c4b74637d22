#include "app/program_texts.h"

namespace darvelo {

std::string versionText(const std::string& program, const std::string& version) {
  // The adjacent literals join into one before + applies, so "darvelo" and "1.0" give the first
  // line "darvelo 1.0". Lines end in LF alone: the Windows main puts a CR before each LF, and one
  // already here would be doubled.
  return program + " " + version +
         "\n"
         "Copyright (C) 2026 The DARVELO developers\n"
         "License: MIT <https://opensource.org/licenses/MIT>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

const char* companionHelpText() {
  return "Usage: darvelo-cmd /C \"copy SOURCE DESTINATION\"\n"
         "       darvelo-cmd /C \"del PATH\"\n"
         "       darvelo-cmd --tidy\n"
         "       darvelo-cmd --help | --version\n"
         "\n"
         "Carries out the copy and del command lines of darvelo's moves. A copy never\n"
         "replaces a file and is on the disk before it ends; a del removes a regular\n"
         "file only, never one being written or changed since its copy. No shell runs:\n"
         "the command text has no wildcards, quotes, pipes or redirections.\n"
         "\n"
         "      --tidy      remove this user's records of copies whose sources are gone\n"
         "                  (darvelo does so at the start of every sort)\n"
         "      --help      show this text\n"
         "      --version   show the version and the licence\n"
         "\n"
         "Exit status: 0 done, 1 not done (one line on standard error says why).\n"
         "See darvelo-cmd(1).\n";
}

}  // namespace darvelo
