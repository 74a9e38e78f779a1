// The few desktop services the driver needs of its own: choosing a cartridge file
// and showing an error. Neither ever blocks a run without a display.
#pragma once

#include <string>
#include <vector>

// Offers a cartridge file with a file-selection dialog. False means cancelled:
// no display, no dialog program, or the dialog ended without a choice.
bool host_choose_rom_file(const char* title, std::string* path);
// A line on standard error, and a modal message box when a window can be shown.
void host_show_error(const char* caption, const char* text);
// The dialog program's argument vector, program name first.
std::vector<std::string> host_rom_dialog_arguments(const char* title);
// The first executable regular file called name in the absolute folders of PATH
// (empty and relative entries are skipped); empty when none.
std::string host_find_on_path(const char* name);
