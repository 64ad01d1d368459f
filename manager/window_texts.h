// Texts the main window makes from its state: the document title and frame caption, and the
// question asked before a delete; and which object type of the command layer a tree kind is.
#pragma once

#include <string>

#include "editor/cmdstate.h"

namespace zub {

inline constexpr const char application_name[] = "ZUB Service Manager";

// "\\" + computer + "\" + path: with this computer and no file open, two backslashes, a dot
// and a backslash.
std::string document_title(const std::string& computer, const std::string& path);

// The frame's caption: the application's name, " - " and the document title.
std::string frame_caption(const std::string& title);

// "Do you want to delete <word> named "<name>"?", the word by kind ("session", "key",
// "certificate", "CA certificate", "partner"); a partner is named by its pattern.
std::string delete_question(int kind, const std::string& name);

// The command layer's object type for an item of this kind (none for folders and the root).
object_type object_type_of_kind(int kind);

}  // namespace zub
