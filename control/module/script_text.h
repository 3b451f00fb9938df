#pragma once
// What the control accepts as text from page script before any of it reaches the window: room
// for 1,024 characters, and no line break or NUL (which would end a request line or a field
// early wherever the text goes on).
#include <cstddef>
#include <string_view>

namespace control::module {

inline constexpr size_t kScriptTextChars = 1024;

inline bool ScriptTextAcceptable(std::u16string_view text) {
    return text.size() <= kScriptTextChars &&
           text.find_first_of(std::u16string_view(u"\r\n\0", 3)) == std::u16string_view::npos;
}

}  // namespace control::module
