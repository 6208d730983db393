// Operations for tools that work with the system or run unattended: the
// start-up entry, one copy of a job at a time, the Recycle Bin (the trash),
// elevation, the desktop's notifications. Windows: the per-user Run key, a
// named mutex, SHFileOperationW, ShellExecuteW with "runas". Freedesktop
// systems: an XDG autostart file, a lock on a file of the runtime folder,
// the home trash, pkexec, the notification service over D-Bus. Arguments
// always go to programs as lists, never through a shell (admin_cmd's
// command is a command interpreter's text by design).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::platform {

// The process creation flag CREATE_NO_WINDOW: a console program starts
// without a console window.
inline constexpr unsigned long NO_WINDOW = 0x8000000;

// The per-user start-up key, below HKEY_CURRENT_USER (Windows).
inline constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Whether this process runs with administrator rights (IsUserAnAdmin; root
// elsewhere). Any failure gives false.
bool is_admin();

// Starts the program with administrator rights, asking the user first.
// Windows: ShellExecuteW with "runas", the arguments made into one command
// line by windows_command_line, shown normally; true when the user accepted
// and it started (it is not waited for). Elsewhere: through pkexec, waited
// for; true unless pkexec cannot start or the user refused (or was not
// allowed).
bool run_as_admin(const std::filesystem::path& program, const std::vector<std::string>& args);

// Runs the command text elevated, in the command interpreter. Windows: a
// visible console (cmd.exe through run_as_admin) that switches to UTF-8,
// runs the command, then prints an empty line and a closing line, and stays
// open when keep_open. Elsewhere: pkexec running "/bin/sh -c" on the
// command, waited for (there is no console of its own to keep open). False
// when the user refused.
bool admin_cmd(std::string_view command, bool keep_open = true);

// Starts the tool's background job now rather than at the next sign-in:
// this program with "--background" and the class name, as a new process
// that is not waited for (without a console window on Windows; in a session
// of its own, its output discarded and reaped when it ends, elsewhere).
// Throws std::system_error when it cannot start.
void start_background_now(std::string_view tool_class);

// The command that starts this same program again: the full path of the
// running executable in double quotes.
std::string app_command();

// "Quillnest {tool_class}": the name of the tool's start-up entry.
std::string autostart_name(std::string_view tool_class);

// Whether the tool's background job starts when the user signs in: a value
// of that name in RUN_KEY (Windows), a file "Quillnest-{tool_class}.desktop"
// in the autostart folder ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart). Any system error gives false.
bool is_autostart(std::string_view tool_class);

// Writes the tool's start-up entry (on) or removes it (off), which starts
// app_command() followed by "--background" and the class name. Removing an
// entry that is not there, or failing to remove it, is ignored; a failure to
// write it throws std::system_error.
void set_autostart(std::string_view tool_class, bool on);

// Moves a file or folder to the Recycle Bin (the freedesktop home trash,
// with its .trashinfo record, elsewhere; "gio trash" for an item on another
// file system). Never deletes for good and shows nothing; false when the
// item is missing or could not be moved.
bool recycle(const std::filesystem::path& path);

// True for the first process of this user that asks for the job (the
// mutex "Global\QNS_{job}" on Windows; a lock on "quillnest-{job}.lock" in
// $XDG_RUNTIME_DIR, else the temporary folder, elsewhere), false while
// another one that asked is alive. Held until the process ends. Failures
// give true: a job runs rather than never.
bool single_instance(std::string_view job);

// Shows the desktop's own notification with the title and the message
// (the freedesktop notification service, org.freedesktop.Notifications on
// the session bus, under this program's file name), as a job running
// unattended tells the user something. False when nothing takes it: no
// session bus, no service answering, no libsystemd; always on Windows,
// where a job shows a toast window of its own instead.
bool notify(std::string_view title, std::string_view message);

// The system's default message sound (MessageBeep with MB_OK) on Windows;
// nothing elsewhere, where the desktop's notices sound themselves. A failure
// is ignored.
void message_beep();

// The command line of an XDG desktop entry's Exec key for these arguments:
// each one that needs it in double quotes with '"', '`', '$' and '\'
// escaped, '%' doubled, and the whole escaped again as a desktop entry
// string value. Plain text code, tested on every system.
std::string desktop_exec_line(const std::vector<std::string>& args);

}  // namespace kelvaro::platform
