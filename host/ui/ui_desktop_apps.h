// The desktop's applications: what kind of item a file is (its MIME type,
// read by name and content, and whether opening it would run code), which
// applications the desktop registers for a type (desktop entries and
// mimeapps.list, in the XDG search order), and opening an item with one of
// them. An application is named by its desktop entry's id ("org.x.App.desktop").
// Opening runs the entry's Exec line split into arguments by the desktop
// entry rules, never through a shell; the item is the one file argument.
// Tests point XDG_DATA_HOME, XDG_DATA_DIRS and XDG_CONFIG_HOME at a tree of
// their own and switch the launch recorder on. Main thread only.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct UiDesktopItem {
    bool exists = false;
    bool folder = false;        // a plain folder
    bool executable = false;    // opening it would run code it carries
    std::string mime;           // "inode/directory" for a folder
    std::string extension;      // after the last "." of the name, at most 15 characters
};

struct UiDesktopApp {
    std::string id;             // the entry's file name
    std::string name;           // Name=, the display name
    std::string exec;           // Exec=
    std::string path;           // the entry file
    std::vector<std::string> mime_types;
};

// What the item at the POSIX path is. False when it does not exist.
bool ui_desktop_query(const char* posix, UiDesktopItem* out);
// The executable test alone: an exec bit, an ELF or "#!" start, a desktop
// entry, an AppImage, a Java archive, or a Windows program (MZ start or its
// extension) for which the desktop registers a handler.
bool ui_desktop_is_executable(const char* posix);

// The application registered by default for the MIME type ("" when none):
// the first Default Applications entry that exists, else the first entry
// that lists the type.
std::string ui_desktop_default_app(const std::string& mime);
// Every application that can open the type, the default first.
std::vector<std::string> ui_desktop_apps_for(const std::string& mime);
// The entry of an application id; false when none is installed or it is
// hidden.
bool ui_desktop_app(const std::string& id, UiDesktopApp* out);

// The Exec line split into argv with the item as its file: quoting and
// escapes as desktop entries define them; %f %F %u %U become the item,
// %c the name, %k the entry's path, %% a percent sign, %i and the
// deprecated codes drop out. False for an empty line, an unclosed quote,
// an unknown field code, a file code inside a longer argument, or a line
// without any file code while an item is given.
bool ui_desktop_split_exec(const std::string& exec, const UiDesktopApp& app, const char* item,
                           std::vector<std::string>* argv);

// Starts the application on the item (null: with no item). 0, or an errno
// value (ENOENT for an unknown application, EINVAL for an Exec line that
// does not split).
int ui_desktop_open_with(const std::string& id, const char* posix);
// The process the last successful start made (0 when none, or while
// the recorder is on).
int ui_desktop_last_pid();
// Runs the executable item itself (argv: the path alone).
int ui_desktop_run(const char* posix);
// Shows a folder with the desktop's application for folders.
int ui_desktop_open_folder(const char* posix);

// Launch recorder: while on, nothing starts; each argv is kept instead.
void ui_desktop_recorder_on();
void ui_desktop_recorder_off();
const std::vector<std::vector<std::string>>& ui_desktop_launched();
void ui_desktop_launched_clear();

// A list folder's items ("Auto Open", "No Open"): each a small file whose
// first line is an application id, or a desktop entry itself. Unreadable
// or unknown items are skipped.
std::vector<std::string> ui_desktop_list_read(const char* folder_posix);
// The id named by an item's bytes (its first line, trimmed; a desktop id
// only: at most 255 characters ending in ".desktop", no "/"); "" when the
// bytes name none.
std::string ui_desktop_list_parse(const char* bytes, size_t size);
// Writes a file naming the application in the folder: "<name> alias", else
// "<name> alias 2" to "<name> alias 14", the first that does not exist; each
// at most 63 characters. The name written, or "" when all exist or the
// write fails.
std::string ui_desktop_list_add(const char* folder_posix, const std::string& display_name, const std::string& id);
