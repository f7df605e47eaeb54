// The files of `pendractl ui`'s page (tools/pendractl/ui/), built into the
// program so that it reads no file at run time. Immutable; thread-safe.
#pragma once

#include <string>

namespace pendractl {

struct UiAsset {
  const char* name;          // "index.html", "style.css", "app.js"
  const char* content_type;  // with its charset
  std::string content;
};

// The asset of that name, or nullptr.
const UiAsset* FindUiAsset(const std::string& name);

}  // namespace pendractl
