// The two layouts of a project file. Both read the same (a value's name is
// free text the reader skips); the form a file was read in is the one it is
// saved in, so an edit changes the lines of what it changed only.
#pragma once

enum class TavFileForm {
    compact,  // the values alone: "<1> "
    verbose,  // one named value a line, indented: "    BuildType = <1>"
};
