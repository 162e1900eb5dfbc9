// What the command line needs of its console, one file per platform: whether
// an output is a terminal and how wide it is, the arguments as UTF-8 texts,
// and an output that takes UTF-8.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tessarel_cli {

// True when `stream` (stdout or stderr) is an interactive terminal or console,
// false for a file, a pipe or no output at all (a run from the scheduler).
bool is_terminal(std::FILE* stream);

// Columns of the terminal on stdout; 80 when the system does not tell.
std::size_t terminal_width();

// Makes the console show UTF-8 output (Windows: its output code page); nothing elsewhere.
void prepare_console();

// The arguments after the program's name as UTF-8 texts (on Windows read as
// the system's wide texts, whatever the code page).
std::vector<std::string> command_line_texts(int argc, char** argv);

// The path a folder argument names, from its UTF-8 text.
std::filesystem::path path_of_argument(const std::string& text);

}  // namespace tessarel_cli
