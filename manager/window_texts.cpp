/*
 * Builds the title, caption and delete-question texts by plain concatenation and maps tree kinds
 * to words and object types. The three session kinds share one word and one type; kinds without an
 * object give an empty word and object_type::none.
 */
#include "manager/window_texts.h"

#include "manager/mgr_strings.h"
#include "manager/tree_kinds.h"

namespace zub {

std::string document_title(const std::string& computer, const std::string& path) {
  return "\\\\" + computer + "\\" + path;
}

std::string frame_caption(const std::string& title) {
  return std::string(application_name) + " - " + title;
}

namespace {

// Has the same cases as object_type_of_kind; a new deletable kind needs an entry in both, or the
// question would lack its word.
const char* kind_word(int kind) {
  switch (kind) {
    case KIND_SESSION:
    case KIND_RUNNING:
    case KIND_INSTALLED:
      return "session";
    case KIND_KEY:
      return "key";
    case KIND_CERT:
      return "certificate";
    case KIND_ROOT_CERT:
      return "CA certificate";
    case KIND_PARTNER:
      return "partner";
    default:
      return "";
  }
}

}  // namespace

std::string delete_question(int kind, const std::string& name) {
  return std::string(load_string(IDS_DELETE_QUESTION)) + kind_word(kind) +
         load_string(IDS_DELETE_NAMED) + name + load_string(IDS_DELETE_END);
}

object_type object_type_of_kind(int kind) {
  switch (kind) {
    case KIND_SESSION:
    case KIND_RUNNING:
    case KIND_INSTALLED:
      return object_type::session;
    case KIND_KEY:
      return object_type::key;
    case KIND_CERT:
      return object_type::cert;
    case KIND_ROOT_CERT:
      return object_type::root;
    case KIND_PARTNER:
      return object_type::partner;
    default:
      return object_type::none;
  }
}

}  // namespace zub
