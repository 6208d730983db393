// Photos that arrive other than through the open dialog: files dropped on a
// page or pasted from the clipboard, and pictures pasted as pixels. Nothing
// here touches Tk; ui/take_photos.h wires it to the pages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::ui {

// What a list of dropped or pasted files comes to.
struct Incoming {
  std::vector<std::string> images;   // paths to add, in the order given
  std::vector<std::string> refused;  // names of what is no picture, as shown
  bool operator==(const Incoming&) const = default;
};

// Sorts items that are paths or file:// addresses (percent-encoded, with or
// without "localhost") into pictures and refusals. A folder stands for the
// pictures directly inside it, by name; what else it holds is passed over
// quietly, since the user chose the folder and not those files. A file is a
// picture when its first bytes say so, whatever its name. Other addresses
// and missing files are refused by their names. A path given twice is kept
// once; the list itself drops what it already holds.
Incoming sort_incoming(const std::vector<std::string>& items);

// A dropped name as tkdnd 2.6 hands it over on X11: it undoes the
// percent-encoding of an address byte by byte, so a UTF-8 name arrives as
// one Latin-1 character per byte ("ØµÙˆØ±Ø©" for "صورة"). A name made only of
// such characters that spell valid UTF-8 as bytes is given back as that
// UTF-8; any other name is returned as it is.
std::string repair_dropped_name(std::string_view name);

// The one note for refused names: "الملف ده مش صورة: a.txt" or
// "الملفات دي مش صور: a.txt، b.pdf"; past five names, how many more. Empty
// when nothing was refused.
std::string refusal_message(const std::vector<std::string>& refused);

// Where a pasted picture is kept: the "لصق" folder of the data folder.
std::filesystem::path pasted_folder();

// Saves the bytes of a pasted picture (PNG, BMP or any format open_image
// reads) once as a PNG in pasted_folder(), named by the time of the paste,
// and returns its path as UTF-8 text. Throws imaging::ImageError when the
// bytes are no picture, core::WriteError when it cannot be written.
std::string save_pasted(std::string_view bytes);

}  // namespace kelvaro::ui
