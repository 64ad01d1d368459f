// What a configuration-tree item stands for, carried as its item data, and the image each
// shows. Every command looks at the kind of the selected item.
#pragma once

namespace zub {

enum tree_kind : int {
  KIND_NONE = 0,            // no item selected
  KIND_ROOT = 1,            // "Zubtun"
  KIND_SESSIONS = 2,        // folder "Sessions"
  KIND_KEYS = 3,            // folder "Keys"
  KIND_CERTS = 4,           // folder "Certificates"
  KIND_ROOTS = 5,           // folder "CA Certificates"
  KIND_SESSION = 7,         // session whose service is neither installed nor running
  KIND_RUNNING = 8,         // session whose service runs
  KIND_KEY = 9,
  KIND_CERT = 10,
  KIND_ROOT_CERT = 11,      // CA certificate
  KIND_PARTNER = 12,        // partner entry of the session above it
  KIND_INSTALLED = 14,      // session whose service is installed and not running
};

// Images of the tree's image list, in strip order.
enum tree_image : int {
  IMAGE_ROOT = 0,
  IMAGE_SESSION = 1,
  IMAGE_RUNNING = 2,
  IMAGE_KEY = 3,
  IMAGE_ROOT_CERT = 4,
  IMAGE_CERT = 5,
  IMAGE_PARTNER = 6,
  IMAGE_INSTALLED = 7,
  IMAGE_COUNT = 8,
};

inline bool is_session_kind(int kind) {
  return kind == KIND_SESSION || kind == KIND_RUNNING || kind == KIND_INSTALLED;
}

}  // namespace zub
